#pragma once
// Keeps two loads or downloads of one repository's cache folder apart: a mutex per folder within
// the process, and an advisory lock on a file beside the folder across processes (beside it, not
// in it, because a download may empty and recreate the folder). A thread that already holds the
// lock of a folder may take it again (a loader that downloads a sub-folder while it loads).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace vocalith {

class RepositoryLock {
public:
    explicit RepositoryLock(const std::filesystem::path& repoFolder);
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    static std::filesystem::path lockFileFor(const std::filesystem::path& repoFolder);

private:
    std::string key_;
    bool nested_ = false;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> held_;
    int fd_ = -1;
};

}  // namespace vocalith
