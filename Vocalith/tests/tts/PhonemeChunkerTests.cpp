#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tts/textfront/PhonemeChunker.hpp"

using vocalith::PhonemeChunker;
using Chunks = std::vector<std::string>;

TEST(PhonemeChunker, CutsAfterTheLastBreakInsideEachWindow) {
    struct Case {
        std::string text;
        int maxLength;
        Chunks expected;
    };
    for (const auto& c : std::vector<Case>{
             {"h\u0259lo\u028A w\u025C\u02D0ld \u00F0\u026As \u026Az", 10, {"h\u0259lo\u028A", "w\u025C\u02D0ld \u00F0\u026As", "\u026Az"}},
             {"  abcde  ", 9, {"abcde"}},  // exactly maxLength: one trimmed chunk
             {"         ", 3, {}},
             {"", 3, {}},
             {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // no break: hard cuts
             {"a,bcdef", 3, {"a,", "bcd", "ef"}},
             {",abcdef", 3, {",ab", "cde", "f"}},          // a window's first character is never a cut
             {"ab\u2014cd\u2026ef", 4, {"ab\u2014", "cd\u2026", "ef"}},
             {"ab-cd-ef", 4, {"ab-c", "d-ef"}},            // a hyphen is no boundary
             {"  ab   cd   ef  ", 4, {"ab", "cd", "ef"}},
             {"ab.cd ef", 6, {"ab.cd", "ef"}},             // the rightmost candidate wins
             {"ab\ncd\tef", 3, {"ab", "cd", "ef"}},
             {"e\u0301e\u0301e\u0301e\u0301", 2, {"e\u0301e\u0301", "e\u0301e\u0301"}},  // user-perceived characters
         }) {
        EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength), c.expected) << c.text << " / " << c.maxLength;
    }
}

TEST(PhonemeChunker, CustomBoundariesAndLimits) {
    EXPECT_EQ(PhonemeChunker::chunk("ab|cdef", 4, {"|"}), (Chunks{"ab|", "cdef"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab,cdef", 4, {"|"}), (Chunks{"ab,c", "def"}));
    EXPECT_EQ(PhonemeChunker::chunk("abc", 1), (Chunks{"a", "b", "c"}));
    EXPECT_EQ(PhonemeChunker::defaultBoundaryPunctuation().size(), 8u);
    EXPECT_THROW(PhonemeChunker::chunk("abc", 0), std::invalid_argument);
}

TEST(PhonemeChunker, ChunksStayWithinTheLimit) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += (i % 7 == 0 ? " " : i % 11 == 0 ? "," : "\u0259");
    for (int limit : {1, 5, 13, 240}) {
        std::size_t total = 0;
        for (const auto& piece : PhonemeChunker::chunk(text, limit)) {
            EXPECT_FALSE(piece.empty());
            EXPECT_NE(piece.front(), ' ');
            EXPECT_NE(piece.back(), ' ');
            std::size_t characters = 0;
            for (unsigned char ch : piece) characters += (ch & 0xC0) != 0x80;
            EXPECT_LE(characters, static_cast<std::size_t>(limit));
            for (unsigned char ch : piece) total += (ch & 0xC0) != 0x80 && ch != ' ';
        }
        std::size_t expected = 0;
        for (unsigned char ch : text) expected += (ch & 0xC0) != 0x80 && ch != ' ';
        EXPECT_EQ(total, expected) << limit;  // nothing but spaces is dropped
    }
}
