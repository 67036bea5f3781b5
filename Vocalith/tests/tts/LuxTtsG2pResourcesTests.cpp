#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testsupport/EnvGuard.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/luxtts/LuxTtsG2p.hpp"
#include "LuxTtsG2pFixture.hpp"

using vocalith::LuxTtsError;
using vocalith::LuxTtsG2p;
namespace fx = luxtts_fixture;

namespace {

std::string tokenizerMessage(const std::function<void()>& load) {
    try {
        load();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), LuxTtsError::Case::tokenizerFailed);
        return e.what();
    }
    ADD_FAILURE() << "no LuxTtsError";
    return {};
}

}  // namespace

TEST(LuxTtsG2pResources, ParsesLexiconRowsAsTheyStand) {
    fx::Files files;
    const LuxTtsG2p g2p(files.lexicon, files.aux);
    const auto& e = g2p.entries();
    EXPECT_FALSE(e.count("lonely"));  // no tab: skipped
    ASSERT_TRUE(e.count("blank"));
    EXPECT_EQ(e.at("blank").mid, "");
    EXPECT_FALSE(e.at("blank").final);

    const LuxTtsG2p::Row& full = e.at("full");
    EXPECT_EQ(full.mid, "m");
    EXPECT_EQ(full.final, "f");
    EXPECT_EQ(full.unstr, "u");
    EXPECT_EQ(full.vowel, "v");
    EXPECT_EQ(full.pause, "p");
    EXPECT_EQ(full.start, "s");
    EXPECT_EQ(full.rvar, "r");

    const LuxTtsG2p::Row& gaps = e.at("gaps");
    EXPECT_FALSE(gaps.final);
    EXPECT_EQ(gaps.unstr, "u");
    EXPECT_FALSE(gaps.vowel);

    EXPECT_EQ(e.at("dup").mid, "second");
    EXPECT_EQ(e.at("crlf").mid, "k\r");  // line feeds only; nothing trimmed
    EXPECT_EQ(e.at("US").mid, "ju\u02D0\u025Bs");
    EXPECT_EQ(e.at("us").mid, "\u02C8\u028Cs");
}

TEST(LuxTtsG2pResources, ReadsRulesIntoPhrasesSetsAndLetters) {
    fx::Files files;
    const LuxTtsG2p g2p(files.lexicon, files.aux);
    EXPECT_EQ(g2p.maxPhraseLength(), 3u);
    const auto& p = g2p.phrases();
    ASSERT_TRUE(p.count("good morning"));
    EXPECT_TRUE(p.at("good morning").atEndOnly);
    EXPECT_EQ(p.at("good morning").flagWords, (std::vector<std::string>{"good", "morning"}));
    ASSERT_TRUE(p.count("odd  phrase"));
    EXPECT_FALSE(p.at("odd  phrase").mid);  // a number is no pronunciation
    EXPECT_FALSE(p.at("odd  phrase").atEndOnly);  // flags that are not an array count as none
    EXPECT_EQ(p.at("odd  phrase").flagWords, (std::vector<std::string>{"odd", "phrase"}));

    EXPECT_TRUE(g2p.verbextend().empty());
    EXPECT_TRUE(g2p.pauseWords().count("and"));
    EXPECT_TRUE(g2p.pauseWords().count("but"));
    EXPECT_TRUE(g2p.allcapsWords().count("nasa"));
    EXPECT_FALSE(g2p.allcapsWords().count("us"));  // listed as an abbreviation too
    EXPECT_EQ(g2p.homographs().at("record").at("noun"), "\u0279\u02C8\u025Bk\u025Ad");
    EXPECT_EQ(g2p.letters().size(), 25u);
}

TEST(LuxTtsG2pResources, RejectsLexiconsThatDoNotInflateOrDecode) {
    fx::Files files;
    const std::string prefix = "LuxTTS tokenizer failure: cannot decompress lexicon: ";
    const std::string good = fx::deflateRaw(fx::kLexicon);

    fx::writeFile(files.lexicon, good.substr(0, good.size() / 2));
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }),
              prefix + "unexpected end of compressed data");

    // A zlib-wrapped stream is not raw DEFLATE.
    std::string wrapped(compressBound(10), '\0');
    uLongf size = wrapped.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(wrapped.data()), &size, reinterpret_cast<const Bytef*>("cat\tk\n"), 6),
              Z_OK);
    wrapped.resize(size);
    fx::writeFile(files.lexicon, wrapped);
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }).rfind(prefix, 0), 0u);

    fx::writeFile(files.lexicon, "");
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }).rfind(prefix, 0), 0u);

    fx::writeFile(files.lexicon, fx::deflateRaw("cat\tk\xC3\x28\n"));
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
    fx::writeFile(files.lexicon, fx::deflateRaw("cat\t\xED\xA0\x80\n"));  // an encoded surrogate
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }),
              "LuxTTS tokenizer failure: lexicon is not UTF-8");
}

TEST(LuxTtsG2pResources, StopsInflatingAtTheSizeCeiling) {
    fx::Files files;
    // 80 MiB of line feeds in a few hundred kilobytes.
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string chunk(1 << 20, '\n');
    std::string bomb;
    char out[1 << 16];
    for (int i = 0; i < 80; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = static_cast<uInt>(chunk.size());
        const int flush = i == 79 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out);
            z.avail_out = sizeof out;
            deflate(&z, flush);
            bomb.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    ASSERT_LT(bomb.size(), 4u << 20);
    fx::writeFile(files.lexicon, bomb);
    EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }),
              "LuxTTS tokenizer failure: cannot decompress lexicon: decompressed data exceeds 67108864 bytes");
}

TEST(LuxTtsG2pResources, RejectsMalformedRules) {
    fx::Files files;
    const std::string malformed = "LuxTTS tokenizer failure: malformed G2P aux JSON";
    const char* cases[] = {
        R"([])",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {"a": 1}})",
        R"({"phrases": {"a b": "x"}, "homographs": {}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": {"past": 3}}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {"read": "x"}, "flag_sets": {}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": "to"}, "letters": {}})",
        R"({"phrases": {}, "homographs": {}, "flag_sets": {"verbf": ["to", 2]}, "letters": {}})",
        R"({"phrases": [], "homographs": {}, "flag_sets": {}, "letters": {}})",
    };
    for (const char* json : cases) {
        fx::writeFile(files.aux, json);
        EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); }), malformed) << json;
    }
    // Text that is not JSON is refused naming the file; an unreadable lexicon passes through.
    fx::writeFile(files.aux, "{\"phrases\": ");
    EXPECT_NE(tokenizerMessage([&] { LuxTtsG2p(files.lexicon, files.aux); })
                  .find(std::filesystem::path(files.aux).filename().string() + ": not valid JSON: "),
              std::string::npos);
    EXPECT_THROW(LuxTtsG2p(files.dir.file("missing.zz"), files.aux), std::filesystem::filesystem_error);

    fx::writeFile(files.aux, R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    const LuxTtsG2p minimal(files.lexicon, files.aux);
    EXPECT_EQ(minimal.maxPhraseLength(), 1u);
    EXPECT_TRUE(minimal.pauseWords().empty());
}

TEST(LuxTtsG2pResources, TakesBothResourcesFromTheFirstFolderHoldingBoth) {
    fx::Files files;
    tavro::testsupport::EnvGuard env;
    env.set("VOCALITH_RESOURCES_DIR", files.dir.path());
    const LuxTtsG2p named;
    EXPECT_EQ(named.phonemize("dog"), "d\u02C8\u0254\u02D0\u0261");
    EXPECT_EQ(named.entries().count("lonely"), 0u);

    // A folder missing one of the two is passed over whole: the build's own pair is read, not a mix.
    std::filesystem::remove(files.aux);
    const LuxTtsG2p shipped;
    EXPECT_GE(shipped.entries().size(), 50'000u);
    EXPECT_EQ(shipped.entries().count("dup"), 0u);
    EXPECT_TRUE(shipped.homographs().count("read"));
}

TEST(LuxTtsError, DescribesEachCase) {
    EXPECT_STREQ(LuxTtsError::degenerateDuration(4, 5).what(),
                 "LuxTTS duration estimate is degenerate: features length 4 < token count 5 yields < 1 frame per "
                 "token, which would collapse every frame onto the pad slot (prompt too short or too many tokens)");
    EXPECT_STREQ(LuxTtsError::corruptedModel("gpu/FmDecoder.mlmodelc", "bad").what(),
                 "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: bad");
    EXPECT_STREQ(LuxTtsError::inferenceFailed("FmDecoder step 2", "no v output").what(),
                 "LuxTTS inference failed at FmDecoder step 2: no v output");
    EXPECT_STREQ(LuxTtsError::notInitialized().what(), "LuxTTS is not initialized. Call initialize() first.");
    EXPECT_EQ(LuxTtsError::tokenizerFailed("x").errorDescription(), "LuxTTS tokenizer failure: x");
}
