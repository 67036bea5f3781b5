#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tavro/AtomicFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "tavro/UnnamedFile.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t entries(const std::string& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesTheTargetWholeAndLeavesNothingElse) {
    TempDir dir;
    const std::string target = dir.file("model.bin");
    std::ofstream(target) << "old";
    const std::string a = "first part ", b = "second part";
    const std::array<std::span<const std::uint8_t>, 2> parts{
        std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
        std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size())};
    ASSERT_FALSE(writeFileAtomically(target, parts, 0600));
    EXPECT_EQ(contents(target), "first part second part");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), 1u);

    // A folder that cannot take the file: an error, and the folder stays as it was.
    EXPECT_TRUE(writeFileAtomically(dir.file("missing/model.bin"), parts));
    EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFile, RemovesOnlyTheAbandonedTemporariesOfItsOwnTarget) {
    TempDir dir;
    const std::string dead = dir.file("duck.json.tmp.aB3dEf");
    const std::string live = dir.file("duck.json.tmp.Zz9yX8");
    // Named like the target's temporaries but not ours to take: a pipe (not waited on), a link (the
    // file it points at stays too), another user's file.
    const std::string pipe = dir.file("duck.json.tmp.Pp1pE2"), link = dir.file("duck.json.tmp.Ll1nK2");
    const std::string others = dir.file("duck.json.tmp.Ot4Er5");
    const std::vector<std::string> kept = {"notes.json.tmp.aB3dEf", "xduck.json.tmp.aB3dEf", "duck.jsonx.tmp.aB3dEf",
                                           "duck.json.tmp.aB3dEfG", "duck.json", "notes.tmp.backup", "duck.json.tmp.notours"};
    for (const auto& p : {dead, live, others}) std::ofstream(p) << "x";
    for (const auto& k : kept) std::ofstream(dir.file(k)) << "x";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(dir.file("notes.tmp.backup").c_str(), link.c_str()), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }
    const int fd = ::open(live.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    removeAbandonedTemporariesOf(dir.file("duck.json"));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live)) << "its writer is still at work";
    EXPECT_TRUE(fs::exists(fs::symlink_status(pipe)));
    EXPECT_TRUE(fs::is_symlink(link));
    if (root) {
        EXPECT_TRUE(fs::exists(others)) << "another user's";
    }
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(dir.file(k))) << k;
    ::close(fd);
    removeAbandonedTemporariesOf(dir.file("duck.json"));
    EXPECT_FALSE(fs::exists(live));
}

TEST(AtomicFile, ReplacesOnlyARegularFileOfTheUsersOwn) {
    TempDir dir;
    const std::string text = "new";
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::span<const std::span<const std::uint8_t>> parts(&part, 1);
    std::ofstream(dir.file("precious")) << "keep";
    ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    EXPECT_EQ(writeFileAtomically(dir.file("link"), parts), OwnFileProblem::linkInTheWay);
    EXPECT_EQ(writeFileAtomically(dir.file("dangling"), parts), OwnFileProblem::linkInTheWay);
    EXPECT_EQ(writeFileAtomically(dir.file("pipe"), parts), OwnFileProblem::notRegularFile);
    EXPECT_EQ(writeFileAtomically(dir.file("folder"), parts), std::errc::is_a_directory);
    EXPECT_EQ(contents(dir.file("precious")), "keep");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_TRUE(fs::is_fifo(dir.file("pipe")));
    if (::geteuid() == 0) {
        std::ofstream(dir.file("theirs")) << "theirs";
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(writeFileAtomically(dir.file("theirs"), parts), OwnFileProblem::anotherUsersFile);
        EXPECT_EQ(contents(dir.file("theirs")), "theirs");
    }
    EXPECT_EQ(entries(dir.path()), ::geteuid() == 0 ? 6u : 5u);
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The temporaries of `target` in its folder.
std::vector<std::string> temporariesOf(const std::string& target) {
    std::vector<std::string> out;
    const std::string prefix = fs::path(target).filename().string() + ".tmp.";
    for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

// Written in pieces over a long run: until the commit a reader sees the old file, and the live
// temporary survives another writer of the same target clearing abandoned ones.
TEST(AtomicFile, WrittenInPiecesReplacesTheTargetOnlyWhenCommitted) {
    TempDir dir;
    const std::string target = dir.file("probs.bin");
    std::ofstream(target) << "old";
    AtomicFile file;
    ASSERT_FALSE(file.open(target, 0644));
    ASSERT_FALSE(file.write(bytesOf("first ")));
    {
        AtomicFile other;
        ASSERT_FALSE(other.open(target));
        EXPECT_EQ(temporariesOf(target).size(), 2u) << "a writer at work keeps its temporary";
    }
    EXPECT_EQ(temporariesOf(target).size(), 1u) << "a writer dropped before its commit takes its temporary away";
    ASSERT_FALSE(file.write(bytesOf("second")));
    EXPECT_EQ(contents(target), "old");
    ASSERT_FALSE(file.commit());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(contents(target), "first second");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));
    EXPECT_EQ(entries(dir.path()), 1u);

    // Moved, the temporary is the new owner's alone. Dropped without a commit, the old file stays,
    // or no file comes where there was none.
    {
        AtomicFile moved;
        {
            AtomicFile dropped;
            ASSERT_FALSE(dropped.open(target));
            ASSERT_FALSE(dropped.write(bytesOf("partial")));
            moved = std::move(dropped);
        }
        EXPECT_EQ(temporariesOf(target).size(), 1u);
        AtomicFile fresh;
        ASSERT_FALSE(fresh.open(dir.file("fresh.bin")));
        ASSERT_FALSE(fresh.write(bytesOf("partial")));
        fresh.discard();
        EXPECT_TRUE(fresh.commit()) << "nothing is left to commit";
    }
    EXPECT_EQ(contents(target), "first second");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A write that fails (here past the file size limit) stays the file's error: the commit does not put
// the part that was written in place.
TEST(AtomicFile, AFailedWriteIsTheCommitsErrorAndLeavesTheOldFile) {
    TempDir dir;
    const std::string target = dir.file("probs.bin");
    std::ofstream(target) << "old";
    AtomicFile file;
    ASSERT_FALSE(file.open(target));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::error_code failed = file.write(bytesOf("longer than four bytes"));
    const std::error_code later = file.write(bytesOf("x"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(failed, std::errc::file_too_large);
    EXPECT_EQ(later, failed);
    EXPECT_EQ(file.commit(), failed);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(dir.path()), 1u);
}

// A file written for hours leaves time for something to take the target's place: a link planted
// there before the commit is the commit's error, and the link and what it points at stay.
TEST(AtomicFile, ALinkPlantedWhileWritingIsTheCommitsError) {
    TempDir dir;
    const std::string target = dir.file("probs.bin");
    std::ofstream(dir.file("precious")) << "keep";
    AtomicFile file;
    ASSERT_FALSE(file.open(target));
    ASSERT_FALSE(file.write(bytesOf("new")));
    ASSERT_EQ(::symlink(dir.file("precious").c_str(), target.c_str()), 0);
    EXPECT_EQ(file.commit(), OwnFileProblem::linkInTheWay);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(contents(dir.file("precious")), "keep");
    EXPECT_EQ(entries(dir.path()), 2u);
}

// A scratch file for the user's audio: no entry in the folder at any moment, private, and readable
// again by the process through its descriptor's name.
// The unsynced form: through the temporary the caller names, which never outlives the call.
TEST(AtomicFile, TheUnsyncedFormReplacesThroughItsNamedTemporaryOnly) {
    TempDir dir;
    const std::string target = dir.file("record.1234");
    const std::string temporary = target + ".tmp";
    const auto bytes = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    EXPECT_TRUE(replaceFileUnsynced(target, temporary, bytes("first")));
    EXPECT_EQ(contents(target), "first");
    // A leftover of the same name (a dead run that had this pid) is replaced, not appended to.
    std::ofstream(temporary) << "half written by a dead run, and longer than the record";
    EXPECT_TRUE(replaceFileUnsynced(target, temporary, bytes("second")));
    EXPECT_EQ(contents(target), "second");
    EXPECT_FALSE(fs::exists(temporary));
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A link planted at the temporary's name is removed, never written through.
    const std::string elsewhere = dir.file("elsewhere");
    std::ofstream(elsewhere) << "untouched";
    ASSERT_EQ(::symlink(elsewhere.c_str(), temporary.c_str()), 0);
    EXPECT_TRUE(replaceFileUnsynced(target, temporary, bytes("third")));
    EXPECT_EQ(contents(target), "third");
    EXPECT_EQ(contents(elsewhere), "untouched");

    // A rename that cannot be made (a folder in the target's place): false, and no temporary left.
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    EXPECT_FALSE(replaceFileUnsynced(folder, folder + ".tmp", bytes("x")));
    EXPECT_FALSE(fs::exists(folder + ".tmp"));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(replaceFileUnsynced(dir.file("missing/record"), dir.file("missing/record.tmp"), bytes("x")));
    EXPECT_EQ(entries(dir.path()), 3u);  // the record, elsewhere and the folder
}

TEST(UnnamedFile, LeavesNoEntryAndReadsBackThroughItsDescriptor) {
    TempDir dir;
    const int fd = openUnnamedFile(dir.path(), "scratch_");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(entries(dir.path()), 0u);
    ASSERT_EQ(::write(fd, "audio", 5), 5);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(contents("/dev/fd/" + std::to_string(fd)), "audio");
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_EQ(entries(dir.path()), 0u);

    EXPECT_EQ(openUnnamedFile(dir.file("missing"), "scratch_"), -1);
    EXPECT_EQ(entries(dir.path()), 0u);
}

}  // namespace
}  // namespace tavro
