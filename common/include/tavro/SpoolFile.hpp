#pragma once
// Values too large to hold in memory (a copied image of hundreds of MiB), kept in a file of the
// user's own while they are needed. A spool is named "<prefix><pid>-<n>.spool" (mode 0600) in a
// private folder and removed when its last holder lets it go; the pid in the name lets a later run
// remove what a killed one left (removeLeftoverSpools). A value can also lie in a file that is no
// spool of ours (a snapshot file being read): then it is only held open, never removed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace tavro {

class SpoolFile {
public:
    // A new empty spool in `folder`: a folder of the user's that nobody else may enter (made so,
    // mode 0700, when missing). nullptr with `error` set when it cannot be made, or the folder is a
    // link, another user's or open to others.
    static std::shared_ptr<SpoolFile> create(const std::string& folder, const std::string& prefix,
                                             std::error_code& error);
    // An open file to read values from; `fd` is taken over and closed with the holder.
    static std::shared_ptr<SpoolFile> adopt(int fd);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends at the end. The first failure stays the spool's error.
    std::error_code append(std::span<const std::uint8_t> bytes);
    // Exactly `out.size()` bytes from `offset`; false on an error or a short file.
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;

    int descriptor() const { return fd_; }
    std::uint64_t size() const { return size_; }       // what was appended
    const std::string& path() const { return path_; }  // empty for an adopted file

private:
    SpoolFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    std::uint64_t size_ = 0;
    std::error_code error_;
};

// A value's place in a file.
struct FileRegion {
    std::shared_ptr<const SpoolFile> file;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool operator==(const FileRegion&) const = default;
};

// Bytes free to an unprivileged writer in `folder`; nullopt when the file system cannot tell.
std::optional<std::uint64_t> freeSpace(const std::string& folder);

// Removes the spools in `folder` of `prefix` whose process is gone: only the user's own regular
// files of exactly that name form, never through a link. A spool of a live process stays.
void removeLeftoverSpools(const std::string& folder, const std::string& prefix);
// The same for files of any name form: `pidOf` gives the pid a name carries, nullopt for a name
// that is none of these files. A file of this process's own pid stays, unless `abandoned` says it
// is an earlier process's.
void removeLeftoversOfGoneProcesses(const std::string& folder,
                                    const std::function<std::optional<long long>(const std::string&)>& pidOf,
                                    const std::function<bool(const std::string&)>& abandoned = nullptr);

}  // namespace tavro
