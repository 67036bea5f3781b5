#include "models/RepositoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace vocalith {

namespace fs = std::filesystem;

namespace {
thread_local std::map<std::string, int> tHeld;  // folders this thread holds, with their depth
std::mutex gTableMutex;
std::map<std::string, std::weak_ptr<std::mutex>> gTable;

std::string keyFor(const fs::path& folder) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(folder, ec);
    return (ec ? folder.lexically_normal() : canonical).string();
}

std::shared_ptr<std::mutex> mutexFor(const std::string& key) {
    std::lock_guard lock(gTableMutex);
    auto& slot = gTable[key];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::mutex>();
        slot = m;
    }
    return m;
}
}  // namespace

fs::path RepositoryLock::lockFileFor(const fs::path& repoFolder) {
    fs::path folder = repoFolder.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();
    return folder.parent_path() / ("." + folder.filename().string() + ".lock");
}

RepositoryLock::RepositoryLock(const fs::path& repoFolder) : key_(keyFor(repoFolder)) {
    if (auto it = tHeld.find(key_); it != tHeld.end() && it->second > 0) {
        nested_ = true;
        ++it->second;
        return;
    }
    mutex_ = mutexFor(key_);
    held_ = std::unique_lock<std::mutex>(*mutex_);
    tHeld[key_] = 1;
    const fs::path file = lockFileFor(repoFolder);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;  // a read-only cache still works within this process
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

RepositoryLock::~RepositoryLock() {
    if (auto it = tHeld.find(key_); it != tHeld.end() && --it->second <= 0) tHeld.erase(it);
    if (nested_) return;
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace vocalith
