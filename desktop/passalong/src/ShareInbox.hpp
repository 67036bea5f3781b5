#pragma once
// The share inbox: where shared files land and how they are named. A file appears under
// "<UUID>__<name>" only complete, by renaming "<UUID>__<name>.part" once the copy has finished.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace passalong {

class ShareInbox {
public:
    explicit ShareInbox(std::filesystem::path folder);

    // "Library/Application Support/Tavro/ShareInbox" below the passwd home of the current user.
    static std::filesystem::path inboxURL();

    // The stored name for a shared file's last path component. nameMax is the byte limit of one
    // name in the inbox's file system; the UUID, separator and ".part" count against it.
    static std::string derivedName(std::string_view lastComponent, std::size_t nameMax = 255);

    // Copies one file in; the final path, or nothing when the file did not reach the inbox (and then
    // nothing of it is left there; `error`, when given, receives the errno of the failure). Throws
    // std::bad_alloc when memory runs short.
    std::optional<std::filesystem::path> copyIntoInbox(const std::filesystem::path& source, int* error = nullptr) const;

    // Removes partial files whose copy is no longer running (a share killed midway). Tidying only: a
    // failure of its own is no failure of the share.
    void removeAbandonedPartials() const noexcept;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace passalong
