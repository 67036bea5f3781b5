#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tavro/LogText.hpp"
#include "tavro/Quoted.hpp"
#include "tavro/StdoutWriter.hpp"
#include "testsupport/FdCapture.hpp"

namespace tavro {
namespace {

using testsupport::outputOf;

// Controls, line breaks and escape sequences of every kind become visible; readable text, and
// what was escaped before, stays as it is.
TEST(LogText, ControlsLineBreaksAndEscapeSequencesBecomeVisible) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"plain text 123 !\"#$%&'()*+,-./:;<=>?@[]^_`{|}~", "plain text 123 !\"#$%&'()*+,-./:;<=>?@[]^_`{|}~"},
        {"f\xC3\xBCr Gr\xC3\xB6\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4",
         "f\xC3\xBCr Gr\xC3\xB6\xC3\x9F"
         "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4"},
        {"a\nModel ready", "a\\nModel ready"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {"\x1b]0;pwned\x07", "\\u{1b}]0;pwned\\u{7}"},
        {"\x1b[2J\x1b[H", "\\u{1b}[2J\\u{1b}[H"},
        {std::string("nul\0here", 8), "nul\\u{0}here"},
        {"del\x7f", "del\\u{7f}"},
        {"csi\xC2\x9B"
         "31m nel\xC2\x85",
         "csi\\u{9b}31m nel\\u{85}"},                                // C1 controls
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u{2028}ps\\u{2029}"},  // line and paragraph separators
        // Format characters: bidirectional overrides, embeddings, isolates and marks, and the
        // invisible ones (a soft hyphen, zero widths, a byte order mark, tags).
        {"a\xE2\x80\xAEgpj.exe", "a\\u{202e}gpj.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u{200e}\\u{200f}\\u{61c}"},
        {"so\xC2\xAD"
         "ft\xE2\x80\x8Bzw\xEF\xBB\xBF\xF3\xA0\x80\x81",
         "so\\u{ad}ft\\u{200b}zw\\u{feff}\\u{e0001}"},
        {"\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA",
         "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA"},  // right-to-left letters stay
        {"bad\xFF\x9B", "bad\\x{ff}\\x{9b}"},                                           // bytes of no character
        {"cut\xE2\x80", "cut\\x{e2}\\x{80}"},                                           // a sequence cut short
        {"kept\xEF\xBF\xBD", "kept\xEF\xBF\xBD"},                                       // U+FFFD itself is text
        {"C:\\dir \\n \\u{1b}", "C:\\dir \\n \\u{1b}"},                                 // backslashes are not escaped
        {"", ""},
    };
    for (const auto& [in, out] : rows) {
        EXPECT_EQ(escapedForLog(in), out) << in;
        std::string joined;
        forEachEscapedPiece(in, [&](std::string_view piece) { joined.append(piece); });
        EXPECT_EQ(joined, out) << in;
        EXPECT_EQ(escapedForLog(out), out) << "escaped twice: " << out;
    }
    const std::string quoted = quotedLiteral("say \"hi\"\n\x1b[2J");
    EXPECT_EQ(quoted, "\"say \\\"hi\\\"\\n\\u{1b}[2J\"");
    EXPECT_EQ(escapedForLog(quoted), quoted);
}

// The one stderr writer: one line per call whatever the message holds, escaped and without the
// credentials of any address in it; the program's prefix as it is.
TEST(LogText, EveryDiagnosticLineIsOneLogSafeLine) {
    const std::string message =
        "listing https://ALICE:S3CR3T@hub.example/api?access_token=S3CR3T failed for \x1b[2Jx\nModel ready\r";
    const std::string line = stderrLine("[prog] ", message);
    EXPECT_EQ(line,
              "[prog] listing https://hub.example/api?access_token=REDACTED failed for \\u{1b}[2Jx\\nModel ready\\r\n");
    EXPECT_EQ(outputOf(STDERR_FILENO, [&] { EXPECT_TRUE(writeStderrLine("[prog] ", message)); }), line);
    EXPECT_EQ(logSafe("a password in http://ALICE:S3\nCR3T@hub.example"), "a password in http://hub.example");
}

// A parser's failure quotes the arguments: they come out escaped on one line, the parser's own hint
// on the next.
TEST(LogText, AParserFailureQuotesTheArgumentsOnOneLine) {
    const std::string what = "The following argument was not expected: x\nModel ready\x1b[2J";
    const std::string printed = what + "\nRun with --help for more information.\n";
    EXPECT_EQ(outputOf(STDERR_FILENO, [&] { writeParserFailure(printed, what); }),
              "The following argument was not expected: x\\nModel ready\\u{1b}[2J\n"
              "Run with --help for more information.\n");
}

}  // namespace
}  // namespace tavro
