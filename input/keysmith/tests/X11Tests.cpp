// keysmith against a private X server: pasting into a window and restoring the clipboard, typing,
// snapshot and restore of the whole clipboard, and the crash guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>

#include "KeysmithFixtures.hpp"
#include "injected_event_tag.hpp"
#include "quartz/Event.hpp"
#include "quartz/EventTap.hpp"
#include "restore_guard.hpp"
#include "testsupport/Sanitizers.hpp"
#include "testsupport/XvfbServer.hpp"

using namespace keysmith;
using namespace keysmith::testing;
using namespace std::chrono_literals;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

namespace {

class KeysmithX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        becomeSubreaper();
        x_ = std::make_unique<tavro::testsupport::XvfbServer>();
    }
    static void TearDownTestSuite() {
        reapOrphanedOwners();
        x_.reset();
    }
    void TearDown() override { reapOrphanedOwners(); }

    static const std::string& display() { return x_->display(); }

    std::unique_ptr<ProcessDriver> client(std::vector<std::string> args) {
        ProcessOptions opts;
        opts.args = std::move(args);
        opts.env["DISPLAY"] = display();
        return std::make_unique<ProcessDriver>(tavro::testsupport::binPath("keysmith_x_client"), opts);
    }

    std::unique_ptr<ProcessDriver> keysmith(std::vector<std::string> args) {
        ProcessOptions opts;
        opts.args = std::move(args);
        opts.env["DISPLAY"] = display();
        opts.env["XDG_RUNTIME_DIR"] = runtime_.path();
        opts.stdinFromDevNull = true;
        return std::make_unique<ProcessDriver>(tavro::testsupport::binPath("keysmith"), opts);
    }

    RunResult runWith(const std::vector<std::string>& args) { return runKeysmith(args, display(), runtime_.path()); }

    // A client owning the clipboard with these targets, until it loses it or is dropped; with
    // `later`, it is ready to claim the clipboard the moment it is told to.
    std::unique_ptr<ProcessDriver> own(const std::map<std::string, std::string>& targets, bool later = false) {
        std::vector<std::string> args{later ? "own-later" : "own"};
        int n = 0;
        for (const auto& [t, d] : targets) {
            if (d.size() < 4096) {
                args.push_back(t + "=" + toHex(d));
            } else {  // too long for a command line
                const std::string path = files_.file("target" + std::to_string(n++));
                writeFile(path, std::vector<std::uint8_t>(d.begin(), d.end()));
                args.push_back(t + "=@" + path);
            }
        }
        auto c = client(args);
        EXPECT_EQ(c->readLine(5000ms), later ? "waiting" : "owned");
        return c;
    }

    std::optional<std::string> read(const std::string& target) {
        auto c = client({"read", target});
        auto line = c->readLine(5000ms);
        EXPECT_TRUE(line);
        if (!line || *line == "none") return std::nullopt;
        EXPECT_EQ(line->rfind("data ", 0), 0u);
        return fromHex(line->substr(5));
    }

    std::vector<std::string> targets() {
        auto c = client({"read", "TARGETS"});
        auto line = c->readLine(5000ms);
        std::vector<std::string> out;
        if (!line || line->rfind("targets", 0) != 0) return out;
        std::istringstream in(line->substr(7));
        for (std::string t; in >> t;) out.push_back(t);
        return out;
    }

    void emptyClipboard() { EXPECT_EQ(client({"release"})->wait(5000ms), 0); }

    std::unique_ptr<ProcessDriver> window() {
        auto w = client({"window"});
        EXPECT_EQ(w->readLine(5000ms), "ready");
        return w;
    }

    struct Received {
        std::string kind;  // "typed" or "pasted"
        std::string text;
        std::string tag;
        unsigned state = 0;  // modifier state of the key event
    };
    static std::optional<Received> next(ProcessDriver& w, std::chrono::milliseconds timeout = 5000ms) {
        auto line = w.readLine(timeout);
        if (!line) return std::nullopt;
        std::istringstream in(*line);
        Received r;
        std::string hex;
        std::string state;
        in >> r.kind >> hex >> r.tag >> state;
        r.text = hex == "none" ? "<none>" : fromHex(hex);
        if (state.rfind("state=", 0) == 0) r.state = static_cast<unsigned>(std::stoul(state.substr(6), nullptr, 16));
        return r;
    }
    // Everything typed into the window until `expected` bytes have arrived (or a pause of 3 s).
    static std::string typedText(ProcessDriver& w, std::size_t expected, std::vector<std::string>* tags = nullptr) {
        std::string text;
        while (text.size() < expected) {
            auto r = next(w, 3000ms);
            if (!r || r->kind != "typed") break;
            text += r->text;
            if (tags) tags->push_back(r->tag);
        }
        return text;
    }

    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    static std::unique_ptr<tavro::testsupport::XvfbServer> x_;
    TempDir runtime_;
    TempDir files_;
};

std::unique_ptr<tavro::testsupport::XvfbServer> KeysmithX11::x_;

}  // namespace

TEST_F(KeysmithX11, PastesIntoTheFocusedWindowAndRestoresTheWholeClipboard) {
    auto previous = own({{"UTF8_STRING", "previous text"}, {"text/html", "<b>previous</b>"}});
    auto w = window();
    auto k = keysmith({"Hello from keysmith ✓"});
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, "pasted");
    EXPECT_EQ(got->text, "Hello from keysmith ✓");
    EXPECT_EQ(got->tag, "none");  // the Ctrl+V of a paste carries no tag
    EXPECT_EQ(previous->readLine(2000ms), "lost");
    EXPECT_EQ(k->wait(10000ms), 0);
    EXPECT_EQ(k->stderrText(), "");
    EXPECT_EQ(read("UTF8_STRING"), "previous text");
    EXPECT_EQ(read("text/html"), "<b>previous</b>");
    EXPECT_FALSE(fileExists(runtime_.file(restore_guard::kPendingFileName)));
}

TEST_F(KeysmithX11, HtmlPayloadAndMarkersAreOfferedAsTargets) {
    emptyClipboard();
    const auto pasted = runWith({"--no-restore", "--html", "<i>rich</i>", "plain"});
    EXPECT_EQ(pasted.status, 0) << pasted.err;
    const auto t = targets();
    for (const char* want : {"UTF8_STRING", "text/plain;charset=utf-8", "text/html",
                             "org.nspasteboard.AutoGeneratedType", "org.nspasteboard.source"})
        EXPECT_TRUE(contains(t, want)) << want;
    EXPECT_FALSE(contains(t, "org.nspasteboard.TransientType"));
    EXPECT_EQ(read("text/html"), "<i>rich</i>");
    EXPECT_EQ(read("text/plain;charset=utf-8"), "plain");
    EXPECT_EQ(read("org.nspasteboard.source"), "com.tavro.app");

    // Several targets in one request, as some clients ask.
    auto multiple = client({"read-multiple", "UTF8_STRING", "image/none", "text/html"});
    EXPECT_EQ(multiple->readLine(5000ms), "data " + toHex("plain"));
    EXPECT_EQ(multiple->readLine(5000ms), "none");
    EXPECT_EQ(multiple->readLine(5000ms), "data " + toHex("<i>rich</i>"));

    EXPECT_EQ(runWith({"--set-clipboard", "--allow-history", "transient"}).status, 0);
    const auto s = targets();
    EXPECT_TRUE(contains(s, "org.nspasteboard.TransientType"));
    EXPECT_TRUE(contains(s, "de.petermaurer.TransientPasteboardType"));
    EXPECT_EQ(read("UTF8_STRING"), "transient");

    EXPECT_EQ(runWith({"--no-restore", "--allow-history", "recorded"}).status, 0);
    const auto h = targets();
    EXPECT_FALSE(contains(h, "org.nspasteboard.AutoGeneratedType"));
    EXPECT_FALSE(contains(h, "org.nspasteboard.source"));
    EXPECT_EQ(read("UTF8_STRING"), "recorded");
}

TEST_F(KeysmithX11, AClipboardChangedDuringTheWaitIsNotRestoredOver) {
    auto previous = own({{"UTF8_STRING", "previous"}});
    auto newer = own({{"UTF8_STRING", "copied meanwhile"}}, true);
    auto w = window();
    auto k = keysmith({"pasted text"});
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "pasted text");
    newer->writeLine("claim");
    EXPECT_EQ(newer->readLine(2000ms), "owned");
    EXPECT_EQ(k->wait(10000ms), 0);
    EXPECT_EQ(k->stderrText(), "keysmith: clipboard changed since the paste; not restoring over it\n");
    EXPECT_EQ(read("UTF8_STRING"), "copied meanwhile");
    EXPECT_FALSE(fileExists(runtime_.file(restore_guard::kPendingFileName)));
}

TEST_F(KeysmithX11, ANewOwnerWithThePastedTextStillGetsTheOriginalBack) {
    auto previous = own({{"UTF8_STRING", "original"}});
    auto manager = own({{"UTF8_STRING", "same text"}}, true);  // as a clipboard manager taking over would
    auto w = window();
    auto k = keysmith({"same text"});
    ASSERT_TRUE(next(*w));
    manager->writeLine("claim");
    EXPECT_EQ(manager->readLine(2000ms), "owned");
    EXPECT_EQ(k->wait(10000ms), 0);
    EXPECT_EQ(k->stderrText(), "");
    EXPECT_EQ(manager->readLine(2000ms), "lost");
    EXPECT_EQ(read("UTF8_STRING"), "original");
}

TEST_F(KeysmithX11, TextOfAnOwnerThatCannotListItsTargetsIsKept) {
    auto previous = client({"own", "--no-targets", "UTF8_STRING=" + toHex("unlisted")});
    EXPECT_EQ(previous->readLine(5000ms), "owned");
    auto w = window();
    EXPECT_EQ(runWith({"over it"}).status, 0);
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "over it");
    EXPECT_EQ(read("UTF8_STRING"), "unlisted");
}

TEST_F(KeysmithX11, AnEmptyClipboardKeepsThePastedText) {
    emptyClipboard();
    auto w = window();
    const RunResult r = runWith({"only text"});
    EXPECT_EQ(r.status, 0);
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "only text");
    EXPECT_EQ(read("UTF8_STRING"), "only text");
    EXPECT_FALSE(fileExists(runtime_.file(restore_guard::kPendingFileName)));
}

// An image of `bytes` in a file, made in pieces (no test holds the largest in memory).
std::string patternFile(const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string piece(1 << 20, '\0');
    for (std::size_t done = 0; done < bytes; done += piece.size()) {
        for (std::size_t k = 0; k < piece.size(); ++k)
            piece[k] = static_cast<char>(((done + k) * 131 + (done >> 20)) & 0xFF);
        out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), bytes - done)));
    }
    return path;
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string p(1 << 20, '\0'), q(1 << 20, '\0');
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() ||
            p.compare(0, static_cast<std::size_t>(x.gcount()), q, 0, static_cast<std::size_t>(y.gcount())) != 0)
            return false;
        if (x.gcount() == 0) return true;
    }
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// The clipboard owners left serving (tavro-clipboard-owner processes that are children of this
// reaper), by pid.
std::vector<pid_t> clipboardOwners() {
    std::vector<pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (line.find("(tavro-clipboard") == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (state != 'Z' && parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

// A process's peak resident memory (VmHWM) in KiB, while it runs.
std::optional<long> peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return std::nullopt;
}

// What a process holds open, as the paths its descriptors name.
std::vector<std::string> openFiles(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        out.push_back(std::filesystem::read_symlink(fd.path(), ec).string());
    return out;
}

std::vector<std::string> spoolsIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& name : filesIn(folder))
        if (name.rfind("tavro-clipboard-", 0) == 0) out.push_back(name);
    return out;
}

// A peak far below the images of these tests: what a run costs without them. A sanitizer's build
// shows nothing of the program's own memory, and is not checked.
void expectFlat(std::optional<long> peakKiB, const char* what) {
    if (tavro::testsupport::kSanitized) return;
    constexpr long kFlatKiB = 48 * 1024;
    EXPECT_LT(peakKiB.value_or(1L << 30), kFlatKiB) << what;
}

// An image on the clipboard before a paste, as users copy them: one far larger than a screenshot,
// one of hundreds of MiB, and one its owner sends slowly (longer in all than any clock would allow,
// never stalling), come back byte for byte, while keysmith and the owner that serves the restored
// image stay far below the image in memory: a large flavour is kept in a private file of the
// user's, which is gone once the paste is over. One past the ceiling, or an owner that lists its
// flavours and never hands one over, leaves the clipboard untouched: the text is typed instead,
// saying why, and within the save's deadline. `--snapshot` of such a clipboard is an error, not an
// empty success.
TEST_F(KeysmithX11, AnImageOnTheClipboardIsRestoredWholeOrLeftUntouched) {
    struct Case {
        const char* name;
        std::size_t imageBytes;
        std::vector<std::string> ownerOptions;
        std::string unsaved;  // why the save fails; empty when the image comes back
    };
    std::vector<std::string> many;
    for (int i = 0; i < 120; ++i) many.push_back("application/x-flavour-" + std::to_string(i) + "=" + toHex("x"));
    const Case cases[] = {
        {"a 65 MiB image", std::size_t{65} << 20, {}, ""},
        {"a 12 MiB image sent over 12 s", std::size_t{12} << 20, {"--piece-ms=60"}, ""},
        {"a 300 MiB image", std::size_t{300} << 20, {}, ""},
        {"an image of 2.5 GiB", std::size_t{8} << 20, {"--announce=2684354560"}, "image/png is larger than 2048 MiB"},
        {"an owner of 120 flavours that never answers", 0, many, "the clipboard's owner did not answer for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"own"};
        args.insert(args.end(), c.ownerOptions.begin(), c.ownerOptions.end());
        const std::string image = files_.file("image.png");
        if (c.imageBytes) args.push_back("image/png=@" + patternFile(image, c.imageBytes));
        if (c.imageBytes) args.push_back("UTF8_STRING=" + toHex("caption"));
        if (!c.imageBytes) args.insert(args.begin() + 1, "--mute");
        auto owner = client(args);
        ASSERT_EQ(owner->readLine(60000ms), "owned");
        if (!c.unsaved.empty()) {
            const RunResult snap = runWith({"--snapshot", files_.file("snap.bin")});
            EXPECT_EQ(snap.status, 1);
            EXPECT_NE(snap.err.find("Error: Failed to read the clipboard whole: " + c.unsaved), std::string::npos)
                << snap.err;
            EXPECT_FALSE(fileExists(files_.file("snap.bin")));
        }
        auto w = window();
        const auto t0 = std::chrono::steady_clock::now();
        auto k = keysmith({"dictated words"});
        if (c.unsaved.empty()) {
            auto got = next(*w, 60000ms);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->kind, "pasted");
            EXPECT_EQ(got->text, "dictated words");
            EXPECT_EQ(k->wait(60000ms), 0) << k->stderrText();
            EXPECT_EQ(k->stderrText(), "");
            expectFlat(k->peakResidentKilobytes(), "KiB at keysmith's peak");
            EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{}) << "the paste's files are gone";
            auto reader = client({"read-file", "image/png", files_.file("back.png")});
            EXPECT_EQ(reader->readLine(60000ms), "size " + std::to_string(c.imageBytes));
            EXPECT_TRUE(sameFiles(image, files_.file("back.png"))) << "the image comes back byte for byte";
            EXPECT_EQ(read("UTF8_STRING"), "caption");
            // The owner serving it does so from the file, which no name leads to any more.
            const auto owners = clipboardOwners();
            ASSERT_EQ(owners.size(), 1u);
            expectFlat(peakResidentKiB(owners[0]), "KiB at the owner's peak");
            const auto open = openFiles(owners[0]);
            EXPECT_TRUE(std::any_of(open.begin(), open.end(), [&](const std::string& f) {
                return f.rfind(runtime_.path() + "/tavro-clipboard-", 0) == 0 &&
                       f.find(" (deleted)") != std::string::npos;
            })) << c.name;
            std::filesystem::remove(files_.file("back.png"));
        } else {
            EXPECT_EQ(typedText(*w, 14), "dictated words") << k->stderrText() << owner->stderrText();
            EXPECT_EQ(k->wait(30000ms), 0) << k->stderrText();
            EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "within the save's deadline";
            EXPECT_NE(k->stderrText().find("keysmith: the clipboard cannot be saved whole (" + c.unsaved),
                      std::string::npos)
                << k->stderrText();
            EXPECT_NE(k->stderrText().find("); typing the text instead of pasting over it\n"), std::string::npos)
                << k->stderrText();
            EXPECT_TRUE(owner->running()) << "the clipboard keeps its owner: " << owner->stderrText();
            EXPECT_EQ(owner->readLine(500ms), std::nullopt) << "never lost";
            EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{});
        }
        owner.reset();
        std::filesystem::remove(image);
    }
}

// An owner of many flavours of a few MiB each: all come back, and keysmith holds no more of them
// in memory than of a single large one.
TEST_F(KeysmithX11, ManyFlavoursOfAFewMiBEachComeBackWithMemoryFlat) {
    std::vector<std::string> args{"own"};
    std::vector<std::string> files;
    for (int i = 0; i < 16; ++i) {
        files.push_back(patternFile(files_.file("flavour" + std::to_string(i)), (std::size_t{3} << 20) + i));
        args.push_back("application/x-flavour-" + std::to_string(i) + "=@" + files.back());
    }
    auto owner = client(args);
    ASSERT_EQ(owner->readLine(60000ms), "owned");
    auto w = window();
    auto k = keysmith({"dictated words"});
    auto got = next(*w, 60000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "dictated words");
    EXPECT_EQ(k->wait(60000ms), 0) << k->stderrText();
    expectFlat(k->peakResidentKilobytes(), "KiB at keysmith's peak");
    EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{});
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto reader = client({"read-file", "application/x-flavour-" + std::to_string(i), files_.file("back")});
        EXPECT_EQ(reader->readLine(60000ms), "size " + std::to_string((std::size_t{3} << 20) + i));
        EXPECT_TRUE(sameFiles(files[i], files_.file("back"))) << i;
    }
}

// `--snapshot` of a clipboard holding a 300 MiB image writes it whole, and `--restore` puts it back
// byte for byte, neither holding it in memory; the restored image's owner lets its file go when
// another client takes the clipboard.
TEST_F(KeysmithX11, ASnapshotOfALargeImageIsWrittenAndRestoredWithoutHoldingIt) {
    constexpr std::size_t kImage = std::size_t{300} << 20;
    const std::string image = patternFile(files_.file("image.png"), kImage);
    const std::string path = files_.file("large.tacb");
    {
        auto owner = client({"own", "image/png=@" + image, "UTF8_STRING=" + toHex("caption")});
        ASSERT_EQ(owner->readLine(60000ms), "owned");
        auto k = keysmith({"--snapshot", path});
        EXPECT_EQ(k->wait(60000ms), 0) << k->stderrText();
        expectFlat(k->peakResidentKilobytes(), "KiB at the snapshot's peak");
    }
    EXPECT_EQ(fileMode(path), 0600u);
    EXPECT_GT(std::filesystem::file_size(path), kImage);
    EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{});

    emptyClipboard();
    auto k = keysmith({"--restore", path});
    EXPECT_EQ(k->wait(60000ms), 0) << k->stderrText();
    expectFlat(k->peakResidentKilobytes(), "KiB at the restore's peak");
    EXPECT_FALSE(fileExists(path));
    auto reader = client({"read-file", "image/png", files_.file("back.png")});
    EXPECT_EQ(reader->readLine(60000ms), "size " + std::to_string(kImage));
    EXPECT_TRUE(sameFiles(image, files_.file("back.png")));
    EXPECT_EQ(read("UTF8_STRING"), "caption");

    const auto owners = clipboardOwners();
    ASSERT_EQ(owners.size(), 1u);
    expectFlat(peakResidentKiB(owners[0]), "KiB at the owner's peak");
    auto other = own({{"UTF8_STRING", "something else"}});
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        std::this_thread::sleep_for(50ms);
        const auto now = clipboardOwners();
        gone = std::find(now.begin(), now.end(), owners[0]) == now.end();
    }
    EXPECT_TRUE(gone) << "the owner ends, and its file with it, once the clipboard is another's";
}

// A run killed while it saves a large flavour leaves its file; the next run removes it, and leaves
// the files of a run still alive.
TEST_F(KeysmithX11, AFileOfARunKilledDuringTheSaveIsRemovedByTheNext) {
    const std::string image = patternFile(files_.file("image.png"), std::size_t{40} << 20);
    auto owner = client({"own", "--piece-ms=20", "image/png=@" + image});
    ASSERT_EQ(owner->readLine(60000ms), "owned");
    const std::string live = "tavro-clipboard-" + std::to_string(::getpid()) + "-0.spool";
    writeFile(runtime_.file(live), {1, 2, 3});
    auto w = window();
    auto k = keysmith({"dictated words"});
    const std::string mine = "tavro-clipboard-" + std::to_string(k->pid()) + "-";
    std::vector<std::string> left;
    for (int i = 0; i < 200; ++i) {
        left = spoolsIn(runtime_.path());
        if (std::any_of(left.begin(), left.end(), [&](const std::string& n) { return n.rfind(mine, 0) == 0; })) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(left.size(), 2u) << "the save keeps the image in a file as it arrives";
    const std::string spool = runtime_.file(left[0] == live ? left[1] : left[0]);
    EXPECT_EQ(fileMode(spool), 0600u);
    k->kill();
    k->wait(5000ms);
    EXPECT_TRUE(fileExists(spool));

    owner.reset();
    emptyClipboard();
    const RunResult next = runWith({"--snapshot", files_.file("s.tacb")});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_FALSE(fileExists(spool)) << "removed by the next run";
    EXPECT_TRUE(fileExists(runtime_.file(live))) << "a live run's file stays";
}

TEST_F(KeysmithX11, SnapshotAndRestoreRoundTripTheWholeClipboard) {
    std::string image;
    for (int i = 0; i < 3 * 1024 * 1024; ++i) image.push_back(static_cast<char>((i * 7) & 0xFF));  // above one chunk
    const std::map<std::string, std::string> content{{"UTF8_STRING", "snapshot ✓"},
                                                     {"text/html", "<p>snapshot</p>"},
                                                     {"image/png", image},
                                                     {"application/x-empty", ""}};
    auto owner = own(content);
    const std::string path = files_.file("clip.tacb");
    EXPECT_EQ(runWith({"--snapshot", path, "text is ignored"}).status, 0);
    EXPECT_EQ(fileMode(path), 0600u);
    auto decoded = ClipboardSnapshot::deserialize(readFile(path));
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(decoded));
    const auto& snap = std::get<ClipboardSnapshot>(decoded);
    ASSERT_EQ(snap.items.size(), 1u);
    std::map<std::string, std::string> saved;
    for (const auto& e : snap.items[0]) saved[e.name] = std::string(e.data.begin(), e.data.end());
    EXPECT_EQ(saved, content);

    auto other = own({{"UTF8_STRING", "something else"}});
    const RunResult r = runWith({"--restore", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fileExists(path));
    for (const auto& [type, data] : content) EXPECT_EQ(read(type), data) << type;
}

TEST_F(KeysmithX11, AKilledPasteLeavesItsSavedOriginalForTheNextRun) {
    auto previous = own({{"UTF8_STRING", "the user's clipboard"}, {"text/html", "<u>kept</u>"}});
    auto w = window();
    auto k = keysmith({"in flight"});
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "in flight");
    EXPECT_EQ(w->readLine(2000ms), "released");  // past the key release, into the one-second wait
    k->kill();
    k->wait(2000ms);
    const std::string pending = runtime_.file(restore_guard::kPendingFileName);
    ASSERT_TRUE(fileExists(pending));
    EXPECT_EQ(fileMode(pending), 0600u);
    EXPECT_EQ(read("UTF8_STRING"), "in flight");

    const std::string path = files_.file("after-crash.tacb");
    const RunResult r = runWith({"--snapshot", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "keysmith: clipboard holds an in-flight paste; using its saved original\n");
    auto decoded = ClipboardSnapshot::deserialize(readFile(path));
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(decoded));
    std::map<std::string, std::string> saved;
    for (const auto& e : std::get<ClipboardSnapshot>(decoded).items.at(0))
        saved[e.name] = std::string(e.data.begin(), e.data.end());
    EXPECT_EQ(saved["UTF8_STRING"], "the user's clipboard");
    EXPECT_EQ(saved["text/html"], "<u>kept</u>");

    // The next paste restores that original too, and clears the record it wrote itself.
    auto k2 = keysmith({"second paste"});
    got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "second paste");
    EXPECT_EQ(w->readLine(2000ms), "released");
    EXPECT_EQ(k2->wait(10000ms), 0);
    EXPECT_EQ(read("UTF8_STRING"), "the user's clipboard");
    EXPECT_FALSE(fileExists(pending));
}

TEST_F(KeysmithX11, DirectTypingArrivesAsRealKeysWithTheInjectedTag) {
    auto w = window();
    const std::string ascii = "Hello, World! 123 ~`|";
    RunResult r = runWith({"--method", "direct", ascii});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> tags;
    EXPECT_EQ(typedText(*w, ascii.size(), &tags), ascii);
    for (const auto& tag : tags) {
        ASSERT_NE(tag, "none");
        EXPECT_TRUE(input::carriesInjectedTag(static_cast<std::int64_t>(std::stoull(tag, nullptr, 16)))) << tag;
    }

    const std::string unicode = "héllo wörld ✓ Ωμέγα 😀\nnext line\ttab";
    r = runWith({"--method", "direct", unicode});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(typedText(*w, unicode.size()), unicode);

    r = runWith({"--method", "direct", "--char-delay", "5", "slow ÅB"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(typedText(*w, std::string("slow ÅB").size()), "slow ÅB");

    // The tag left with the typist: a later paste's keys carry none.
    EXPECT_EQ(runWith({"--no-restore", "pasted after typing"}).status, 0);
    auto pasted = next(*w);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->text, "pasted after typing");
    EXPECT_EQ(pasted->tag, "none");
}

TEST_F(KeysmithX11, ControlCharactersOfTheTextReachTheWindowNeitherTypedNorPasted) {
    auto w = window();
    // Escape, an escape sequence, Backspace, Delete, Ctrl-C, a C1 introducer and a form feed among the text.
    const std::string text =
        "a\x1B[31mb\bc\x7F"
        "d\x03"
        "e\xC2\x9B"
        "2Jf\ttab\nline\x0C"
        "end";
    const std::string kept = "a[31mbcde2Jf\ttab\nlineend";
    for (const char* charDelay : {"0", "2"}) {
        const RunResult r = runWith({"--method", "direct", "--char-delay", charDelay, text});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(typedText(*w, kept.size()), kept) << charDelay;
        EXPECT_FALSE(next(*w, 500ms)) << "a key beyond the text arrived";
    }

    // A text of nothing but control characters has nothing to type.
    const RunResult none = runWith({"--method", "direct", "\x1B\x03"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Error: Text cannot be empty\n");
    EXPECT_FALSE(next(*w, 500ms));

    const RunResult r = runWith({"--no-restore", text});
    EXPECT_EQ(r.status, 0) << r.err;
    auto pasted = next(*w);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->kind, "pasted");
    EXPECT_EQ(pasted->text, kept);
}

TEST_F(KeysmithX11, MethodOtherThanDirectPastes) {
    emptyClipboard();
    auto w = window();
    EXPECT_EQ(runWith({"--method", "Direct", "capital"}).status, 0);
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, "pasted");
    EXPECT_EQ(got->text, "capital");
}

TEST_F(KeysmithX11, ThePidTapSeesTheTagOnlyOfTaggedEventsReachingThatProcess) {
    const char* old = std::getenv("DISPLAY");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DISPLAY", display().c_str(), 1);
    auto w = window();

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int64_t> seen;
    auto tap = quartz::EventTap::createForPid(
        w->pid(), quartz::CGEventTapPlacement::headInsertEventTap, quartz::CGEventTapOptions::listenOnly,
        quartz::kCGEventMaskKeyDown, [&](quartz::CGEventType type, const quartz::Event& e) {
            if (type != quartz::CGEventType::keyDown) return;
            std::lock_guard lock(m);
            seen.push_back(e.getIntegerValueField(quartz::CGEventField::eventSourceUserData));
            cv.notify_all();
        });
    ASSERT_TRUE(tap);
    tap->enable(true);
    std::thread runner([&] { tap->run(); });
    auto waitFor = [&](std::size_t n, std::chrono::milliseconds timeout = 3000ms) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return seen.size() >= n; });
    };

    auto source = quartz::EventSource::create(quartz::CGEventSourceStateID::combinedSessionState);
    ASSERT_TRUE(source);
    auto post = [&](std::int64_t userData, const std::u16string& text) {
        auto down = quartz::Event::createKeyboardEvent(source, 0, true);
        down->keyboardSetUnicodeString(text);
        down->setIntegerValueField(quartz::CGEventField::eventSourceUserData, userData);
        quartz::post(quartz::CGEventTapLocation::hidEventTap, *down);
        auto up = quartz::Event::createKeyboardEvent(source, 0, false);
        up->setIntegerValueField(quartz::CGEventField::eventSourceUserData, userData);
        quartz::post(quartz::CGEventTapLocation::hidEventTap, *up);
    };
    post(input::injectedUserData(7), u"q");
    ASSERT_TRUE(waitFor(1));
    EXPECT_TRUE(input::carriesInjectedTag(seen[0]));
    EXPECT_EQ(input::injectedSequence(seen[0]), 7u);
    ASSERT_TRUE(next(*w));

    post(0, u"r");  // a key without our tag
    ASSERT_TRUE(waitFor(2));
    EXPECT_FALSE(input::carriesInjectedTag(seen[1]));
    ASSERT_TRUE(next(*w));

    // Keys that reach another process's window are not this tap's business.
    auto other = window();
    post(input::injectedUserData(8), u"s");
    ASSERT_TRUE(next(*other));
    post(input::injectedUserData(9), u"t");
    ASSERT_TRUE(next(*other));
    EXPECT_FALSE(waitFor(3, 500ms));  // the tap has long seen those keys go by
    EXPECT_EQ(seen.size(), 2u);

    tap->stop();
    runner.join();
    source.reset();
    if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
    else ::unsetenv("DISPLAY");
}

namespace {
// Processes whose command line or environment holds `text`.
std::vector<pid_t> processesHolding(const std::string& text) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const char* part : {"/cmdline", "/environ"}) {
            std::ifstream in("/proc/" + name + part, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            if (bytes.find(text) != std::string::npos) {
                out.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    ::closedir(d);
    return out;
}
}  // namespace

TEST_F(KeysmithX11, NoClipboardOwnerCarriesThePastedTextInItsCommandLineOrEnvironment) {
    const std::string text = "dictated secret " + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
    const std::string envText = "environment secret " + std::to_string(::getpid());
    auto previous = own({{"UTF8_STRING", "before"}});
    auto w = window();
    ProcessOptions opts;
    opts.args = {text};
    opts.env["DISPLAY"] = display();
    opts.env["XDG_RUNTIME_DIR"] = runtime_.path();
    opts.env["TAVRO_TEST_CLIPBOARD_SECRET"] = envText;
    opts.stdinFromDevNull = true;
    ProcessDriver k(tavro::testsupport::binPath("keysmith"), opts);
    auto got = next(*w);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, text);
    // The owner of the pasted text serves it now; only keysmith itself was given the text.
    EXPECT_EQ(read("UTF8_STRING"), text);
    EXPECT_EQ(processesHolding(text), std::vector<pid_t>{k.pid()});
    EXPECT_EQ(processesHolding(envText), std::vector<pid_t>{k.pid()});
    EXPECT_EQ(k.wait(10000ms), 0);
    EXPECT_EQ(read("UTF8_STRING"), "before");
    EXPECT_TRUE(processesHolding(text).empty());

    // Left on the clipboard (no restore): its owner outlives keysmith and still carries none of it.
    opts.args = {"--no-restore", text};
    ProcessDriver kept(tavro::testsupport::binPath("keysmith"), opts);
    EXPECT_EQ(kept.wait(10000ms), 0);
    ASSERT_TRUE(next(*w));
    EXPECT_EQ(read("UTF8_STRING"), text);
    EXPECT_TRUE(processesHolding(text).empty());
    EXPECT_TRUE(processesHolding(envText).empty());
}

namespace {
// X core modifier bits, as the test window reports them.
constexpr unsigned kShiftMask = 1u << 0, kControlMask = 1u << 2;

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

bool waitStopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10000ms;
    while (std::chrono::steady_clock::now() < deadline) {
        if (processState(pid) == 'T') return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}
}  // namespace

TEST_F(KeysmithX11, SyntheticKeysAreNotCombinedWithAHeldShift) {
    emptyClipboard();
    auto w = window();
    ASSERT_EQ(client({"press", "Shift_L"})->wait(5000ms), 0);  // the user holds Shift
    auto keys = [&] { return client({"keys"})->readLine(5000ms).value_or("(none)"); };
    ASSERT_EQ(keys(), "keys Shift_L");

    EXPECT_EQ(runWith({"--no-restore", "pasted under shift"}).status, 0);
    auto pasted = next(*w);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->kind, "pasted");
    EXPECT_EQ(pasted->text, "pasted under shift");
    EXPECT_EQ(pasted->state & (kShiftMask | kControlMask), kControlMask);
    EXPECT_EQ(w->readLine(2000ms), "released");

    const RunResult typed = runWith({"--method", "direct", "abc"});
    EXPECT_EQ(typed.status, 0) << typed.err;
    std::vector<unsigned> states;
    std::string text;
    while (text.size() < 3) {
        auto r = next(*w, 3000ms);
        if (!r || r->kind != "typed") break;
        text += r->text;
        states.push_back(r->state);
    }
    EXPECT_EQ(text, "abc");
    for (unsigned s : states) EXPECT_EQ(s & kShiftMask, 0u);

    EXPECT_EQ(keys(), "keys Shift_L");  // held again, as the user holds it
    EXPECT_EQ(client({"lift", "Shift_L"})->wait(5000ms), 0);
    EXPECT_EQ(keys(), "keys");
}

TEST_F(KeysmithX11, APasteKilledAtAnyMomentLeavesTheDesktopUsableAndTheClipboardRecoverable) {
    auto keys = [&] { return client({"keys"})->readLine(5000ms).value_or("(none)"); };
    auto check = [&](const std::string& original, const std::string& when) {
        // The next run: nothing stays held, and the original is what the clipboard gives back.
        const std::string path = files_.file("after-kill.tacb");
        const RunResult snap = runWith({"--snapshot", path});
        EXPECT_EQ(snap.status, 0) << when << ": " << snap.err;
        EXPECT_EQ(keys(), "keys") << when;
        auto decoded = ClipboardSnapshot::deserialize(readFile(path));
        ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(decoded)) << when;
        std::string plain;
        for (const auto& item : std::get<ClipboardSnapshot>(decoded).items)
            for (const auto& e : item)
                if (e.name == "UTF8_STRING") plain = std::string(e.data.begin(), e.data.end());
        EXPECT_EQ(plain, original) << when << ": " << snap.err;
        // And a paste reaches the window again, then gives the original back.
        auto w = window();
        auto k = keysmith({"after " + when});
        auto got = next(*w);
        ASSERT_TRUE(got) << when;
        EXPECT_EQ(got->text, "after " + when);
        EXPECT_EQ(k->wait(10000ms), 0) << when;
        EXPECT_EQ(read("UTF8_STRING"), original) << when;
        EXPECT_EQ(keys(), "keys") << when;
        // Nothing of the killed run is left behind but a pending record that is not used any more.
        for (const auto& name : filesIn(runtime_.path())) EXPECT_EQ(name, restore_guard::kPendingFileName) << when;
    };

    for (const std::string point : {"staged", "recorded", "taken", "key-down", "key-up", "restoring"}) {
        const std::string original = "original before " + point;
        auto previous = own({{"UTF8_STRING", original}});
        auto w = window();
        ProcessOptions opts;
        opts.args = {"in flight " + point};
        opts.env["DISPLAY"] = display();
        opts.env["XDG_RUNTIME_DIR"] = runtime_.path();
        opts.env["TAVRO_KEYSMITH_TEST_STOP_AT"] = point;
        opts.stdinFromDevNull = true;
        ProcessDriver k(tavro::testsupport::binPath("keysmith"), opts);
        ASSERT_TRUE(waitStopped(k.pid())) << point;
        if (point == "key-down") {
            EXPECT_EQ(keys(), "keys Control_L v");  // what a kill here leaves held
        }
        k.kill();
        k.wait(5000ms);
        check(original, point);
    }

    // Kills at varied moments of a whole paste, without stopping it first.
    for (int delayMs : {0, 4, 8, 12, 16, 24, 32, 48}) {
        const std::string original = "original, kill after " + std::to_string(delayMs) + " ms";
        auto previous = own({{"UTF8_STRING", original}});
        auto w = window();
        auto k = keysmith({"killed in flight"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        k->kill();
        k->wait(5000ms);
        check(original, std::to_string(delayMs) + " ms");
    }
}

TEST_F(KeysmithX11, AKillWhileTheOwnerAnswersLeavesTheOwnerServingAndNothingKeptOnTheServer) {
    auto windows = [&] { return client({"windows"})->readLine(5000ms).value_or("(none)"); };
    const std::string path = files_.file("killed-read.tacb");
    // Both a paste and a snapshot read the clipboard first; the owner is killed by any X error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in flight"}, {"--snapshot", path}}) {
        const std::string original = "the user's clipboard under " + args[0];
        auto owner = client({"own", "--slow", "UTF8_STRING=" + toHex(original)});
        ASSERT_EQ(owner->readLine(5000ms), "owned");
        const std::string before = windows();
        auto k = keysmith(args);
        ASSERT_EQ(owner->readLine(5000ms), "asked") << args[0];
        k->kill();  // before the answer, which then goes to a window whose client is gone
        k->wait(5000ms);
        std::this_thread::sleep_for(400ms);
        EXPECT_TRUE(owner->running()) << args[0] << ": " << owner->stderrText();

        const RunResult snap = runWith({"--snapshot", path});
        EXPECT_EQ(snap.status, 0) << snap.err;
        auto decoded = ClipboardSnapshot::deserialize(readFile(path));
        ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(decoded)) << args[0];
        const auto& items = std::get<ClipboardSnapshot>(decoded).items;
        ASSERT_EQ(items.size(), 1u) << args[0];
        EXPECT_EQ(items[0].at(0).name, "UTF8_STRING");
        EXPECT_EQ(std::string(items[0][0].data.begin(), items[0][0].data.end()), original);
        EXPECT_EQ(windows(), before) << args[0];  // what the server kept of the killed run is freed
    }
}

TEST_F(KeysmithX11, HalfWrittenRecordsOfRunsThatAreGoneAreRemoved) {
    const std::string live = std::to_string(::getpid());
    const std::vector<std::string> dead = {"tavro-keysmith-pending-restore.999999999.tmp",
                                           "tavro-held-keys.999999999.tmp"};
    const std::vector<std::string> kept = {"tavro-keysmith-pending-restore." + live + ".tmp",
                                           "tavro-held-keys." + live + ".tmp"};
    for (const auto& name : dead) writeFile(runtime_.file(name), {1, 2, 3});
    for (const auto& name : kept) writeFile(runtime_.file(name), {1, 2, 3});
    // A whole record of a dead run, holding a key on this display.
    auto w = window();  // a client stays connected, so the server keeps its state
    ASSERT_EQ(client({"press", "x"})->wait(5000ms), 0);
    auto alt = client({"keys"})->readLine(5000ms);
    ASSERT_EQ(alt, "keys x");
    std::string kc;
    {
        // The keycode of that key, from what the server reports held.
        auto c = client({"keycodes"});
        kc = c->readLine(5000ms).value_or("");
    }
    const std::string record =
        "tavro-held-keys 1\npid 999999999 1\ndisplay " + display() + "\nheld " + kc + "\nmapped\n";
    writeFile(runtime_.file("tavro-held-keys.999999999"), std::vector<std::uint8_t>(record.begin(), record.end()));

    EXPECT_EQ(runWith({"--snapshot", files_.file("s.tacb")}).status, 0);
    for (const auto& name : dead) EXPECT_FALSE(fileExists(runtime_.file(name))) << name;
    EXPECT_FALSE(fileExists(runtime_.file("tavro-held-keys.999999999")));
    for (const auto& name : kept) EXPECT_TRUE(fileExists(runtime_.file(name))) << name;
    EXPECT_EQ(client({"keys"})->readLine(5000ms), "keys");
}

// Files named like held-key records that are not the user's own records (a pipe, another user's
// file) hold up no start: each is skipped, said on stderr, and left where it is.
TEST_F(KeysmithX11, APipeOrAnotherUsersFileAmongTheRecordsIsSkippedNotWaitedOn) {
    auto w = window();
    const std::string pipe = runtime_.file("tavro-held-keys.999999997");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string theirs = runtime_.file("tavro-held-keys.999999996");
    const std::string record = "tavro-held-keys 1\npid 999999996 1\ndisplay " + display() + "\nheld\nmapped\n";
    writeFile(theirs, std::vector<std::uint8_t>(record.begin(), record.end()));
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    }
    for (int run = 0; run < 2; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runKeysmith({"--snapshot", files_.file("s.tacb")}, display(), runtime_.path(), 10000);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
        EXPECT_NE(r.err.find("keysmith: " + pipe + ": is a pipe, not a regular file (a held-key record must be one)\n"),
                  std::string::npos)
            << r.err;
        if (root) {
            EXPECT_NE(r.err.find("keysmith: " + theirs + ": belongs to another user"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(std::filesystem::is_fifo(pipe));
        EXPECT_TRUE(fileExists(theirs));
    }
}

TEST_F(KeysmithX11, TypingKilledMidwayLeavesNoKeyHeldNorKeycodeMapped) {
    auto w = window();
    auto query = [&](const std::string& mode) { return client({mode})->readLine(5000ms).value_or("(none)"); };
    ASSERT_EQ(query("unicode-mapped"), "unicode-mapped 0");
    for (int delayMs : {40, 120, 300}) {
        // Characters without keys of their own: each one maps a spare keycode while it is typed.
        auto k = keysmith({"--method", "direct", "--char-delay", "3", "ΩΨΦΣΠΛΞΘΔΓωψφσπλξθδγ"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        k->kill();
        k->wait(5000ms);
        EXPECT_EQ(runWith({"--snapshot", files_.file("s.tacb")}).status, 0);  // the next run repairs
        EXPECT_EQ(query("keys"), "keys") << delayMs;
        EXPECT_EQ(query("unicode-mapped"), "unicode-mapped 0") << delayMs;
        for (const auto& name : filesIn(runtime_.path()))
            EXPECT_EQ(name.rfind("tavro-held-keys", 0), std::string::npos) << name;
    }
}

// A paste killed between its paste and its restore, with a large image saved: the record keeps the
// image, and the next run puts it back whole from there (the killed run's own file removed).
TEST_F(KeysmithX11, AKilledPasteOfALargeImageLeavesItWholeForTheNextRun) {
    constexpr std::size_t kImage = std::size_t{40} << 20;
    const std::string image = patternFile(files_.file("image.png"), kImage);
    auto previous = client({"own", "image/png=@" + image, "UTF8_STRING=" + toHex("caption")});
    ASSERT_EQ(previous->readLine(60000ms), "owned");
    auto w = window();
    ProcessOptions opts;
    opts.args = {"in flight"};
    opts.env["DISPLAY"] = display();
    opts.env["XDG_RUNTIME_DIR"] = runtime_.path();
    opts.env["TAVRO_KEYSMITH_TEST_STOP_AT"] = "key-up";
    opts.stdinFromDevNull = true;
    ProcessDriver k(tavro::testsupport::binPath("keysmith"), opts);
    ASSERT_TRUE(waitStopped(k.pid()));
    auto pasted = next(*w);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->text, "in flight");
    EXPECT_EQ(w->readLine(2000ms), "released");
    k.kill();
    k.wait(5000ms);
    EXPECT_EQ(spoolsIn(runtime_.path()).size(), 1u) << "the killed run's file";
    EXPECT_GT(std::filesystem::file_size(runtime_.file(restore_guard::kPendingFileName)), kImage);
    EXPECT_EQ(read("UTF8_STRING"), "in flight");

    const std::string path = files_.file("after-kill.tacb");
    const RunResult snap = runWith({"--snapshot", path});
    EXPECT_EQ(snap.status, 0) << snap.err;
    EXPECT_EQ(snap.err, "keysmith: clipboard holds an in-flight paste; using its saved original\n");
    EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{}) << "removed by the next run";
    auto decoded = ClipboardSnapshot::deserialize(readFile(path));
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(decoded));
    std::map<std::string, std::string> saved;
    for (const auto& e : std::get<ClipboardSnapshot>(decoded).items.at(0))
        saved[e.name] = std::string(e.data.begin(), e.data.end());
    EXPECT_EQ(saved["UTF8_STRING"], "caption");
    EXPECT_EQ(saved["image/png"].size(), kImage);
    const Bytes original = readFile(image);
    EXPECT_TRUE(saved["image/png"] == std::string(original.begin(), original.end()));

    auto k2 = keysmith({"second paste"});
    auto got = next(*w, 60000ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "second paste");
    EXPECT_EQ(k2->wait(60000ms), 0) << k2->stderrText();
    EXPECT_FALSE(fileExists(runtime_.file(restore_guard::kPendingFileName)));
    auto reader = client({"read-file", "image/png", files_.file("back.png")});
    EXPECT_EQ(reader->readLine(60000ms), "size " + std::to_string(kImage));
    EXPECT_TRUE(sameFiles(image, files_.file("back.png")));
    EXPECT_EQ(spoolsIn(runtime_.path()), std::vector<std::string>{});
}

// A private folder without the room for an image the owner announces: the save is refused before
// a byte is written, the clipboard stays as it is and the text is typed, saying why.
TEST_F(KeysmithX11, AnImageThereIsNoRoomToKeepLeavesTheClipboardUntouched) {
    const std::string small = files_.file("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be made here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    const std::string image = patternFile(files_.file("image.png"), std::size_t{65} << 20);
    auto owner = client({"own", "image/png=@" + image, "UTF8_STRING=" + toHex("caption")});
    ASSERT_EQ(owner->readLine(60000ms), "owned");
    auto w = window();
    ProcessOptions opts;
    opts.args = {"dictated words"};
    opts.env["DISPLAY"] = display();
    opts.env["XDG_RUNTIME_DIR"] = small;
    opts.stdinFromDevNull = true;
    ProcessDriver k(tavro::testsupport::binPath("keysmith"), opts);
    EXPECT_EQ(typedText(*w, 14), "dictated words") << k.stderrText();
    EXPECT_EQ(k.wait(30000ms), 0) << k.stderrText();
    EXPECT_NE(k.stderrText().find("keysmith: the clipboard cannot be saved whole (there is not enough space in " +
                                  small + " to keep image/png (65 MiB needed, "),
              std::string::npos)
        << k.stderrText();
    EXPECT_TRUE(owner->running());
    EXPECT_EQ(owner->readLine(500ms), std::nullopt) << "never lost";
    EXPECT_EQ(spoolsIn(small), std::vector<std::string>{});
}
