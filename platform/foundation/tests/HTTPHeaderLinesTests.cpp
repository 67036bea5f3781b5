// The lines of a header block as any server may send them.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "foundation/HTTPHeaderLines.hpp"

namespace {

using platform::foundation::HeaderLine;
using platform::foundation::parseContentLength;
using platform::foundation::readHeaderLine;

TEST(HTTPHeaderLines, StatusFieldAndEndLinesAreToldApart) {
    struct Case {
        std::string line;
        HeaderLine::Kind kind;
        int status;
        std::string name, value;
    };
    const Case cases[] = {
        {"HTTP/1.1 206 Partial Content\r\n", HeaderLine::Kind::status, 206, "", ""},
        {"HTTP/2 200\r\n", HeaderLine::Kind::status, 200, "", ""},
        {"HTTP/2 200 \r\n", HeaderLine::Kind::status, 200, "", ""},
        // No three-digit code of 100 to 999: a status line without a status.
        {"HTTP/1.1 99999999999999999999 Huge\r\n", HeaderLine::Kind::status, 0, "", ""},
        {"HTTP/1.1 2000 x\r\n", HeaderLine::Kind::status, 0, "", ""},
        {"HTTP/1.1 042 x\r\n", HeaderLine::Kind::status, 0, "", ""},
        {"HTTP/1.1 -200 x\r\n", HeaderLine::Kind::status, 0, "", ""},
        {"HTTP/1.1\r\n", HeaderLine::Kind::status, 0, "", ""},
        {"Content-Range:  bytes 0-9/10 \r\n", HeaderLine::Kind::field, 0, "Content-Range", "bytes 0-9/10"},
        {"ETag:\"a:b\"", HeaderLine::Kind::field, 0, "ETag", "\"a:b\""},
        {" X-Odd :\r\n", HeaderLine::Kind::field, 0, "X-Odd", ""},
        {"no colon here\r\n", HeaderLine::Kind::other, 0, "", ""},
        {"\r\n", HeaderLine::Kind::end, 0, "", ""},
        {"", HeaderLine::Kind::end, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const HeaderLine got = readHeaderLine(c.line);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.value, c.value);
    }
}

TEST(HTTPHeaderLines, AContentLengthIsDigitsThatFit) {
    EXPECT_EQ(parseContentLength(std::string(" 1024 ")), 1024);
    EXPECT_EQ(parseContentLength(std::string("0")), 0);
    EXPECT_EQ(parseContentLength(std::string("9223372036854775807")), std::numeric_limits<std::int64_t>::max());
    for (const char* bad : {"", " ", "9223372036854775808", "99999999999999999999999", "-1", "+1", "1e3", "12 34", "0x10"})
        EXPECT_EQ(parseContentLength(std::string(bad)), std::nullopt) << bad;
    EXPECT_EQ(parseContentLength(std::nullopt), std::nullopt);
}

}  // namespace
