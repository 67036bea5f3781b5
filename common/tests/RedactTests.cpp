#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavro/Redact.hpp"
#include "testsupport/MalformedAddresses.hpp"

namespace tavro {
namespace {

using testsupport::kAddressSettings;
using testsupport::showsCredentials;

TEST(Redact, ASettingLosesItsCredentialsHoweverItIsWritten) {
    for (const auto& s : kAddressSettings) EXPECT_EQ(redactCredentials(s.text), s.redacted) << s.text;
}

// The same settings inside the texts that carry them: a warning, an error, a line with more after it.
TEST(Redact, TextsLoseTheCredentialsOfEveryAddressInThem) {
    for (const auto& s : kAddressSettings) {
        for (const std::string& text :
             {std::string("Invalid HTTPS proxy URL: ") + s.text,
              std::string("Unexpected error: Invalid URL construction: ") + s.text + "/o/r/resolve/main/f.json",
              std::string("retrying (") + s.text + ") after 2 s\nnext line", std::string("https_proxy=") + s.text,
              std::string("\"") + s.text + "\" and user@other.example"}) {
            const std::string out = redactCredentialsInText(text);
            EXPECT_FALSE(showsCredentials(out)) << text << "\n -> " << out;
        }
    }
    EXPECT_EQ(redactCredentialsInText("Invalid HTTP proxy URL: http://ALICE:S3 CR3T@proxy.example:3128 (skipped)"),
              "Invalid HTTP proxy URL: http://proxy.example:3128 (skipped)");
    EXPECT_EQ(redactCredentialsInText("via https://me:pw@hub.example/x and ALICE:S3CR3T@proxy.example:1, done"),
              "via https://hub.example/x and proxy.example:1, done");
    EXPECT_EQ(redactCredentialsInText("https_proxy=ALICE:S3CR3T@proxy.example:1"), "https_proxy=proxy.example:1");
    // A password with spaces and no scheme, back to the first "user:pa" word after a label.
    EXPECT_EQ(redactCredentialsInText("Invalid HTTPS proxy URL: alice:pa ss@proxy:8080"), "Invalid HTTPS proxy URL: proxy:8080");
    EXPECT_EQ(redactCredentialsInText("bad proxy alice:p a s s@proxy:8080, skipped"), "bad proxy proxy:8080, skipped");
    EXPECT_EQ(redactCredentialsInText("proxy ALICE:S3 @proxy.example:1"), "proxy proxy.example:1");
    // A next-page link as the hub sends it, and its address inside a warning.
    EXPECT_EQ(redactCredentialsInText("<https://hub.example/api/models/o/r/tree/main?cursor=2&access_token=S3CR3T>; rel=\"next\""),
              "<https://hub.example/api/models/o/r/tree/main?cursor=2&access_token=REDACTED>; rel=\"next\"");
    EXPECT_EQ(redactCredentialsInText("repeats https://hub.example/x?Token=S3CR3T; stopping after 2 page(s)."),
              "repeats https://hub.example/x?Token=REDACTED stopping after 2 page(s).");
}

// An "@" inside a path, query or fragment is no credential, and text without an address stays.
TEST(Redact, WhatHoldsNoCredentialStaysAsItIs) {
    for (const char* text : {"https://hub.example/org/@scope/file", "https://hub.example/a?who=me@x",
                             "https://hub.example/a#b@c", "hub.example/a@b", "https://hub.example/a/b", "", "@",
                             "no address at all", "a/b@c"}) {
        EXPECT_EQ(redactCredentials(text), text);
        EXPECT_EQ(redactCredentialsInText(text), text);
    }
    EXPECT_EQ(redactCredentialsInText("12:30 @ noon"), "12:30 @ noon");
    // Parameters whose names say nothing of a secret keep their values.
    for (const char* text : {"https://hub.example/api/models/a/b/tree/main?cursor=abc&expand=1#top",
                             "https://hub.example/x?author=me&keyword=k&monkey=1&design=2&passage=3&sidebar=x",
                             "what? #1 ok=yes", "https://hub.example/x?=1&&token"}) {
        EXPECT_EQ(redactCredentials(text), text);
        EXPECT_EQ(redactCredentialsInText(text), text);
    }
    EXPECT_EQ(redactCredentialsInText("Listing https://hub.example/api/models/a/b/tree/main failed: 404"),
              "Listing https://hub.example/api/models/a/b/tree/main failed: 404");
}

}  // namespace
}  // namespace tavro
