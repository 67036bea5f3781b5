// Share inbox naming, the type choice, and what is left behind when a copy cannot finish.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <fstream>
#include <regex>

#include "MediaTypes.hpp"
#include "ShareInbox.hpp"
#include "ShareRequest.hpp"

namespace fs = std::filesystem;
using passalong::ShareInbox;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "passalong-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path writeFile(const fs::path& p, std::size_t bytes) {
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'a');
    return p;
}

std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

TEST(ShareInbox, DerivedNames) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"my:song__v2.m4a", "my-song-v2.m4a"},
        {"a___b.wav", "a-_b.wav"},
        {".hidden.wav", "hidden.wav"},
        {"..x.wav", ".x.wav"},
        {".", "Shared Audio"},
        {"", "Shared Audio"},
        {"a/b.wav", "a-b.wav"},
        {"take.part", "take-part"},
        {"x__.part", "x--part"},
        {repeat("x", 196) + ".wav", repeat("x", 116) + ".wav"},
        // Combining marks stay with their letter: 120 user-perceived characters, not code points.
        {repeat("e\xCC\x81", 130), repeat("e\xCC\x81", 70)},
    };
    for (const auto& c : cases) EXPECT_EQ(ShareInbox::derivedName(c.in), c.out) << c.in;
}

TEST(ShareInbox, LongNonLatinNamesFitTheByteLimit) {
    // 80 three-byte characters: a valid file name, under the character cap, but too long in bytes
    // once the UUID, separator and ".part" are added.
    std::string name = repeat("\xE9\x9F\xB3", 80) + ".m4a";
    std::string derived = ShareInbox::derivedName(name, 255);
    EXPECT_LE(36 + 2 + derived.size() + 5, 255u);
    EXPECT_TRUE(derived.ends_with("\xE9\x9F\xB3.m4a"));
    EXPECT_EQ((derived.size() - 4) % 3, 0u) << "cut inside a character";
    EXPECT_EQ(derived.size(), 4 + 3 * 69u);

    TempDir dir;
    auto source = writeFile(dir.path / name, 10);
    ShareInbox inbox(dir.path / "inbox");
    auto stored = inbox.copyIntoInbox(source);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->filename().string().substr(38), derived);
}

TEST(ShareInbox, CopiesUnderUuidAndRename) {
    TempDir dir;
    ShareInbox inbox(dir.path / "deep" / "ShareInbox");
    std::vector<fs::path> stored;
    for (const char* n : {"one.wav", "two.wav", "my:song__v2.m4a"}) {
        auto p = inbox.copyIntoInbox(writeFile(dir.path / n, 70000));
        ASSERT_TRUE(p) << n;
        stored.push_back(*p);
    }
    auto listed = names(inbox.folder());
    ASSERT_EQ(listed.size(), 3u);
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}__(.*)");
    std::set<std::string> uuids;
    for (auto& p : stored) {
        std::smatch m;
        std::string fn = p.filename().string();
        ASSERT_TRUE(std::regex_match(fn, m, form)) << fn;
        uuids.insert(fn.substr(0, 36));
        EXPECT_EQ(fs::file_size(p), 70000u);
    }
    EXPECT_EQ(uuids.size(), 3u);
    EXPECT_TRUE(stored[2].filename().string().ends_with("__my-song-v2.m4a"));
}

TEST(ShareInbox, FailuresLeaveNothingBehind) {
    TempDir dir;
    auto source = writeFile(dir.path / "clip.wav", 300000);
    // An inbox that cannot be created (a file in the way) and one on a read-only file system.
    writeFile(dir.path / "blocked", 1);
    EXPECT_FALSE(ShareInbox(dir.path / "blocked" / "ShareInbox").copyIntoInbox(source));
    EXPECT_FALSE(ShareInbox("/proc/self/fdinfo").copyIntoInbox(source));
    // A missing source.
    ShareInbox inbox(dir.path / "inbox");
    EXPECT_FALSE(inbox.copyIntoInbox(dir.path / "gone.wav"));
    // A pipe or a device handed over as the file: refused at once, not waited on nor copied without end.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.wav").c_str(), 0600), 0);
    EXPECT_FALSE(inbox.copyIntoInbox(dir.path / "pipe.wav"));
    EXPECT_FALSE(inbox.copyIntoInbox("/dev/zero"));
    EXPECT_TRUE(names(inbox.folder()).empty());

    // A copy that fails midway: the file-size limit stops the write after 100 kB.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{100000, 100000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        _exit(inbox.copyIntoInbox(source) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy reported success";
    EXPECT_TRUE(names(inbox.folder()).empty());
}

TEST(ShareInbox, AbandonedPartialsAreRemovedNotRunningOnes) {
    TempDir dir;
    ShareInbox inbox(dir.path);
    auto old = writeFile(dir.path / "0A2E7A36-0C4B-4F43-8F5B-7D0A3B9E1C11__a.wav.part", 5);
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    auto running = writeFile(dir.path / "1A2E7A36-0C4B-4F43-8F5B-7D0A3B9E1C11__b.wav.part", 5);
    fs::last_write_time(running, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    int held = ::open(running.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    writeFile(dir.path / "2A2E7A36-0C4B-4F43-8F5B-7D0A3B9E1C11__c.wav", 5);
    inbox.removeAbandonedPartials();
    ::close(held);
    EXPECT_EQ(names(dir.path), (std::vector<std::string>{"1A2E7A36-0C4B-4F43-8F5B-7D0A3B9E1C11__b.wav.part",
                                                         "2A2E7A36-0C4B-4F43-8F5B-7D0A3B9E1C11__c.wav"}));
}

TEST(MediaTypes, ChoiceOrder) {
    using passalong::mediaTypeIdentifier;
    EXPECT_EQ(mediaTypeIdentifier({"public.png", "com.apple.m4a-audio", "public.mpeg-4"}, true), "com.apple.m4a-audio");
    EXPECT_EQ(mediaTypeIdentifier({"unknown.type", "public.mpeg-4"}, false), "public.mpeg-4");
    EXPECT_EQ(mediaTypeIdentifier({"public.audiovisual-content"}, false), "public.audiovisual-content");
    EXPECT_EQ(mediaTypeIdentifier({"public.png"}, true), "public.file-url");
    EXPECT_EQ(mediaTypeIdentifier({"public.png", "public.data"}, false), std::nullopt);
    EXPECT_EQ(mediaTypeIdentifier({}, false), std::nullopt);
    EXPECT_EQ(passalong::typeIdentifiersForFile("Take.WAV"), std::vector<std::string>{"com.microsoft.waveform-audio"});
    EXPECT_EQ(passalong::typeIdentifiersForFile("notes"), std::vector<std::string>{"public.data"});
}

std::vector<const char*> cStrings(const std::vector<fs::path>& paths) {
    std::vector<const char*> out;
    for (const auto& p : paths) out.push_back(p.c_str());
    return out;
}

TEST(ShareRequest, CopiesEveryUsableItemSkipsTheRestAndCountsWhatDidNotArrive) {
    TempDir dir;
    ShareInbox inbox(dir.path / "inbox");
    fs::create_directory(dir.path / "folder.wav");
    std::vector<fs::path> shared{writeFile(dir.path / "a.wav", 100), writeFile(dir.path / "b.mov", 200),
                                 dir.path / "folder.wav", dir.path / "missing.mp3",
                                 writeFile(dir.path / "notes.txt", 300)};
    const auto outcome = passalong::ShareRequest::process(cStrings(shared), inbox);
    EXPECT_EQ(outcome.delivered, 3u);
    EXPECT_EQ(outcome.failed, 1u) << "a shared file that is gone did not arrive";
    auto listed = names(inbox.folder());
    ASSERT_EQ(listed.size(), 3u);
    for (const char* name : {"__a.wav", "__b.mov", "__notes.txt"})  // the text through the file-URL type
        EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [&](const std::string& n) { return n.ends_with(name); }), 1)
            << name;
    const auto none = passalong::ShareRequest::process({}, inbox);
    EXPECT_EQ(none.delivered + none.failed, 0u);

    // An inbox that cannot be made: every file is counted as not delivered.
    writeFile(dir.path / "blocked", 1);
    ShareInbox blocked(dir.path / "blocked" / "inbox");
    const auto refused = passalong::ShareRequest::process(cStrings(shared), blocked);
    EXPECT_EQ(refused.delivered, 0u);
    EXPECT_EQ(refused.failed, 4u);
}

TEST(ShareInbox, KeepsPermissionBitsAndMakesPrivateFolders) {
    TempDir dir;
    ::umask(022);
    ShareInbox inbox(dir.path / "Library" / "Application Support" / "Tavro" / "ShareInbox");
    for (mode_t mode : {0600, 0640, 0644, 0755, 0400}) {
        auto source = writeFile(dir.path / ("take" + std::to_string(mode) + ".wav"), 1000);
        fs::permissions(source, static_cast<fs::perms>(mode));
        auto p = inbox.copyIntoInbox(source);
        ASSERT_TRUE(p);
        EXPECT_EQ(static_cast<mode_t>(fs::status(*p).permissions()), mode) << std::oct << mode;
    }
    for (fs::path f = inbox.folder(); f != dir.path; f = f.parent_path())
        EXPECT_EQ(fs::status(f).permissions(), fs::perms::owner_all) << f;
    // An inbox left open by an earlier version is closed again.
    ShareInbox old(dir.path / "old");
    fs::create_directory(old.folder());
    fs::permissions(old.folder(), static_cast<fs::perms>(0755));
    ASSERT_TRUE(old.copyIntoInbox(writeFile(dir.path / "x.wav", 10)));
    EXPECT_EQ(fs::status(old.folder()).permissions(), fs::perms::owner_all);
}

TEST(ShareRequest, ManyFilesUnderAMemoryLimitAllArrive) {
    TempDir dir;
    ShareInbox inbox(dir.path / "inbox");
    std::vector<fs::path> shared;
    for (int i = 0; i < 400; ++i) shared.push_back(writeFile(dir.path / ("clip" + std::to_string(i) + ".wav"), 20000));
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for a few threads' stacks, far from enough for one thread per file.
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (160u << 20);
        rlimit lim{limit, limit};
        ::setrlimit(RLIMIT_AS, &lim);
        const auto files = cStrings(shared);
        const auto outcome = passalong::ShareRequest::process(files, inbox);
        _exit(outcome.delivered == shared.size() && outcome.failed == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not every file arrived";
    auto listed = names(inbox.folder());
    EXPECT_EQ(listed.size(), shared.size());
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(), [](const std::string& n) { return n.ends_with(".part"); }), 0);
}
