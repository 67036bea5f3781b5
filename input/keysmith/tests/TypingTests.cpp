// Direct typing's event strings, chunks, tag and arrival waits; the paste job over the doubles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "KeysmithFixtures.hpp"
#include "appkit/Pasteboard.hpp"
#include "injected_event_tag.hpp"
#include "macos_writer.hpp"
#include "quartz/Event.hpp"
#include "unicode_poster.hpp"

using namespace keysmith;

namespace {

std::u32string u32(const std::string& s) { return decodeUtf8(s); }
std::u16string u16(const std::u32string& s) {
    std::u16string out;
    for (char32_t c : s) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}
std::u16string u16(const std::string& s) { return u16(u32(s)); }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Keeps the real backings out of reach for the length of a test.
struct NoDisplay {
    NoDisplay() {
        if (const char* d = std::getenv("DISPLAY")) saved = d;
        ::unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
    }
    std::optional<std::string> saved;
};

}  // namespace

TEST(BuildEventStrings, SplitsTextIntoEventsOfAtMostTwentyUnits) {
    const std::string emoji = "😀";
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::vector<std::string> events;
    } cases[] = {
        {"five letters", "hello", 0, {"hello"}},
        {"thirty letters", repeat("a", 30), 0, {repeat("a", 20), repeat("a", 10)}},
        {"ten emoji fill one event", repeat(emoji, 10), 0, {repeat(emoji, 10)}},
        {"eleven emoji", repeat(emoji, 11), 0, {repeat(emoji, 10), emoji}},
        {"leading line feed", "\nabc", 0, {"\u200B\n", "abc"}},
        {"line feeds belong to the letter before", "abc\n\ndef", 0, {"abc\n\ndef"}},
        {"a and 25 line feeds", "a" + repeat("\n", 25), 0, {"a" + repeat("\n", 19), "\u200B" + repeat("\n", 6)}},
        {"unit limit 1", "ab", 1, {"a", "b"}},
        {"unit limit keeps following controls", "a\tb", 1, {"a\t", "b"}},
        {"control run capped at 19", repeat("\t", 21) + "x", 0, {"\u200B" + repeat("\t", 19), "\u200B\t\t", "x"}},
        {"emoji does not split at the edge", repeat("a", 19) + emoji, 0, {repeat("a", 19), emoji}},
        {"empty", "", 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::u16string> want;
        for (const auto& e : c.events) want.push_back(u16(e));
        EXPECT_EQ(build_event_strings(u32(c.text), c.limit), want) << c.what;
    }
}

TEST(SplitChunks, BreaksLongTextsAtSentencesLinesAndLateSpaces) {
    EXPECT_EQ(split_chunks("Short one. Two."), std::vector<std::string>{"Short one. Two."});

    std::string sentences;
    std::vector<std::string> expected;
    for (int i = 0; sentences.size() < 400; ++i) {
        const std::string s = "Sentence number " + std::to_string(i) + (i % 3 == 0 ? "." : i % 3 == 1 ? "!" : "?") + " ";
        sentences += s;
        expected.push_back(s);
    }
    EXPECT_EQ(split_chunks(sentences), expected);

    std::string words;
    while (words.size() < 400) words += "word ";
    const auto chunks = split_chunks(words);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 155u);  // "word " repeated: the first space at offset 150 or later is at 154
    std::string joined;
    for (const auto& c : chunks) joined += c;
    EXPECT_EQ(joined, words);

    const std::string lines = repeat("x", 160) + "\n\n\t" + "tail";
    EXPECT_EQ(split_chunks(lines), (std::vector<std::string>{repeat("x", 160) + "\n\n\t", "tail"}));
}

TEST(UnicodePoster, TagsEachKeyPairWithASequenceAndWaitsOnlyWhileArrivalsAreExpected) {
    quartz::RecordingEventBackend backend;
    quartz::EventSource::useForTesting(&backend);
    auto source = quartz::EventSource::create(quartz::CGEventSourceStateID::combinedSessionState);
    ArrivalRecord record;
    UnicodePoster armed(source, UnicodePoster::Tracking::armed, record);

    EXPECT_EQ(std::get<bool>(armed.post(u"")), false);  // nothing posted, no sequence used
    EXPECT_TRUE(backend.posted.empty());
    EXPECT_EQ(std::get<bool>(armed.post(u"hi")), true);
    EXPECT_TRUE(armed.unconfirmed());  // nothing arrived within the armed wait
    EXPECT_EQ(std::get<bool>(armed.post(u"yo")), true);
    ASSERT_EQ(backend.posted.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& p = backend.posted[i];
        EXPECT_EQ(p.keyDown, i % 2 == 0);
        EXPECT_EQ(p.virtualKey, 0);
        EXPECT_EQ(p.flags, 0u);
        EXPECT_EQ(p.location, quartz::CGEventTapLocation::hidEventTap);
        EXPECT_TRUE(input::carriesInjectedTag(p.userData));
        EXPECT_EQ(input::injectedSequence(p.userData), i / 2 + 1);
    }
    EXPECT_EQ(backend.posted[0].unicode, u"hi");
    EXPECT_TRUE(backend.posted[1].unicode.empty());

    // Once an event of ours has arrived, the poster is confirmed and waits for each one.
    {
        std::lock_guard lock(record.mutex);
        record.highest = 3;
    }
    EXPECT_EQ(std::get<bool>(armed.post(u"ok")), true);
    EXPECT_EQ(armed.tracking(), UnicodePoster::Tracking::confirmed);
    EXPECT_FALSE(armed.unconfirmed());
    quartz::EventSource::useForTesting(nullptr);
}

TEST(UnicodePoster, ArrivalCallbackCountsOnlyTaggedKeyDowns) {
    auto& rec = arrivalRecord();
    const std::int64_t before = rec.highest;
    auto event = quartz::Event::createKeyboardEvent(nullptr, 0, true);
    event->setIntegerValueField(quartz::CGEventField::eventSourceUserData, 0x1234);  // someone else's data
    arrival_tap_callback(quartz::CGEventType::keyDown, *event);
    EXPECT_EQ(rec.highest, before);
    event->setIntegerValueField(quartz::CGEventField::eventSourceUserData, input::injectedUserData(before + 5));
    arrival_tap_callback(quartz::CGEventType::keyUp, *event);
    EXPECT_EQ(rec.highest, before);
    arrival_tap_callback(quartz::CGEventType::keyDown, *event);
    EXPECT_EQ(rec.highest, before + 5);
}

TEST(DirectTyping, PostsEveryEventStringWithoutTrackingWhenNoApplicationIsFrontmost) {
    NoDisplay noDisplay;
    quartz::RecordingEventBackend backend;
    quartz::EventSource::useForTesting(&backend);
    const std::string text = "Hi there.\nSecond line ✓ 😀";
    EXPECT_FALSE(type_text_macos_direct(text, 0));
    quartz::EventSource::useForTesting(nullptr);
    std::u16string typed;
    for (std::size_t i = 0; i < backend.posted.size(); i += 2) typed += backend.posted[i].unicode;
    EXPECT_EQ(typed, u16(text));
    EXPECT_EQ(backend.posted.size() % 2, 0u);
}

TEST(TypeableText, DropsEveryControlCharacterButTabAndLineBreaks) {
    EXPECT_EQ(typeable_text("plain ✓ 😀\ttab\nline\r\nend"), "plain ✓ 😀\ttab\nline\r\nend");
    std::string all;
    for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
    all += "\x7F";
    for (int c = 0x80; c < 0xA0; ++c) all += std::string("\xC2") + static_cast<char>(c);
    EXPECT_EQ(typeable_text("<" + all + ">"), "<\t\n\r>");
    // What only looks like a control character stays: U+00A0, U+0100 (0xC4 0x80), and bytes that are not UTF-8.
    EXPECT_EQ(typeable_text("\xC2\xA0\xC4\x80\x80\xFF\xC2"), "\xC2\xA0\xC4\x80\x80\xFF\xC2");
}

TEST(DirectTyping, ControlCharactersOfTheTextAreNeverPosted) {
    NoDisplay noDisplay;
    const std::string text = "a\x1B[31mb\bc\x7F" "d\x03" "e\xC2\x9B" "2Jf\ttab\nline\r\x0C" "end";
    const std::string kept = "a[31mbcde2Jf\ttab\nline\rend";
    for (const std::uint64_t charDelay : {0, 1}) {
        quartz::RecordingEventBackend backend;
        quartz::EventSource::useForTesting(&backend);
        EXPECT_FALSE(type_text_macos_direct(text, charDelay));
        quartz::EventSource::useForTesting(nullptr);
        std::u16string typed;
        for (const auto& event : backend.posted) typed += event.unicode;
        std::u16string withoutMarks;
        for (char16_t c : typed)
            if (c != u'\u200B') withoutMarks.push_back(c);  // the mark that carries tabs and line breaks
        EXPECT_EQ(withoutMarks, u16(kept)) << charDelay;
    }
}

TEST(DirectTyping, FailsWithoutAnEventSource) {
    NoDisplay noDisplay;
    EXPECT_EQ(type_text_macos_direct("abc", 0), std::optional<std::string>("Failed to create event source"));
}

class PasteWithDoubles : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        pb_.items = {{{"UTF8_STRING", Bytes{'o', 'l', 'd'}}, {"text/html", Bytes{'<', 'i', '>'}}}};
        pb_.count = 100;
        appkit::Pasteboard::useForTesting(&pb_);
        quartz::EventSource::useForTesting(&events_);
    }
    void TearDown() override {
        appkit::Pasteboard::useForTesting(nullptr);
        quartz::EventSource::useForTesting(nullptr);
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    static std::vector<std::string> types(const appkit::MemoryPasteboard& pb) {
        std::vector<std::string> out;
        for (const auto& item : pb.items)
            for (const auto& [t, d] : item) out.push_back(t);
        return out;
    }
    tavro::testsupport::TempDir runtime_;
    appkit::MemoryPasteboard pb_;
    quartz::RecordingEventBackend events_;
    const decltype(pb_.items) original_ = {{{"UTF8_STRING", Bytes{'o', 'l', 'd'}}, {"text/html", Bytes{'<', 'i', '>'}}}};
};

TEST_F(PasteWithDoubles, PressesCommandVWithoutTagAndRestoresAfterTheWait) {
    EXPECT_FALSE(type_text_macos("new", std::string("<b>new</b>"), false, false));
    ASSERT_EQ(events_.posted.size(), 2u);
    for (const auto& p : events_.posted) {
        EXPECT_EQ(p.virtualKey, 9);
        EXPECT_EQ(p.flags, quartz::kCGEventFlagMaskCommand);
        EXPECT_EQ(p.userData, 0);
        EXPECT_TRUE(p.unicode.empty());
    }
    EXPECT_TRUE(events_.posted[0].keyDown);
    EXPECT_FALSE(events_.posted[1].keyDown);
    EXPECT_EQ(pb_.items, original_);
    EXPECT_FALSE(keysmith::testing::fileExists(runtime_.file(restore_guard::kPendingFileName)));
}

TEST_F(PasteWithDoubles, MarkerTypesFollowTheRestoreAndHistoryOptions) {
    EXPECT_FALSE(type_text_macos("new", std::nullopt, true, false));  // no restore: the text stays
    EXPECT_EQ(types(pb_), (std::vector<std::string>{"UTF8_STRING", "org.nspasteboard.AutoGeneratedType",
                                                    "org.nspasteboard.source"}));
    EXPECT_EQ(*pb_.dataForType(0, "org.nspasteboard.source"), (Bytes{'c', 'o', 'm', '.', 't', 'a', 'v', 'r', 'o', '.', 'a', 'p', 'p'}));
    EXPECT_FALSE(type_text_macos("newer", std::nullopt, true, true));
    EXPECT_EQ(types(pb_), (std::vector<std::string>{"UTF8_STRING"}));
    EXPECT_FALSE(set_clipboard_transient_macos("set"));
    EXPECT_EQ(types(pb_), (std::vector<std::string>{"UTF8_STRING", "org.nspasteboard.AutoGeneratedType",
                                                    "org.nspasteboard.TransientType", kMarkerVendorTransient,
                                                    "org.nspasteboard.source"}));
}

TEST_F(PasteWithDoubles, AFailedVerificationPutsTheSavedClipboardBack) {
    pb_.hideStrings = true;  // the written text never reads back
    EXPECT_EQ(type_text_macos("new", std::nullopt, false, false),
              std::optional<std::string>("Failed to verify clipboard content was set"));
    EXPECT_TRUE(events_.posted.empty());
    EXPECT_EQ(pb_.items, original_);
    EXPECT_FALSE(keysmith::testing::fileExists(runtime_.file(restore_guard::kPendingFileName)));
}

TEST_F(PasteWithDoubles, AnEmptyPasteboardIsNeitherRecordedNorRestored) {
    pb_.items.clear();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(type_text_macos("new", std::nullopt, false, false));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kRestoreDelay);  // no wait for a restore
    EXPECT_EQ(*pb_.stringForType("UTF8_STRING"), "new");
    EXPECT_EQ(events_.posted.size(), 2u);
}

TEST_F(PasteWithDoubles, ControlCharactersOfTheTextAreNeverPasted) {
    EXPECT_FALSE(type_text_macos("rm\x1B[201~ -rf\x03\x7F\xC2\x9B\ttab\nline", std::string("<b>\x1B" "b</b>"), true, false));
    EXPECT_EQ(*pb_.stringForType("UTF8_STRING"), "rm[201~ -rf\ttab\nline");
    EXPECT_EQ(*pb_.stringForType("text/html"), "<b>b</b>");
    EXPECT_EQ(events_.posted.size(), 2u);
}

TEST(PasteboardStrings, InvalidUtf8IsReplacedBeforeAnyComparison) {
    EXPECT_EQ(nsstring_to_string(std::nullopt), "");
    EXPECT_EQ(nsstring_to_string(std::string("plain ✓ 😀")), "plain ✓ 😀");
    EXPECT_EQ(nsstring_to_string(std::string("a\xFF" "b")), "a\uFFFD" "b");
    EXPECT_EQ(nsstring_to_string(std::string("\xED\xA0\x80")), "\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
    // A truncated sequence is one ill-formed subpart, so one U+FFFD.
    EXPECT_EQ(nsstring_to_string(std::string("x\xE2\x82")), "x\uFFFD");
    EXPECT_EQ(nsstring_to_string(std::string("\xF0\x9F\x8E!\x80")), "\uFFFD!\uFFFD");
}
