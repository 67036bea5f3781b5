#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tavro/InputFile.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace tavro {
namespace {

using testsupport::TempDir;
using Reason = InputFileError::Reason;

Reason reasonFor(const std::string& path, const InputKind& kind) {
    try {
        (void)readInputFile(path, kind);
    } catch (const InputFileError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        return e.reason();
    }
    ADD_FAILURE() << path << " was read";
    return Reason::readFailed;
}

TEST(InputFile, ReadsARegularFileWhole) {
    TempDir dir;
    const std::string path = dir.file("vocab.json");
    std::string body(300000, 'x');
    body += "end";
    std::ofstream(path, std::ios::binary) << body;
    EXPECT_EQ(readInputFile(path, input_kind::vocabulary), body);
    const std::string empty = dir.file("empty.json");
    std::ofstream(empty, std::ios::binary).flush();
    EXPECT_EQ(readInputFile(empty, input_kind::metadata), "");
}

TEST(InputFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.file("model.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        std::string path;
        Reason reason;
    };
    for (const Case& c : {Case{fifo, Reason::notRegularFile}, Case{dir.path(), Reason::notRegularFile},
                          Case{"/dev/zero", Reason::notRegularFile}, Case{"/dev/null", Reason::notRegularFile},
                          Case{dir.file("missing"), Reason::cannotOpen}}) {
        EXPECT_EQ(reasonFor(c.path, input_kind::model), c.reason) << c.path;
        EXPECT_THROW(checkInputFile(c.path, input_kind::audio), InputFileError) << c.path;
    }
    // A FIFO with no writer would block a plain open for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(InputFile, RefusesAFileOverItsKindsCeilingBeforeReadingIt) {
    TempDir dir;
    const std::string path = dir.file("metadata.json");
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(input_kind::metadata.maxBytes));
        out.put('}');
    }
    EXPECT_EQ(reasonFor(path, input_kind::metadata), Reason::tooLarge);
    // The same file is within a model's ceiling.
    InputFile file = openInputFile(path, input_kind::model);
    EXPECT_GE(file.fd(), 0);
    EXPECT_EQ(file.size(), input_kind::metadata.maxBytes + 1);
}

TEST(InputFile, FollowsASymlinkToARegularFile) {
    TempDir dir;
    const std::string target = dir.file("real.json");
    std::ofstream(target, std::ios::binary) << "{}";
    const std::string link = dir.file("link.json");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(readInputFile(link, input_kind::metadata), "{}");
    const std::string toFifo = dir.file("pipe-link");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), toFifo.c_str()), 0);
    EXPECT_EQ(reasonFor(toFifo, input_kind::metadata), Reason::notRegularFile);
}

// A file a program keeps for itself is taken only when it is the user's own, reached without a link
// and writable by nobody else.
TEST(InputFile, AKindOfTheUsersOwnFilesTakesNoLinkNoOthersFileAndNoFileOthersCanWrite) {
    TempDir dir;
    const std::string own = dir.file("record");
    std::ofstream(own, std::ios::binary) << "mine";
    ::chmod(own.c_str(), 0600);
    EXPECT_EQ(readInputFile(own, input_kind::heldKeyRecord), "mine");
    const std::string link = dir.file("link");
    ASSERT_EQ(::symlink(own.c_str(), link.c_str()), 0);
    EXPECT_EQ(readInputFile(link, input_kind::metadata), "mine") << "other kinds follow links";
    try {
        (void)readInputFile(link, input_kind::heldKeyRecord);
        ADD_FAILURE() << "read through a link";
    } catch (const InputFileError& e) {
        EXPECT_EQ(e.reason(), Reason::cannotOpen);
        EXPECT_EQ(e.errorNumber(), ELOOP);
    }
    for (const mode_t mode : {0620, 0602, 0666}) {
        ::chmod(own.c_str(), mode);
        EXPECT_EQ(reasonFor(own, input_kind::clipboard), Reason::notOwnFile) << std::oct << mode;
    }
    ::chmod(own.c_str(), 0644);
    EXPECT_EQ(readInputFile(own, input_kind::duckMarker), "mine") << "others may read it";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        EXPECT_EQ(reasonFor(own, input_kind::pendingRestore), Reason::notOwnFile);
        EXPECT_EQ(readInputFile(own, input_kind::metadata), "mine");
    }
}

}  // namespace
}  // namespace tavro

// An error passed on names its file once, whichever layer below named it and however deep.
TEST(InputFile, AnErrorAboutAFileNamesItOnce) {
    const std::string path = "/data/talk.wav";
    const struct {
        std::string message, about;
    } cases[] = {
        {"/data/talk.wav: cannot open: No such file or directory",
         "/data/talk.wav: cannot open: No such file or directory"},
        {"The audio data of /data/talk.wav ends after 3 of its 9 frames",
         "The audio data of /data/talk.wav ends after 3 of its 9 frames"},
        {"Audio cannot be read at 0 Hz", "/data/talk.wav: Audio cannot be read at 0 Hz"},
        // Another file of the same name elsewhere is not this one.
        {"/old/talk.wav: cannot open", "/data/talk.wav: /old/talk.wav: cannot open"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::aboutFile(path, c.message), c.about);
        EXPECT_EQ(tavro::aboutFile(path, tavro::aboutFile(path, c.message)), c.about) << "passed on twice";
    }
    try {
        tavro::openInputFile("/nonexistent/talk.wav", tavro::input_kind::audio);
        ADD_FAILURE();
    } catch (const tavro::InputFileError& e) {
        EXPECT_EQ(tavro::aboutFile("/nonexistent/talk.wav", e.what()), e.what());
    }
}
