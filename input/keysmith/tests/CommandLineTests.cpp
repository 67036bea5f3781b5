// keysmith as the host runs it, without a display: usage errors, job errors, file handling.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <tuple>

#include "KeysmithFixtures.hpp"
#include "testsupport/Unprivileged.hpp"

using namespace keysmith;
using namespace keysmith::testing;
using tavro::testsupport::TempDir;

// Usage errors exit 2 with texts of keysmith's own: the problem, at most how long the arguments
// are, never an argument itself (any of them may be the text to insert or its HTML).
TEST(CommandLine, UsageErrorsExitWithStatusTwoAndNeverRepeatTheArguments) {
    TempDir runtime;
    struct Row {
        std::vector<std::string> args;
        std::string problem;
    };
    const std::string extras =
        "not expected; keysmith takes one text, and a text that begins with \"-\" goes after \"--\"";
    const std::vector<Row> rows = {
        {{"--delay", "-5", "Wlan7"}, "Error: --delay takes a whole number of milliseconds"},
        {{"--delay=1.5", "Wlan7"}, "Error: --delay takes a whole number of milliseconds"},
        {{"-c", "Zephyr9", "Wlan7"}, "Error: --char-delay takes a whole number of milliseconds"},
        {{"-d", "99999999999999999999999", "Wlan7"}, "Error: --delay takes a whole number of milliseconds"},
        {{"--bogusQx", "Wlan7"}, "Error: 1 argument (9 characters) " + extras},
        {{"--snapshot"}, "Error: --snapshot needs a value"},
        {{"Wlan7", "Zephyr9"}, "Error: 1 argument (7 characters) " + extras},
        // Dictated text that begins with "-" or "--", given without "--" before it.
        {{"-buy Zephyr9 milk"}, "Error: 1 argument (17 characters) " + extras},
        {{"--note to Zephyr9"}, "Error: 1 argument (17 characters) " + extras},
        {{"--html", "<b>Wlan7</b>", "-x Zephyr9"}, "Error: 1 argument (10 characters) " + extras},
        {{"-m", "direct", "--", "Wlan7", "-Zephyr9"}, "Error: 2 arguments (10 characters) " + extras},
    };
    for (const auto& row : rows) {
        const RunResult r = runKeysmith(row.args, std::nullopt, runtime.path());
        EXPECT_EQ(r.status, 2) << row.args[0];
        EXPECT_EQ(r.err.rfind(row.problem, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("\nRun with --help for more information.\n"), std::string::npos) << r.err;
        for (const char* word : {"Wlan7", "Zephyr9", "bogusQx", "buy", "note", "1.5", "-5"})
            EXPECT_EQ(r.err.find(word), std::string::npos) << word << " in: " << r.err;
    }
}

// With "--" before it, text that begins with "-" or "--" is the text: the job runs (and, without a
// display, fails with its own error, which holds nothing of the text either).
TEST(CommandLine, TextThatBeginsWithADashGoesAfterTwoDashes) {
    TempDir runtime;
    for (const std::string text : {"-buy Zephyr9 milk", "--note to Zephyr9", "--", "-"}) {
        for (const auto& args : std::vector<std::vector<std::string>>{{"--", text}, {"-m", "direct", "--", text}}) {
            const RunResult r = runKeysmith(args, std::nullopt, runtime.path());
            EXPECT_EQ(r.status, 1) << text;
            EXPECT_EQ(r.err.rfind("Error typing text: ", 0), 0u) << r.err;
            EXPECT_EQ(r.err.find("Zephyr9"), std::string::npos) << r.err;
        }
    }
}

TEST(CommandLine, HelpVersionAndEmptyText) {
    TempDir runtime;
    EXPECT_EQ(runKeysmith({"--help"}, std::nullopt, runtime.path()).status, 0);
    EXPECT_EQ(runKeysmith({"-V"}, std::nullopt, runtime.path()).status, 0);
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {""}, {"--method", "direct"}}) {
        const RunResult r = runKeysmith(args, std::nullopt, runtime.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Text cannot be empty\n");
    }
}

TEST(CommandLine, WithoutADisplayEveryJobAnswersCleanly) {
    TempDir runtime, files;
    RunResult r = runKeysmith({"hello"}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error typing text: Failed to verify clipboard content was set\n");
    r = runKeysmith({"--method", "direct", "hello"}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error typing text: Failed to create event source\n");
    r = runKeysmith({"--set-clipboard", "hello"}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error setting clipboard: ", 0), 0u);

    // An unreachable pasteboard snapshots as empty; restoring content onto it fails and keeps the file.
    const std::string snap = files.file("s.bin");
    EXPECT_EQ(runKeysmith({"--snapshot", snap, "ignored text"}, std::nullopt, runtime.path()).status, 0);
    EXPECT_EQ(readFile(snap), ClipboardSnapshot{}.serialize());
    EXPECT_EQ(fileMode(snap), 0600u);
    ClipboardSnapshot content;
    content.items.push_back({Entry{"UTF8_STRING", Bytes{'x'}, 0}});
    writeFile(snap, content.serialize());
    r = runKeysmith({"--restore", snap}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: NSPasteboard writeObjects: failed\n");
    EXPECT_TRUE(fileExists(snap));
}

TEST(CommandLine, RestoreReportsUnreadableAndDamagedFilesAndKeepsThem) {
    TempDir runtime, files;
    const std::string missing = files.file("missing.bin");
    RunResult r = runKeysmith({"--restore", missing}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to read snapshot " + missing + ": No such file or directory\n");

    struct Case {
        Bytes bytes;
        const char* message;
    } cases[] = {
        {Bytes{'T', 'A', 'C', 'B'}, "snapshot truncated"},
        {Bytes{'T', 'A', 'C', 'B', 2, 0, 0, 0, 0}, "not a clipboard snapshot"},
        {Bytes{'T', 'A', 'C', 'B', 1, 0x00, 0x28, 0x6B, 0xEE}, "snapshot truncated"},  // 4e9 items, none there
    };
    for (const auto& c : cases) {
        const std::string path = files.file("damaged.bin");
        writeFile(path, c.bytes);
        r = runKeysmith({"--restore", path}, std::nullopt, runtime.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error: ") + c.message + "\n");
        EXPECT_TRUE(fileExists(path));
    }
    // A snapshot replaces what is at its path and is readable by its owner only.
    const std::string existing = files.file("existing.bin");
    writeFile(existing, Bytes(100, 'x'));
    ::chmod(existing.c_str(), 0644);
    EXPECT_EQ(runKeysmith({"--snapshot", existing}, std::nullopt, runtime.path()).status, 0);
    EXPECT_EQ(readFile(existing), ClipboardSnapshot{}.serialize());
    EXPECT_EQ(fileMode(existing), 0600u);
    r = runKeysmith({"--snapshot", files.path()}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to write snapshot to " + files.path() + ": Is a directory\n");

    // With --snapshot and --restore together only the snapshot is written.
    const std::string snap = files.file("both.bin");
    r = runKeysmith({"--snapshot", snap, "--restore", missing}, std::nullopt, runtime.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fileExists(snap));
}

TEST(CommandLine, ALinkAtTheSnapshotPathIsNeitherFollowedNorReplaced) {
    TempDir runtime, files;
    const std::string victim = files.file("someone-elses.txt");
    writeFile(victim, Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'});
    ::chmod(victim.c_str(), 0644);
    const std::string link = files.file("snapshot.bin");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const std::string dangling = files.file("dangling.bin");
    const std::string wouldBeCreated = files.file("created-through-the-link");
    ASSERT_EQ(::symlink(wouldBeCreated.c_str(), dangling.c_str()), 0);

    for (const auto& [option, path, message, why] :
         {std::tuple{"--snapshot", link, "Failed to write snapshot to ", "a symbolic link is in the way"},
          std::tuple{"--snapshot", dangling, "Failed to write snapshot to ", "a symbolic link is in the way"},
          std::tuple{"--restore", link, "Failed to read snapshot ", "Too many levels of symbolic links"}}) {
        const RunResult r = runKeysmith({option, path}, std::nullopt, runtime.path());
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "Error: " + std::string(message) + path + ": " + why + "\n") << option;
    }
    EXPECT_EQ(readFile(victim), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(fileMode(victim), 0644u);
    EXPECT_FALSE(fileExists(wouldBeCreated));
    char target[4096] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), victim);  // the link itself is still there, still pointing where it did

    // Nothing is left beside the path either, also of a run killed while writing there.
    const std::string snap = files.file("plain.bin");
    writeFile(files.file("plain.bin.tmp.Ab12Cd"), Bytes{'x'});
    EXPECT_EQ(runKeysmith({"--snapshot", snap}, std::nullopt, runtime.path()).status, 0);
    EXPECT_EQ(readFile(snap), ClipboardSnapshot{}.serialize());
    EXPECT_FALSE(fileExists(files.file("plain.bin.tmp.Ab12Cd")));

    // A pipe at the restore path is refused at once instead of waiting for a writer.
    const std::string pipe = files.file("pipe.bin");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const RunResult r = runKeysmith({"--restore", pipe}, std::nullopt, runtime.path(), 5000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Failed to read snapshot " + pipe +
                         ": is a pipe, not a regular file (a clipboard snapshot must be one)\n");
}

// Only a snapshot that is the user's own and that nobody else could have written goes on the
// clipboard: one made by another user, or open to others' writes, is refused and left in place.
TEST(CommandLine, ASnapshotThatIsNotTheUsersOwnAloneIsRefusedAndKept) {
    TempDir runtime, files;
    ::chmod(files.path().c_str(), 0755);  // the test user below must reach the snapshot
    const std::string snap = files.file("snapshot.bin");
    ClipboardSnapshot saved;
    saved.items.push_back({Entry{"UTF8_STRING", Bytes{'s', 'e', 'c', 'r', 'e', 't'}}});
    writeFile(snap, saved.serialize());
    const std::string refusedPrefix = "Error: Failed to read snapshot " + snap + ": ";
    for (const mode_t mode : {0620, 0602, 0666}) {
        ::chmod(snap.c_str(), mode);
        const RunResult r = runKeysmith({"--restore", snap}, std::nullopt, runtime.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  refusedPrefix + "can be written by other users (a clipboard snapshot must be this user's alone)\n")
            << std::oct << mode;
        EXPECT_TRUE(fileExists(snap));
    }
    ::chmod(snap.c_str(), 0644);
    if (::geteuid() != 0) return;  // another user's file needs a second user

    // A snapshot the test user made, restored by this one.
    ASSERT_EQ(::chown(snap.c_str(), 65534, 65534), 0);
    const RunResult theirs = runKeysmith({"--restore", snap}, std::nullopt, runtime.path());
    EXPECT_EQ(theirs.status, 1);
    EXPECT_EQ(theirs.err, refusedPrefix + "belongs to another user (a clipboard snapshot must be this user's own)\n");
    EXPECT_TRUE(fileExists(snap));

    // This user's snapshot, which the test user can read, restored by the test user.
    ASSERT_EQ(::chown(snap.c_str(), 0, 0), 0);
    TempDir theirRuntime;
    constexpr int kCannotRunHere = 77;
    const auto status = tavro::testsupport::runUnprivileged({theirRuntime.path()}, [&] {
        // A build inside a private folder (a clone in a fresh temporary one) is out of its reach.
        if (::access(tavro::testsupport::binPath("keysmith").c_str(), X_OK) != 0) return kCannotRunHere;
        const RunResult r = runKeysmith({"--restore", snap}, std::nullopt, theirRuntime.path());
        return r.status == 1 && r.err == refusedPrefix +
                                             "belongs to another user (a clipboard snapshot must be this user's own)\n"
                   ? 0
                   : 1;
    });
    if (status == kCannotRunHere) GTEST_SKIP() << "the test user cannot reach the build's keysmith";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fileExists(snap));
    EXPECT_EQ(readFile(snap), saved.serialize());
}
