#include "runtime/Spool.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <system_error>

#include "runtime/AudioSampleSource.hpp"
#include "runtime/UUID.hpp"
#include "tavro/SpoolFile.hpp"

namespace vocalith {

namespace {

constexpr const char* kConvertedPrefix = "vocalith-streaming-";
constexpr const char* kPipedPrefix = "vocalith_stdin_";

// Free space is asked again after this much was written, so a folder that others fill meanwhile is
// noticed before the file system refuses a write.
constexpr std::uint64_t kRecheckBytes = 64ull << 20;

// Spools this process holds, for a stopping signal to remove: fixed slots, so the handler only
// reads memory and calls unlink. A slot is 0 free, 1 being written, 2 live.
struct SpoolSlot {
    std::atomic<int> state{0};
    char path[4096] = {};
};
SpoolSlot gSpools[16];

extern "C" void removeSpoolsAndStop(int sig) {
    for (auto& slot : gSpools)
        if (slot.state.load() == 2) ::unlink(slot.path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Only where nothing else has claimed the signal: a program that handles it stays in charge.
void installStopHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
            struct sigaction handler {};
            handler.sa_handler = removeSpoolsAndStop;
            sigemptyset(&handler.sa_mask);
            ::sigaction(sig, &handler, nullptr);
        }
    });
}

void registerSpool(const std::string& path) {
    if (path.size() >= sizeof(SpoolSlot::path)) return;
    installStopHandlers();
    for (auto& slot : gSpools) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.state.store(2);
        return;
    }
    // More spools at once than slots: a stop leaves the rest for the next run to remove.
}

bool isLiveSpool(const std::string& path) {
    for (const auto& slot : gSpools)
        if (slot.state.load() == 2 && path == slot.path) return true;
    return false;
}

// Spools of this user in `folder` whose process is gone (a kill -9 leaves its spool there): only
// regular files of the exact names, never through a link. A piped-audio spool of this process's
// own pid that it does not hold is an earlier process's, since a process copies its input once.
void removeLeftoverSpools(const std::string& folder) {
    static const std::regex converted(
        std::string(kConvertedPrefix) +
        "([0-9]{1,10})-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.raw");
    static const std::regex piped(std::string(kPipedPrefix) + "([0-9]{1,10})\\.wav");
    tavro::removeLeftoversOfGoneProcesses(
        folder,
        [](const std::string& file) -> std::optional<long long> {
            std::smatch m;
            if (!std::regex_match(file, m, piped) && !std::regex_match(file, m, converted)) return std::nullopt;
            return std::stoll(m[1].str());
        },
        [&](const std::string& file) {
            return std::regex_match(file, piped) && !isLiveSpool((std::filesystem::path(folder) / file).string());
        });
}

std::string spaceText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

namespace detail {
void forgetSpool(const std::string& path) {
    for (auto& slot : gSpools) {
        if (slot.state.load() != 2 || path != slot.path) continue;
        int expected = 2;
        slot.state.compare_exchange_strong(expected, 0);
    }
}
}  // namespace detail

std::filesystem::path temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::filesystem::path newSpoolPath(SpoolKind kind) {
    // The pid lets a later run tell a killed run's spool from a live one's.
    const std::string pid = std::to_string(::getpid());
    if (kind == SpoolKind::pipedAudio) return temporaryFolder() / (kPipedPrefix + pid + ".wav");
    return temporaryFolder() / (kConvertedPrefix + pid + "-" + UUID::random().uuidString() + ".raw");
}

std::optional<std::uint64_t> Spool::freeBytes(const std::string& folder) { return tavro::freeSpace(folder); }

Spool::Spool(std::filesystem::path path, std::string what, std::optional<std::uint64_t> expectedBytes)
    : path_(std::move(path)), folder_(path_.parent_path().string()), what_(std::move(what)) {
    removeLeftoverSpools(folder_);
    const auto available = freeBytes(folder_);
    room_ = available.value_or(std::numeric_limits<std::uint64_t>::max());
    // Refused before any byte is written, rather than failing hours into the work.
    if (expectedBytes && *expectedBytes > room_)
        throw SpoolSpaceError("Not enough space in " + folder_ + " for the " + what_ + ": it needs " +
                              std::to_string(*expectedBytes) + " bytes and " + std::to_string(room_) +
                              " are free (set TMPDIR to a folder with more)");
    // Known to the stop handler before it exists, so no moment has it on disk and unknown.
    registerSpool(path_.string());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        const int error = errno;
        // What is there, if anything, is not ours to remove.
        detail::forgetSpool(path_.string());
        throw std::system_error(error, std::generic_category(),
                                "Failed to create the " + what_ + " at " + path_.string());
    }
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
    if (kept_) return;
    ::unlink(path_.c_str());
    detail::forgetSpool(path_.string());
}

void Spool::refreshRoom(std::size_t bytes) {
    if (bytes <= room_ && sinceCheck_ < kRecheckBytes) return;
    const auto available = freeBytes(folder_);
    room_ = available.value_or(std::numeric_limits<std::uint64_t>::max());
    sinceCheck_ = 0;
    if (bytes > room_)
        throw SpoolSpaceError("Not enough space in " + folder_ + " for the " + what_ + " at " + path_.string() +
                              ": it holds " + spaceText(written_) + " and " + spaceText(room_) +
                              " more are free (set TMPDIR to a folder with more)");
}

void Spool::write(const void* data, std::size_t bytes) {
    refreshRoom(bytes);
    const auto* p = static_cast<const char*>(data);
    for (std::size_t left = bytes; left > 0;) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            throw std::system_error(error, std::generic_category(),
                                    "Could not write the " + what_ + " at " + path_.string());
        }
        p += n;
        left -= std::size_t(n);
    }
    written_ += bytes;
    sinceCheck_ += bytes;
    room_ -= bytes;
}

void Spool::synchronize() {
    if (::fsync(fd_) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not flush the " + what_ + " at " + path_.string());
}

void Spool::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(),
                                "Could not close the " + what_ + " at " + path_.string());
}

}  // namespace vocalith
