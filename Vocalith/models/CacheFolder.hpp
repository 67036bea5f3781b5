#pragma once
// A model cache folder written only through what was checked. The folder is opened once and must
// be a folder of the user's own that no other user may write to; every folder below it is reached
// from that descriptor one component at a time (openat with O_NOFOLLOW and O_DIRECTORY) and checked
// the same way, and files are made in the descriptor of their folder. A link put anywhere on the
// way, before or during a download, makes the write fail instead of landing elsewhere.
#include <filesystem>
#include <string>
#include <utility>

namespace vocalith {

// An open folder, closed when it goes.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : fd_(fd) {}
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class CacheFolder {
public:
    // Opens `folder` (made with its missing parents first; the host names it, so a link on its way
    // is the host's and followed). Throws the Cocoa file error naming it when it is not a folder,
    // is another user's, or others may write to it.
    explicit CacheFolder(const std::filesystem::path& folder);
    // A folder already reached and checked (folderAt), known as `path`.
    CacheFolder(FolderHandle folder, std::filesystem::path path) : path_(std::move(path)), root_(std::move(folder)) {}

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return root_.fd(); }

    // The folder at `relative` ("a/b"; empty for this one), each component opened from the one
    // above without following a link and checked as this one is. With `create`, missing ones are
    // made; with `replacePlainFiles` as well, a regular file standing in a folder's place is
    // removed first (the hub download's robust creation, said in a warning). A link or anything
    // else in the way throws naming it.
    FolderHandle folderAt(const std::string& relative, bool create, bool replacePlainFiles = false) const;
    // Whether `relative` still leads, without links, to the folder open at `fd`.
    bool stillLeadsTo(const std::string& relative, int fd) const;

    // Throws naming `path` unless the folder open at `fd` is the user's own and closed to others'
    // writes.
    static void checkOwnFolder(int fd, const std::filesystem::path& path);

private:
    std::filesystem::path path_;
    FolderHandle root_;
};

// Whether anything (a link included) is at `name` in the folder open at `folder`.
bool itemExistsAt(int folder, const std::string& name);

// Opens `name` in the folder open at `folder` for reading, as a file of ours is read: never through
// a link, never waiting on a pipe put in its place. The descriptor (close-on-exec), or -1 with
// errno set; the caller checks what it opened and closes it.
int openForReadingAt(int folder, const std::string& name);

}  // namespace vocalith
