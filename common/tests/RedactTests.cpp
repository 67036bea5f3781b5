#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavro/LogText.hpp"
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
    EXPECT_EQ(redactCredentialsInText("Invalid HTTPS proxy URL: alice:pa ss@proxy:8080"),
              "Invalid HTTPS proxy URL: proxy:8080");
    EXPECT_EQ(redactCredentialsInText("bad proxy alice:p a s s@proxy:8080, skipped"), "bad proxy proxy:8080, skipped");
    EXPECT_EQ(redactCredentialsInText("proxy ALICE:S3 @proxy.example:1"), "proxy proxy.example:1");
    // A next-page link as the hub sends it, and its address inside a warning.
    EXPECT_EQ(redactCredentialsInText(
                  "<https://hub.example/api/models/o/r/tree/main?cursor=2&access_token=S3CR3T>; rel=\"next\""),
              "<https://hub.example/api/models/o/r/tree/main?cursor=2&access_token=REDACTED>; rel=\"next\"");
    EXPECT_EQ(redactCredentialsInText("repeats https://hub.example/x?Token=S3CR3T; stopping after 2 page(s)."),
              "repeats https://hub.example/x?Token=REDACTED stopping after 2 page(s).");
}

// An "@" inside a path, query or fragment is no credential, and text without an address stays.
TEST(Redact, WhatHoldsNoCredentialStaysAsItIs) {
    for (const char* text :
         {"https://hub.example/org/@scope/file", "https://hub.example/a?who=me@x", "https://hub.example/a#b@c",
          "hub.example/a@b", "https://hub.example/a/b", "", "@", "no address at all", "a/b@c"}) {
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

// What a hub, a proxy or a captive portal answers, quoting the request back: members, headers and
// pages that carry a secret, in the log's form and as they came.
TEST(Redact, AnswersThatQuoteASecretBackLoseIt) {
    for (const auto& [in, out] : testsupport::kAnswerTexts) {
        EXPECT_EQ(redactCredentialsInText(in), out) << in;
        EXPECT_FALSE(showsCredentials(logSafe(in))) << in;
    }
    // Everyday words that also name secrets stay where they name no value.
    for (const char* text :
         {"Token count: 5", "key: the encoder's output", "exit code 2", "Session ended",
          "https://hub.example/x?keyword=a&codec=b&encode=1&pinned=2&otpx=3", "{\"tokens_per_second\": 12.5 } done"}) {
        EXPECT_EQ(redactCredentialsInText(text), text);
    }
}

// A secret split by a line break or an escape is found whole: the log joins what was split.
TEST(Redact, ASecretSplitByALineBreakOrAnEscapeIsFoundWhole) {
    for (const std::string& text :
         {std::string("http://ALICE:S3\nCR3T@proxy.example:3128"), std::string("proxy ALICE:S3\r\nCR3T@proxy.example"),
          std::string("https://hub.example/?token=S3\nCR3T&x=1"), std::string("{\"password\": \"S3\nCR3T\"}"),
          std::string("http://ALICE:S3\x1b[2JCR3T@proxy.example"),
          std::string("http://ALICE:S3\0CR3T@proxy.example", 34),
          std::string("http://ALICE:S3\xE2\x80\xAE"
                      "CR3T@proxy.example"),
          std::string("Authorization: Bearer S3\tCR3T")}) {
        const std::string line = logSafe(text);
        EXPECT_FALSE(showsCredentials(line)) << line;
        EXPECT_EQ(line.find_first_of("\n\r\t\x1b"), std::string::npos) << line;
    }
    EXPECT_EQ(logSafe("http://ALICE:S3\nCR3T@proxy.example:3128 failed"), "http://proxy.example:3128 failed");
}

// A value the program holds as a secret is cut wherever it shows, however it is spelled.
TEST(Redact, ARememberedSecretIsCutInEveryForm) {
    rememberSecret("hf_Q7/x+y\"z");
    for (const char* text :
         {"echo hf_Q7/x+y\"z here", "hf_Q7%2Fx%2By%22z", "{\"t\":\"hf_Q7\\/x+y\\\"z\"}", "Bearer hf_Q7/x+y\"z"}) {
        const std::string out = redactCredentialsInText(text);
        EXPECT_EQ(out.find("Q7"), std::string::npos) << text << " -> " << out;
        EXPECT_NE(out.find("REDACTED"), std::string::npos) << out;
        EXPECT_EQ(logSafe(text).find("Q7"), std::string::npos) << text;
        EXPECT_EQ(redactCredentials(text).find("Q7"), std::string::npos) << text;
    }
    // A value too short to be told from the words around it is not remembered.
    rememberSecret("abc");
    EXPECT_EQ(redactCredentialsInText("abc abcd"), "abc abcd");
    EXPECT_EQ(userInfoOf("http\xEF\xBC\x9A//ALICE%3AS3CR3T\xEF\xBC\xA0proxy.example:3128"), "ALICE:S3CR3T");
    EXPECT_EQ(userInfoOf("https://proxy.example:3128"), std::nullopt);
}

}  // namespace
}  // namespace tavro
