#include <gtest/gtest.h>

#include <utility>

#include "foundation/URL.hpp"

using platform::foundation::redactCredentials;
using platform::foundation::URL;

TEST(URL, ParsesAbsoluteAndRelativeReferencesAndRefusesBadText) {
    struct Case {
        const char* text;
        bool ok;
        const char* scheme;
        const char* host;
        int port;  // -1: none
        const char* path;
    };
    const Case cases[] = {
        {"https://hub.example/owner/name/resolve/main/a/b.json", true, "https", "hub.example", -1,
         "/owner/name/resolve/main/a/b.json"},
        {"http://127.0.0.1:8080/api?x=1", true, "http", "127.0.0.1", 8080, "/api"},
        {"HTTP://Proxy.Local:3128", true, "http", "proxy.local", 3128, ""},
        {"http://user:secret@proxy:8080/", true, "http", "proxy", 8080, "/"},
        {"/owner/name/resolve/main/x", true, "", nullptr, -1, "/owner/name/resolve/main/x"},
        {"http://[::1]:9/x", true, "http", "[::1]", 9, "/x"},
        {"https://hub.example/a b", false, "", nullptr, -1, ""},
        {"https://hub.example/a%zz", false, "", nullptr, -1, ""},
        {"https://hub.example/{x}", false, "", nullptr, -1, ""},
        {"http://host:99999/", false, "", nullptr, -1, ""},
        {"http://host:12ab/", false, "", nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::parse(c.text);
        ASSERT_EQ(url.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url->scheme(), c.scheme);
        if (c.host) {
            ASSERT_TRUE(url->host());
            EXPECT_EQ(*url->host(), c.host);
        } else {
            EXPECT_FALSE(url->host());
        }
        EXPECT_EQ(url->port().value_or(-1), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(URL, OriginsFillInImpliedPortsAndRedactionDropsCredentials) {
    EXPECT_TRUE(URL::parse("https://hub.example/a")->sameOrigin(*URL::parse("https://HUB.example:443/b")));
    EXPECT_FALSE(URL::parse("https://hub.example/a")->sameOrigin(*URL::parse("http://hub.example/a")));
    EXPECT_FALSE(URL::parse("http://127.0.0.1:1/a")->sameOrigin(*URL::parse("http://127.0.0.1:2/a")));
    EXPECT_FALSE(URL::parse("/relative")->sameOrigin(*URL::parse("/relative")));
    EXPECT_EQ(URL::parse("http://user:secret@proxy:8080/x")->redactedString(), "http://proxy:8080/x");
    EXPECT_EQ(redactCredentials("http://u:p/a?b#c@d@proxy:1/x"), "http://proxy:1/x");
    EXPECT_EQ(redactCredentials("u:p%40w@proxy:1"), "proxy:1");
    EXPECT_EQ(redactCredentials("https://hub.example/a/b"), "https://hub.example/a/b");
}

// Credentials go however they are written; hosts, ports, paths and text around an address stay.
TEST(URL, RedactionFindsTheCredentialsAsTheAddressHoldsThem) {
    const std::pair<const char*, const char*> rows[] = {
        {"user:pa//ss@proxy.local:3128", "proxy.local:3128"},
        {"http://user:pa//ss@proxy.local:3128", "http://proxy.local:3128"},
        {"https://me:tok//en@hub.example/api/models/a/b", "https://hub.example/api/models/a/b"},
        {"//me:pw@hub.example/x", "//hub.example/x"},
        {"me:p@ss@[::1]:8080/x", "[::1]:8080/x"},
        {"https://only-user@hub.example", "https://hub.example"},
        {"socks5h://u:a/b?c#d@proxy:1080", "socks5h://proxy:1080"},
        {"user:s3cret@proxy", "proxy"},
        // An "@" in a path or a query is no credential.
        {"https://hub.example/org/@scope/file", "https://hub.example/org/@scope/file"},
        {"https://hub.example/a?who=me@x", "https://hub.example/a?who=me@x"},
        {"https://hub.example/a/b", "https://hub.example/a/b"},
        {"", ""},
        {"@", "@"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(redactCredentials(in), out) << in;
    EXPECT_EQ(platform::foundation::redactCredentialsInText(
                  "Invalid URL construction: https://me:pa//ss@hub.example/x/resolve/main/a (retrying user:pw@proxy:1)"),
              "Invalid URL construction: https://hub.example/x/resolve/main/a (retrying proxy:1)");
}

TEST(URL, PercentEncodingKeepsSlashesAndEscapesTheRest) {
    EXPECT_EQ(platform::foundation::percentEncodePath("a dir/file #1%.bin"), "a%20dir/file%20%231%25.bin");
    EXPECT_EQ(platform::foundation::percentEncodePath("Encoder.mlmodelc/weights/weight.bin"),
              "Encoder.mlmodelc/weights/weight.bin");
}
