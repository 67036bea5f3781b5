#include "ShareInbox.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "foundation/UUID.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"

namespace passalong {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeparator = "__";
constexpr std::string_view kPartial = ".part";
constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kMaxCharacters = 120;

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Byte offsets where user-perceived characters begin, plus the end. Should the break iterator not
// be had (short of memory), code points stand in: a name is never cut inside a character.
std::vector<std::size_t> graphemeBounds(const std::string& text) {
    std::vector<std::size_t> bounds;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* it = U_SUCCESS(status) ? ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status) : nullptr;
    if (it && U_SUCCESS(status)) ubrk_setUText(it, ut, &status);
    if (it && U_SUCCESS(status)) {
        for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) bounds.push_back(static_cast<std::size_t>(b));
    } else {
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
        bounds.push_back(text.size());
    }
    if (it) ubrk_close(it);
    if (ut) utext_close(ut);
    return bounds;
}

std::size_t nameMaxOf(const fs::path& folder) {
    long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// 0, or the errno of what failed.
int copyFile(const fs::path& source, const fs::path& partial) {
    // Opened as every input is: a pipe or a device handed over in a file's place is refused at once
    // instead of blocking the share or copying without end.
    tavro::InputFile in;
    try {
        in = tavro::openInputFile(source, tavro::input_kind::shared);
    } catch (const tavro::InputFileError& e) {
        return e.errorNumber() ? e.errorNumber() : EINVAL;
    }
    struct stat st {};
    // Private while it is written; it takes the shared file's permission bits once complete.
    int out = ::fstat(in.fd(), &st) == 0 ? ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (out < 0) return errno;
    // Held for the whole copy, so a later share can tell a running copy from one killed midway.
    ::flock(out, LOCK_EX);
    int error = tavro::copyInputFile(in, out);
    if (!error && ::fchmod(out, st.st_mode & 0777) != 0) error = errno;
    if (!error && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    return error;
}

}  // namespace

ShareInbox::ShareInbox(fs::path folder) : folder_(std::move(folder)) {}

fs::path ShareInbox::inboxURL() {
    fs::path home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) home = pw->pw_dir;
    else if (const char* env = std::getenv("HOME"); env && *env) home = env;
    else home = "/";
    return home / "Library" / "Application Support" / "Tavro" / "ShareInbox";
}

std::string ShareInbox::derivedName(std::string_view lastComponent, std::size_t nameMax) {
    std::string name(lastComponent);
    replaceAll(name, "/", "-");
    replaceAll(name, ":", "-");
    replaceAll(name, "__", "-");
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    if (name.empty()) name = "Shared Audio";
    // A stored name ending ".part" would read as a copy still in progress, and the host would never
    // take it.
    if (name.size() >= kPartial.size() && name.compare(name.size() - kPartial.size(), kPartial.size(), kPartial) == 0)
        name.replace(name.size() - kPartial.size(), 1, "-");
    // Keep the end (with the extension): at most 120 characters, and few enough bytes that the
    // partial name still fits the file system's limit.
    std::size_t budget = nameMax > kUuidLength + kSeparator.size() + kPartial.size()
                             ? nameMax - kUuidLength - kSeparator.size() - kPartial.size()
                             : 1;
    // Within both limits by its bytes alone, a name has nothing to lose (and needs no break iterator).
    if (name.size() <= kMaxCharacters && name.size() <= budget) return name;
    auto bounds = graphemeBounds(name);
    std::size_t characters = bounds.size() - 1;
    std::size_t first = characters > kMaxCharacters ? characters - kMaxCharacters : 0;
    while (first + 1 < characters && name.size() - bounds[first] > budget) ++first;
    return name.substr(bounds[first]);
}

std::optional<fs::path> ShareInbox::copyIntoInbox(const fs::path& source, int* error) const {
    int ignored = 0;
    int& why = error ? *error : ignored;
    std::error_code ec;
    // The inbox and every folder made for it are the user's alone: shared recordings are private. An
    // inbox made before its folders were private is made so now.
    if (const std::error_code made = tavro::makePrivateFolder(folder_.string())) {
        why = made.value();
        return std::nullopt;
    }
    std::string stem = platform::foundation::UUID::random().uuidString();
    stem += kSeparator;
    stem += derivedName(source.filename().string(), nameMaxOf(folder_));
    fs::path finalPath = folder_ / stem;
    fs::path partial = folder_ / (stem + std::string(kPartial));
    why = copyFile(source, partial);
    if (!why && ::rename(partial.c_str(), finalPath.c_str()) == 0) return finalPath;
    if (!why) why = errno;
    fs::remove(partial, ec);
    return std::nullopt;
}

void ShareInbox::removeAbandonedPartials() const noexcept try {
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= kPartial.size() || !name.ends_with(kPartial)) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // A copy locks its file right after creating it; the age check covers that moment.
        struct stat st {};
        bool stale = ::fstat(fd, &st) == 0 && !tavro::ownFileProblem(st) && st.st_mtime + 10 < ::time(nullptr);
        if (stale && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code rm;
            fs::remove(it->path(), rm);
        }
        ::close(fd);
    }
} catch (...) {
}

}  // namespace passalong
