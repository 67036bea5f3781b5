#pragma once
// The audio this process writes to disk for itself, in the temporary folder ($TMPDIR or /tmp) under
// names the user can see: "vocalith-streaming-<pid>-<UUID>.raw" for converted audio and
// "vocalith_stdin_<pid>.wav" for a copy of piped audio. A stopping signal (SIGTERM, SIGINT, SIGHUP)
// removes them; making a spool first removes those in its folder whose process was killed. A spool
// grows only while the folder's free space holds it, so a full disk is an error naming the spool.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vocalith {

enum class SpoolKind { convertedAudio, pipedAudio };

// The temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporaryFolder();

// The name a new spool of `kind` gets in the temporary folder.
std::filesystem::path newSpoolPath(SpoolKind kind);

// The folder has not the room a spool needs.
class SpoolSpaceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Spool {
public:
    // Removes the spools of gone processes in the folder of `path`, then creates `path` (mode 0600,
    // exclusively, never through a link). `what` names the content in errors ("converted audio").
    // With `expectedBytes`, a folder without that much free space is refused before anything is
    // created (SpoolSpaceError); a file that cannot be created is a std::system_error.
    Spool(std::filesystem::path path, std::string what, std::optional<std::uint64_t> expectedBytes = std::nullopt);
    // Removes the file unless keep() was called.
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Appends. Bytes the folder has no room for are refused before they are written
    // (SpoolSpaceError); a write the file system refuses (ENOSPC, EFBIG) is a std::system_error.
    // Both name the spool.
    void write(const void* data, std::size_t bytes);
    void synchronize();
    // Closes the write descriptor; a failure is a std::system_error. Closing twice is harmless.
    void close();

    int descriptor() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return written_; }
    // From here on the owner removes the file (DiskBackedAudioSampleSource::cleanup).
    void keep() { kept_ = true; }

    // The bytes an unprivileged writer may still put in `folder`, when the system says.
    static std::optional<std::uint64_t> freeBytes(const std::string& folder);

private:
    void refreshRoom(std::size_t bytes);

    std::filesystem::path path_;
    std::string folder_, what_;
    int fd_ = -1;
    bool kept_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t room_ = 0;        // free space at the last check, less what was written since
    std::uint64_t sinceCheck_ = 0;  // bytes written since the last check
};

}  // namespace vocalith
