#include "models/RepositoryLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "foundation/NSError.hpp"
#include "models/DownloadLog.hpp"
#include "tavro/PrivateFolder.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace f = platform::foundation;

namespace {
thread_local std::map<std::string, int> tHeld;  // folders this thread holds, with their depth
std::mutex gTableMutex;
std::map<std::string, std::weak_ptr<std::timed_mutex>> gTable;

std::string keyFor(const fs::path& folder) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(folder, ec);
    return (ec ? folder.lexically_normal() : canonical).string();
}

std::shared_ptr<std::timed_mutex> mutexFor(const std::string& key) {
    std::lock_guard lock(gTableMutex);
    auto& slot = gTable[key];
    auto m = slot.lock();
    if (!m) {
        m = std::make_shared<std::timed_mutex>();
        slot = m;
    }
    return m;
}

[[noreturn]] void refuse(const fs::path& file, const fs::path& folder, const std::string& why) {
    throw f::cocoaFileError(
        f::CocoaErrorCode::fileWriteUnknown, file.string(),
        "The lock file " + file.string() + " of the model folder " + folder.string() + " is unusable: " + why);
}

[[noreturn]] void timedOut(const fs::path& file, const fs::path& folder, std::chrono::milliseconds wait,
                           const char* holder) {
    throw f::cocoaFileError(f::CocoaErrorCode::fileWriteUnknown, file.string(),
                            "The model folder " + folder.string() + " stayed locked by " + holder + " for " +
                                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
                                " s (lock file " + file.string() + ")");
}
}  // namespace

fs::path RepositoryLock::lockFileFor(const fs::path& repoFolder) {
    fs::path folder = repoFolder.lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();
    return folder.parent_path() / ("." + folder.filename().string() + ".lock");
}

RepositoryLock::RepositoryLock(const fs::path& repoFolder, std::chrono::milliseconds wait) : key_(keyFor(repoFolder)) {
    if (auto it = tHeld.find(key_); it != tHeld.end() && it->second > 0) {
        nested_ = true;
        ++it->second;
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const fs::path file = lockFileFor(repoFolder);
    mutex_ = mutexFor(key_);
    held_ = std::unique_lock<std::timed_mutex>(*mutex_, std::defer_lock);
    if (!held_.try_lock_until(deadline)) timedOut(file, repoFolder, wait, "another load of this process");
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Read-only is enough for an advisory lock, and lets a lock file of the user's own be taken
    // whatever its mode.
    std::error_code refused;
    fd_ = tavro::openOwnFile(file.string(), O_RDONLY, 0600, refused);
    if (fd_ < 0) {
        struct stat st {};
        const bool present = ::lstat(file.c_str(), &st) == 0;
        if (refused.category() == tavro::ownFileCategory() || (present && tavro::ownFileProblem(st))) {
            const std::error_code why =
                refused.category() == tavro::ownFileCategory() ? refused : tavro::ownFileProblem(st);
            held_.unlock();
            refuse(file, repoFolder, why.message());
        }
        // A cache the user may read but not lock (a parent they cannot write) still works, within
        // this process only; another process may work on the folder at the same time.
        downloadLogger().warning("The lock file " + file.string() + " of the model folder " + repoFolder.string() +
                                 " cannot be made (" + refused.message() +
                                 "); going on without a lock against other processes using this folder");
        tHeld[key_] = 1;
        return;
    }
    // Any user who may open the lock may hold it and keep every download of the folder waiting.
    struct stat own {};
    if (::fstat(fd_, &own) == 0 && (own.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(own.st_mode & 07777));
        if (::fchmod(fd_, 0600) == 0)
            downloadLogger().warning("The lock file " + file.string() + " had mode " + mode +
                                     ", which lets other users hold it; tightened to 0600");
        else
            downloadLogger().warning("The lock file " + file.string() + " has mode " + mode +
                                     ", which lets other users hold it, and cannot be tightened (" +
                                     std::strerror(errno) + ")");
    }
    // Polled, so that the wait ends: a holder that never lets go is reported, not waited on for ever.
    auto pause = std::chrono::milliseconds(20);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            const int error = errno;
            release();
            if (error != EWOULDBLOCK) refuse(file, repoFolder, std::strerror(error));
            timedOut(file, repoFolder, wait, "another process");
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - std::chrono::steady_clock::now()));
        pause = std::min(pause * 2, std::chrono::milliseconds(500));
    }
    tHeld[key_] = 1;
}

void RepositoryLock::release() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
    if (held_.owns_lock()) held_.unlock();
}

RepositoryLock::~RepositoryLock() {
    if (auto it = tHeld.find(key_); it != tHeld.end() && --it->second <= 0) tHeld.erase(it);
    if (nested_) return;
    release();
}

}  // namespace vocalith
