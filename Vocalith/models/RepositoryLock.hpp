#pragma once
// Keeps two loads or downloads of one repository's cache folder apart: a mutex per folder within
// the process, and an advisory lock on a file beside the folder across processes (beside it, not
// in it, because a download may empty and recreate the folder). A thread that already holds the
// lock of a folder may take it again (a loader that downloads a sub-folder while it loads).
//
// The lock file is the user's own: one reached through a link, or another user's, is refused with
// an error naming it (NSError of the Cocoa domain), and so is a lock that stays held past the wait.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vocalith {

class RepositoryLock {
public:
    // Long enough for another process to finish a download of the same repository, short enough
    // that a hung one does not stop this one for good.
    static constexpr std::chrono::milliseconds kDefaultWait = std::chrono::minutes(10);

    explicit RepositoryLock(const std::filesystem::path& repoFolder, std::chrono::milliseconds wait = kDefaultWait);
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    static std::filesystem::path lockFileFor(const std::filesystem::path& repoFolder);

private:
    void release();

    std::string key_;
    bool nested_ = false;
    std::shared_ptr<std::timed_mutex> mutex_;
    std::unique_lock<std::timed_mutex> held_;
    int fd_ = -1;
};

}  // namespace vocalith
