#include <gtest/gtest.h>

#include <ctime>

#include "HubTestSupport.hpp"
#include "models/DownloadError.hpp"
#include "models/HFClient.hpp"

namespace f = platform::foundation;
using vocalith::DownloadError;
using vocalith::HFClient;

namespace {
f::URLResponse withHeader(const std::string& name, const std::string& value, int status = 200) {
    f::URLResponse r;
    r.isHTTP = true;
    r.statusCode = status;
    r.headers.set(name, value);
    return r;
}
std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(HFClient, TokenComesFromTheFirstPresentVariableAndOnlyGoesToTheRegistry) {
    hubtest::EnvGuard env;
    env.set("REGISTRY_URL", "http://127.0.0.1:9000");
    env.unset("HF_TOKEN");
    env.unset("HUGGING_FACE_HUB_TOKEN");
    env.unset("HUGGINGFACEHUB_API_TOKEN");
    EXPECT_FALSE(HFClient::huggingFaceToken());
    f::URLRequest none("http://127.0.0.1:9000/a");
    HFClient::authorize(none);
    EXPECT_FALSE(none.value("Authorization"));

    env.set("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "third");
    env.set("HUGGING_FACE_HUB_TOKEN", "second");
    env.set("HF_TOKEN", "");
    EXPECT_EQ(HFClient::huggingFaceToken(), "");
    f::URLRequest empty("http://127.0.0.1:9000/a");
    HFClient::authorize(empty);
    EXPECT_EQ(empty.value("Authorization"), "Bearer ");

    env.set("HF_TOKEN", "hf_secret");
    f::URLRequest own("http://127.0.0.1:9000/api/models/o/n/tree/main?cursor=2");
    HFClient::authorize(own);
    EXPECT_EQ(own.value("Authorization"), "Bearer hf_secret");
    for (const char* foreign : {"http://127.0.0.1:9001/a", "https://127.0.0.1:9000/a", "http://evil.example/a"}) {
        f::URLRequest r(foreign);
        HFClient::authorize(r);
        EXPECT_FALSE(r.value("Authorization")) << foreign;
    }
}

TEST(HFClient, NextPageComesFromTheFirstLinkWithRelationNext) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<http://h/p1>; rel=\"prev\", <http://h/p2>; rel=\"next\"", "http://h/p2"},
        {"<http://h/p3>; rel=\"prev next\"", "http://h/p3"},
        {"<http://h/p4>; REL=NEXT", "http://h/p4"},
        {"<http://h/a b>; rel=\"next\"", std::nullopt},
        {"<http://h/p5>; rel=\"prev\"", std::nullopt},
        {"<http://h/p6", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, expected] : cases) {
        auto next = HFClient::nextPageURL(withHeader("Link", header));
        EXPECT_EQ(next.has_value(), expected.has_value()) << header;
        if (next && expected) {
            EXPECT_EQ(next->absoluteString(), *expected);
        }
    }
}

TEST(HFClient, RetryAfterReadsSecondsOrAnHttpDate) {
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "120")), 120.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "-5")), 0.0);
    EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT")), 0.0);
    EXPECT_FALSE(HFClient::retryAfter(withHeader("Retry-After", "soon")));
    EXPECT_FALSE(HFClient::retryAfter(withHeader("X", "1")));
    std::time_t later = std::time(nullptr) + 100;
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    auto wait = HFClient::retryAfter(withHeader("Retry-After", date));
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, 100, 3);
}

TEST(HFClient, RateLimitsAndHtmlPagesAreRecognised) {
    f::URLResponse r;
    r.isHTTP = true;
    for (int status : {429, 503}) {
        r.statusCode = status;
        try {
            HFClient::checkRateLimit(r, [] { return std::string("listing files"); });
            FAIL();
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Case::rateLimited);
            EXPECT_EQ(e.message(), "Rate limited while listing files (HTTP " + std::to_string(status) + ")");
        }
    }
    r.statusCode = 500;
    bool built = false;
    HFClient::checkRateLimit(r, [&] {
        built = true;
        return std::string();
    });
    EXPECT_FALSE(built);

    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("  \n<!DOCTYPE HTML><html>")));
    EXPECT_TRUE(HFClient::looksLikeHTML(bytes("<?xml version=\"1.0\"?>")));
    EXPECT_FALSE(HFClient::looksLikeHTML(bytes("[{\"path\":\"a\"}]")));
    EXPECT_FALSE(HFClient::looksLikeHTML(bytes(std::string(600, ' ') + "<html>")));

    try {
        HFClient::validateJSONResponse(bytes("\n  <!DOCTYPE HTML>" + std::string(200, 'x')), "sub");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::htmlErrorResponse);
        EXPECT_EQ(e.snippet(), "<!DOCTYPE HTML>" + std::string(85, 'x'));
        EXPECT_EQ(e.path(), "sub");
    }
    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes("[]"), ""));
    EXPECT_NO_THROW(HFClient::validateJSONResponse(bytes("\xff\xfe[]"), ""));
    EXPECT_THROW(HFClient::validateJSONResponse(bytes("<error/>"), ""), DownloadError);
}
