// The snapshot and pending-restore files, and the crash guard's decisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "KeysmithFixtures.hpp"
#include "clipboard_snapshot.hpp"
#include "restore_guard.hpp"

using namespace keysmith;
using keysmith::testing::fileExists;
using keysmith::testing::fileMode;
using keysmith::testing::readFile;
using keysmith::testing::writeFile;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes le32(std::uint32_t v) {
    Bytes b;
    appendU32(b, v);
    return b;
}
Bytes le64(std::uint64_t v) {
    Bytes b;
    appendU64(b, v);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kHeader = cat({bytesOf("TACB"), Bytes{1}});

ClipboardSnapshot sample() {
    ClipboardSnapshot s;
    s.items.push_back({Entry{"UTF8_STRING", bytesOf("hello"), 0}, Entry{"text/html", bytesOf("<b>hello</b>"), 0}});
    s.items.push_back({});
    s.items.push_back({Entry{"image/png", Bytes{0, 1, 2, 0, 255}, 0xDEADBEEF}, Entry{"empty", {}, 0}});
    return s;
}

// The bytes as a file open for reading, as a snapshot or pending-restore file is read in place.
std::shared_ptr<tavro::SpoolFile> asFile(const Bytes& b) {
    char path[] = "/tmp/keysmith-format-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    ::unlink(path);
    EXPECT_EQ(::write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    return tavro::SpoolFile::adopt(fd);
}

// The decoder's answer, the same whether the bytes are in memory or read from a file.
std::string errorOf(const Bytes& b) {
    auto r = ClipboardSnapshot::deserialize(b);
    const std::string inMemory = std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "decoded";
    auto f = ClipboardSnapshot::deserialize(asFile(b), 0, b.size());
    const std::string inFile = std::holds_alternative<std::string>(f) ? std::get<std::string>(f) : "decoded";
    EXPECT_EQ(inFile, inMemory);
    if (std::holds_alternative<ClipboardSnapshot>(r) && std::holds_alternative<ClipboardSnapshot>(f)) {
        EXPECT_EQ(std::get<ClipboardSnapshot>(f), std::get<ClipboardSnapshot>(r));
    }
    return inMemory;
}

}  // namespace

TEST(ClipboardSnapshotFile, EncodesTheDocumentedLayout) {
    EXPECT_EQ(ClipboardSnapshot{}.serialize(), cat({kHeader, le32(0)}));
    ClipboardSnapshot html;
    html.items.push_back({Entry{"public.html", Bytes{'a', 'b', 'c'}, 0}});
    const Bytes encoded = html.serialize();
    EXPECT_EQ(encoded.size(), 43u);
    EXPECT_EQ(encoded,
              cat({kHeader, le32(1), le32(1), le32(11), bytesOf("public.html"), le32(0), le64(3), bytesOf("abc")}));
}

TEST(ClipboardSnapshotFile, RoundTripsItemsEmptyItemsReservedWordsAndBinaryData) {
    const ClipboardSnapshot s = sample();
    auto back = ClipboardSnapshot::deserialize(s.serialize());
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(back));
    EXPECT_EQ(std::get<ClipboardSnapshot>(back), s);
    EXPECT_TRUE(s.hasContent());
    EXPECT_FALSE((ClipboardSnapshot{{{}, {}}}).hasContent());
    // Trailing bytes after the last item are ignored.
    Bytes trailing = s.serialize();
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    EXPECT_EQ(std::get<ClipboardSnapshot>(ClipboardSnapshot::deserialize(trailing)), s);
}

TEST(ClipboardSnapshotFile, RejectsDamagedFilesWithItsMessages) {
    const Bytes good = sample().serialize();
    const Bytes entryPrefix = cat({kHeader, le32(1), le32(1)});
    struct Case {
        const char* what;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "snapshot truncated"},
        {"four bytes", bytesOf("TACB"), "snapshot truncated"},
        {"header without item count", kHeader, "snapshot truncated"},
        {"version 2", cat({bytesOf("TACB"), Bytes{2}, le32(0)}), "not a clipboard snapshot"},
        {"other magic", cat({bytesOf("TAPR"), Bytes{1}, le32(0)}), "not a clipboard snapshot"},
        {"huge item count, nothing behind", cat({kHeader, le32(4'000'000'000u)}), "snapshot truncated"},
        {"huge entry count, nothing behind", cat({kHeader, le32(1), le32(4'000'000'000u)}), "snapshot truncated"},
        {"name not UTF-8", cat({entryPrefix, le32(2), Bytes{0xFF, 0xFE}, le32(0), le64(0)}),
         "flavor name is not valid UTF-8"},
        {"name overlong encoding", cat({entryPrefix, le32(2), Bytes{0xC0, 0xAF}, le32(0), le64(0)}),
         "flavor name is not valid UTF-8"},
        {"name longer than file", cat({entryPrefix, le32(100), bytesOf("abc")}), "snapshot truncated"},
        {"missing reserved word", cat({entryPrefix, le32(1), bytesOf("a"), Bytes{0, 0}}), "snapshot truncated"},
        {"data longer than file", cat({entryPrefix, le32(1), bytesOf("a"), le32(0), le64(1000), bytesOf("xy")}),
         "snapshot truncated"},
        {"data length overflows",
         cat({entryPrefix, le32(1), bytesOf("a"), le32(0), le64(~std::uint64_t{0}), bytesOf("xy")}),
         "snapshot length overflow"},
        {"cut in the last entry", Bytes(good.begin(), good.end() - 1), "snapshot truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes), c.message) << c.what;
}

// Read from a file, a value above the in-memory size stays where it lies in that file (small ones
// are read); written out again, the file comes back byte for byte, as does a pending record.
TEST(ClipboardSnapshotFile, ALargeValueReadFromAFileStaysThereAndIsWrittenOutWhole) {
    ClipboardSnapshot s = sample();
    Bytes large(static_cast<std::size_t>(kInMemoryValueBytes) + 3);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
    s.items[2].push_back(Entry{"image/tiff", large, 7});
    const Bytes encoded = s.serialize();
    auto file = asFile(cat({bytesOf("lead"), encoded}));
    auto read = ClipboardSnapshot::deserialize(file, 4, encoded.size());
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(read));
    const ClipboardSnapshot& back = std::get<ClipboardSnapshot>(read);
    const Entry& tiff = back.items[2].back();
    EXPECT_TRUE(tiff.data.empty());
    ASSERT_TRUE(tiff.file);
    EXPECT_EQ(tiff.file->size, large.size());
    EXPECT_EQ(tiff.size(), large.size());
    EXPECT_FALSE(back.items[0][0].file) << "a small value is read into memory";
    EXPECT_EQ(back.items[0][0].data, bytesOf("hello"));
    EXPECT_EQ(back.serialize(), encoded);

    const PendingRestore record{"pasted words", 42, back};
    const Bytes recordBytes = restore_guard::encode(record);
    auto decoded = restore_guard::decodeFile(asFile(recordBytes), recordBytes.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, "pasted words");
    EXPECT_EQ(decoded->changeCount, 42);
    EXPECT_EQ(decoded->snapshot.serialize(), encoded);
    auto inMemory = restore_guard::decode(recordBytes);
    ASSERT_TRUE(inMemory);
    EXPECT_EQ(inMemory->snapshot.serialize(), encoded);
    // A record cut anywhere, or with a text past its file, is no record.
    for (const std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{40}, recordBytes.size() - 1})
        EXPECT_FALSE(restore_guard::decodeFile(asFile(recordBytes), cut)) << cut;
    Bytes longText = recordBytes;
    for (int i = 0; i < 8; ++i) longText[13 + i] = 0xFF;
    EXPECT_FALSE(restore_guard::decodeFile(asFile(longText), longText.size()));
}

// Many values of a few MiB each: once those read come to the budget, the rest stay in the file.
TEST(ClipboardSnapshotFile, ValuesReadFromAFileStayWithinTheMemoryBudgetInAll) {
    ClipboardSnapshot s;
    s.items.emplace_back();
    for (int i = 0; i < 10; ++i)
        s.items[0].push_back(Entry{"image/x-" + std::to_string(i),
                                   Bytes(static_cast<std::size_t>(kInMemoryValueBytes), static_cast<std::uint8_t>(i))});
    const Bytes encoded = s.serialize();
    auto read = ClipboardSnapshot::deserialize(asFile(encoded), 0, encoded.size());
    ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot>(read));
    const auto& entries = std::get<ClipboardSnapshot>(read).items.at(0);
    std::uint64_t inMemory = 0;
    for (const Entry& e : entries) inMemory += e.data.size();
    EXPECT_EQ(inMemory, 4 * kInMemoryValueBytes);
    EXPECT_TRUE(entries[4].file && entries[9].file);
    EXPECT_EQ(std::get<ClipboardSnapshot>(read).serialize(), encoded);
}

TEST(ClipboardSnapshotFile, EveryTruncationOfAValidFileIsRejected) {
    const Bytes good = sample().serialize();
    for (std::size_t n = 0; n < good.size(); ++n)
        EXPECT_EQ(errorOf(Bytes(good.begin(), good.begin() + static_cast<long>(n))), "snapshot truncated") << n;
}

TEST(PendingRestoreRecord, RoundTripsAndRejectsDamage) {
    const PendingRestore record{"pasted text ✓", -42, sample()};
    const Bytes good = restore_guard::encode(record);
    ASSERT_EQ(good.size(), 21 + std::string("pasted text ✓").size() + sample().serialize().size());
    auto back = restore_guard::decode(good);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, record.text);
    EXPECT_EQ(back->changeCount, -42);  // read as stored
    EXPECT_EQ(back->snapshot, record.snapshot);

    const Bytes snap = ClipboardSnapshot{}.serialize();
    const Bytes head = cat({bytesOf("TAPR"), Bytes{1}, le64(7)});
    struct Case {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"four bytes", bytesOf("TAPR")},
        {"other magic", cat({bytesOf("TACB"), Bytes{1}, le64(7), le64(0), snap})},
        {"version 2", cat({bytesOf("TAPR"), Bytes{2}, le64(7), le64(0), snap})},
        {"header cut", cat({head, Bytes{0, 0, 0}})},
        {"text longer than file", cat({head, le64(100), bytesOf("abc")})},
        {"text length overflows", cat({head, le64(~std::uint64_t{0}), bytesOf("abc")})},
        {"text not UTF-8", cat({head, le64(2), Bytes{0xFF, 0xFE}, snap})},
        {"no snapshot", cat({head, le64(3), bytesOf("abc")})},
        {"snapshot truncated", Bytes(good.begin(), good.end() - 1)},
    };
    for (const auto& c : bad) EXPECT_FALSE(restore_guard::decode(c.bytes)) << c.what;
}

TEST(RestoreGuard, DecideRestoresUnlessAnotherWriterChangedThePasteboard) {
    const PasteboardStamp expected{10, std::string("pasted")};
    struct Case {
        std::optional<PasteboardStamp> current;
        bool changed;
    } cases[] = {
        {std::nullopt, false},
        {PasteboardStamp{10, std::nullopt}, false},
        {PasteboardStamp{10, std::string("other")}, false},
        {PasteboardStamp{11, std::nullopt}, true},
        {PasteboardStamp{11, std::string("pasted")}, false},
        {PasteboardStamp{11, std::string("other")}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(restore_guard::decide(expected, cases[i].current), cases[i].changed) << i;
}

class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ =
            std::getenv("XDG_RUNTIME_DIR") ? std::optional<std::string>(std::getenv("XDG_RUNTIME_DIR")) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        path_ = dir_.file(restore_guard::kPendingFileName);
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    tavro::testsupport::TempDir dir_;
    std::optional<std::string> saved_;
    std::string path_;
};

TEST_F(PendingFileTest, RecordIsPrivateAndOnlyItsOwnPasteClearsIt) {
    restore_guard::write_pending(77, "pasted", sample());
    ASSERT_TRUE(fileExists(path_));
    EXPECT_EQ(fileMode(path_), 0600u);
    EXPECT_FALSE(fileExists(dir_.file("tavro-keysmith-pending-restore." + std::to_string(::getpid()) + ".tmp")));
    auto record = restore_guard::decode(readFile(path_));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->changeCount, 77);
    EXPECT_EQ(record->snapshot, sample());

    restore_guard::clear_pending(78);
    EXPECT_TRUE(fileExists(path_));
    restore_guard::clear_pending(77);
    EXPECT_FALSE(fileExists(path_));
}

TEST_F(PendingFileTest, ConcealedItemsAreNeverWritten) {
    ClipboardSnapshot s = sample();
    s.items.push_back({Entry{"UTF8_STRING", bytesOf("hunter2"), 0}, Entry{"org.nspasteboard.ConcealedType", {}, 0}});
    s.items.push_back(
        {Entry{"UTF8_STRING", bytesOf("s3cret"), 0}, Entry{"x-kde-passwordManagerHint", bytesOf("secret"), 0}});
    restore_guard::write_pending(5, "pasted", s);
    auto record = restore_guard::decode(readFile(path_));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->snapshot, sample());

    ::unlink(path_.c_str());
    ClipboardSnapshot onlySecret;
    onlySecret.items.push_back(
        {Entry{"UTF8_STRING", bytesOf("hunter2"), 0}, Entry{"org.nspasteboard.ConcealedType", {}, 0}});
    restore_guard::write_pending(6, "pasted", onlySecret);
    EXPECT_FALSE(fileExists(path_));
}

TEST_F(PendingFileTest, ResolveUsesTheRecordOnlyWhileThePasteboardShowsItsPaste) {
    ClipboardSnapshot fresh;
    fresh.items.push_back({Entry{"UTF8_STRING", bytesOf("stale pasted text"), 0}});
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::string("pasted")}), fresh);  // no file

    restore_guard::write_pending(9, "pasted", sample());
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::string("pasted")}), sample());
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{10, std::string("pasted")}), fresh);
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::string("other")}), fresh);
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::nullopt}), fresh);
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, std::nullopt), fresh);
    EXPECT_TRUE(fileExists(path_));  // left in place in every case

    // A record whose embedded snapshot is cut short is not used.
    Bytes damaged = readFile(path_);
    damaged.pop_back();
    writeFile(path_, damaged);
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::string("pasted")}), fresh);
}

TEST_F(PendingFileTest, ALinkInPlaceOfTheRecordIsNotFollowed) {
    const std::string target = dir_.file("elsewhere.bin");
    writeFile(target, restore_guard::encode(PendingRestore{"pasted", 9, sample()}));
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    ClipboardSnapshot fresh;
    fresh.items.push_back({Entry{"UTF8_STRING", bytesOf("x"), 0}});
    EXPECT_EQ(restore_guard::resolve_snapshot(fresh, PasteboardStamp{9, std::string("pasted")}), fresh);
    restore_guard::clear_pending(9);
    EXPECT_TRUE(fileExists(target));
}

TEST_F(PendingFileTest, WithoutARuntimeFolderAPrivateFolderUnderTheTemporaryFolderIsUsed) {
    ::unsetenv("XDG_RUNTIME_DIR");
    tavro::testsupport::TempDir tmp;
    const char* oldTmp = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmp = oldTmp ? std::optional<std::string>(oldTmp) : std::nullopt;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const std::string folder = tmp.file("tavro-keysmith-" + std::to_string(::getuid()));
    auto dir = restore_guard::pendingDirectory();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, folder);
    EXPECT_EQ(fileMode(folder), 0700u);

    // A folder of that name that is a link is not ours to use.
    ::rmdir(folder.c_str());
    const std::string other = tmp.file("other");
    ::mkdir(other.c_str(), 0700);
    ASSERT_EQ(::symlink(other.c_str(), folder.c_str()), 0);
    EXPECT_FALSE(restore_guard::pendingDirectory());
    restore_guard::write_pending(1, "x", sample());
    EXPECT_FALSE(fileExists(other + "/" + restore_guard::kPendingFileName));
    ::unlink(folder.c_str());
    if (savedTmp) ::setenv("TMPDIR", savedTmp->c_str(), 1);
    else ::unsetenv("TMPDIR");
}
