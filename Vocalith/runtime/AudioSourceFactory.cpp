#include "runtime/AudioSourceFactory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include "avfoundation/AudioFileReader.hpp"
#include "runtime/DoubleText.hpp"
#include "runtime/PcmFileSampleSource.hpp"
#include "runtime/UUID.hpp"

namespace vocalith {

using namespace platform::avfoundation;

namespace {

constexpr const char* kSpoolPrefix = "vocalith-streaming-";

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

// Spools of this user in `folder` whose process is gone (a kill -9 leaves its spool there): only
// regular files of the exact name, never through a link.
void removeLeftoverSpools(const std::string& folder) {
    static const std::regex name(std::string(kSpoolPrefix) +
                                 "([0-9]{1,10})-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.raw");
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        std::smatch m;
        if (!std::regex_match(file, m, name)) continue;
        const long long pid = std::stoll(m[1].str());
        if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == ::getpid()) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        ::unlinkat(dirFd, file.c_str(), 0);
    }
    ::closedir(dir);
}

// The spool's name while it is being written: removed on any failure, so no error leaves a file.
class SpoolName {
public:
    explicit SpoolName(std::string path) : path_(std::move(path)) {}
    ~SpoolName() {
        if (kept_) return;
        if (created_) ::unlink(path_.c_str());
        forget(path_);
    }
    void keep() { kept_ = true; }
    void notCreated() { created_ = false; }
    static void forget(const std::string& path) { detail::forgetSpool(path); }

private:
    std::string path_;
    bool kept_ = false;
    bool created_ = true;
};

// The write side of the temporary file; closing twice is harmless.
class WriteHandle {
public:
    WriteHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~WriteHandle() { close(); }
    void write(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const char*>(data);
        while (bytes > 0) {
            const ssize_t n = ::write(fd_, p, bytes);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(),
                                        "Could not write the temporary audio file " + name_);
            }
            p += n;
            bytes -= std::size_t(n);
        }
    }
    void synchronize() {
        if (::fsync(fd_) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Could not flush the temporary audio file " + name_);
    }
    void closeChecked() {
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Could not close the temporary audio file " + name_);
    }
    int descriptor() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
    std::string name_;
};

// Converts the file step by step straight into the temporary file: memory holds one step.
std::int64_t streamConvert(AudioFileReader& reader, WriteHandle& handle) {
    std::vector<float> step;
    step.reserve(AudioFileReader::kMaximumStepFrames);
    std::int64_t total = 0;
    for (;;) {
        step.clear();
        bool more = false;
        try {
            more = reader.readStep(step);
        } catch (const AVError& e) {
            throw AudioSourceError::processingFailed("Failed while reading audio: " + e.localizedDescription());
        }
        if (!step.empty()) {
            handle.write(step.data(), step.size() * sizeof(float));
            total += std::int64_t(step.size());
        }
        if (!more) return total;
    }
}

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

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::string AudioSourceFactory::failedToAllocateBuffer(const std::string& kind, long long requestedFrames) {
    std::string lower = kind;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return "Failed to allocate " + lower + " buffer (" + std::to_string(requestedFrames) + " frames)";
}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
    // The pid lets a later run tell a killed run's spool from a live one's.
    return dir / (std::string(kSpoolPrefix) + std::to_string(::getpid()) + "-" + UUID::random().uuidString() + ".raw");
}

DiskBackedSourceResult AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    try {
        AudioFileReadOptions options;
        options.sampleRate = double(targetSampleRate);
        options.note = [this](const std::string& text) { logger_.warning(text); };
        if (!AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, options.sampleRate, 1, false))
            throw AudioSourceError::processingFailed("Unsupported target sample rate " +
                                                     std::to_string(targetSampleRate));
        std::optional<AudioFileReader> opened;
        try {
            opened.emplace(url.string(), options);
        } catch (const AVError& e) {
            // A file shorter than its header is known at open; it is the same read failure.
            if (e.code() != kAudioFileEndOfFileError) throw;
            throw AudioSourceError::processingFailed("Failed while reading audio: " + e.localizedDescription());
        }
        AudioFileReader& reader = *opened;
        const AVAudioFormat& inputFormat = reader.fileFormat();

        const std::filesystem::path temporary = makeTemporaryURL();
        const std::string folder = temporary.parent_path().string();
        removeLeftoverSpools(folder);
        // Refused before any byte is written, rather than failing hours into the conversion.
        const std::uint64_t needed = std::uint64_t(reader.expectedSamples()) * sizeof(float);
        struct statvfs space {};
        if (::statvfs(folder.c_str(), &space) == 0) {
            const std::uint64_t available = std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
            if (needed > available)
                throw AudioSourceError::processingFailed(
                    "Not enough space in " + folder + " for the converted audio: it needs " + std::to_string(needed) +
                    " bytes and " + std::to_string(available) + " are free (set TMPDIR to a folder with more)");
        }
        // Known to the stop handler before it exists, so no moment has it on disk and unknown.
        SpoolName name(temporary.string());
        registerSpool(temporary.string());
        const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            name.notCreated();  // what is there, if anything, is not ours to remove
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     temporary.string());
        }
        WriteHandle handle(fd, temporary.string());
        logger_.debug("Streaming conversion " + doubleText(inputFormat.sampleRate()) + "Hz×" +
                      std::to_string(inputFormat.channelCount()) + "ch → " + doubleText(options.sampleRate) + "Hz×1ch");

        std::int64_t written = 0;
        try {
            written = streamConvert(reader, handle);
        } catch (const std::exception& e) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
            throw;
        }
        handle.synchronize();

        auto file = std::make_shared<const SampleFile>(handle.descriptor(), temporary.string());
        handle.closeChecked();
        logger_.debug("Streaming audio temp file size=" + std::to_string(file->size()) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));
        DiskBackedAudioSampleSource source(file, temporary);
        name.keep();
        if (source.sampleCount() != written)
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        const double loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return DiskBackedSourceResult{std::move(source), loadDuration};
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

FileSourceResult AudioSourceFactory::makeSource(const std::filesystem::path& url, int targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    std::optional<PcmFileSampleSource> inPlace;
    try {
        inPlace = PcmFileSampleSource::open(url, targetSampleRate);
    } catch (const std::exception&) {
        // The conversion opens the file again and reports what is wrong with it in its own words.
    }
    FileSourceResult out;
    if (inPlace) {
        logger_.debug("Reading " + std::to_string(inPlace->sampleCount()) + " samples in place");
        out.source = std::make_shared<PcmFileSampleSource>(std::move(*inPlace));
        out.loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return out;
    }
    auto made = makeDiskBackedSource(url, targetSampleRate);
    out.source = std::make_shared<DiskBackedAudioSampleSource>(made.source);
    out.loadDuration = made.loadDuration;
    out.spooled.emplace(std::move(made.source));
    return out;
}

}  // namespace vocalith
