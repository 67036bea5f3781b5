#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "VocabTestSupport.hpp"
#include "vocabulary/ARPALanguageModel.hpp"

using namespace vocalith;
using tavro::testsupport::TempDir;
using vocabtest::writeFile;

TEST(ARPALanguageModel, LoadsUnigramsAndBothBigramLayouts) {
    TempDir dir;
    test::LogCapture log;
    const auto path = writeFile(dir, "lm.arpa",
                                "\\data\\\n"
                                "ngram 1=4\n"
                                "ngram 2=3\n"
                                "\n"
                                "\\1-grams:\n"
                                "-1.0\tthe\t-0.5\r\n"
                                "-2.0\tcat\n"
                                "-1.0\t\tdog\n"
                                "-3.0\tcat\t-0.25\n"
                                "# a comment\n"
                                "\n\\2-grams:\n"
                                "-0.3\tthe cat\t-0.1\n"
                                "-0.2\tthe\tdog\n"
                                "-0.4\tcat sat\n"
                                "\\3-grams:\n"
                                "-0.1\tthe cat sat\n"
                                "\\end\\\n"
                                "-9.0\tlate\n");
    const auto lm = ARPALanguageModel::load(path);
    ASSERT_TRUE(lm.unigrams.count("the"));
    EXPECT_FLOAT_EQ(lm.unigrams.at("the").logProb, -2.3025851f);
    EXPECT_FLOAT_EQ(lm.unigrams.at("the").backoff, -1.1512926f);
    EXPECT_FLOAT_EQ(lm.unigrams.at("cat").logProb, -3.0f * 2.3025851f);  // the later line wins
    EXPECT_FLOAT_EQ(lm.unigrams.at("cat").backoff, -0.25f * 2.3025851f);
    ASSERT_TRUE(lm.unigrams.count(""));
    EXPECT_FLOAT_EQ(lm.unigrams.at("").backoff, 0.0f);
    EXPECT_FALSE(lm.unigrams.count("late"));
    EXPECT_FLOAT_EQ(lm.bigrams.at("the").at("cat").logProb, -0.3f * 2.3025851f);
    EXPECT_FLOAT_EQ(lm.bigrams.at("the").at("cat").backoff, -0.1f * 2.3025851f);
    EXPECT_FLOAT_EQ(lm.bigrams.at("the").at("dog").logProb, -0.2f * 2.3025851f);
    EXPECT_FLOAT_EQ(lm.bigrams.at("cat").at("sat").backoff, 0.0f);
    EXPECT_EQ(log.count("Skipping malformed ARPA line: "), 1);
    EXPECT_TRUE(log.contains("Skipping malformed ARPA line: # a comment"));

    EXPECT_FLOAT_EQ(lm.score("cat", std::string("the")), -0.3f * 2.3025851f);
    EXPECT_FLOAT_EQ(lm.score("the", std::nullopt), -2.3025851f);
    EXPECT_FLOAT_EQ(lm.score("zebra", std::nullopt), -23.026f);
    EXPECT_FLOAT_EQ(lm.score("zebra", std::string("the")), -1.1512926f - 23.026f);
    EXPECT_FLOAT_EQ(lm.score("the", std::string("cat")), -0.25f * 2.3025851f - 2.3025851f);
}

TEST(ARPALanguageModel, SkipsALineThatIsNotUtf8AndGoesOn) {
    TempDir dir;
    test::LogCapture log;
    const auto lm = ARPALanguageModel::load(writeFile(dir, "lm.arpa",
                                                      "\\1-grams:\n-1.0\tcaf\xE9\n-1.5\tafter\u00A0\n\\2-grams:\n"
                                                      "-0.5\tafter after\n"));
    EXPECT_EQ(lm.unigrams.size(), 1u);
    EXPECT_TRUE(lm.unigrams.count("after"));
    EXPECT_TRUE(lm.bigrams.at("after").count("after"));
    EXPECT_TRUE(log.contains("not valid UTF-8"));
}

TEST(ARPALanguageModel, LongFilesAreReadAcrossChunks) {
    TempDir dir;
    std::string content = "\\1-grams:\n";
    for (int i = 0; i < 20000; ++i) content += "-1.0\tword" + std::to_string(i) + "\t-0.5\n";
    const std::string longWord(200'000, 'x');  // a line of several reads
    content += "-1.5\t" + longWord + "\n-2.0\tlast";  // no final line feed
    const auto lm = ARPALanguageModel::load(writeFile(dir, "big.arpa", content));
    EXPECT_EQ(lm.unigrams.size(), 20002u);
    EXPECT_TRUE(lm.unigrams.count("word0") && lm.unigrams.count("word19999"));
    EXPECT_FLOAT_EQ(lm.unigrams.at(longWord).logProb, -1.5f * 2.3025851f);
    EXPECT_FLOAT_EQ(lm.unigrams.at("last").logProb, -2.0f * 2.3025851f);
}

TEST(ARPALanguageModel, MissingFileCannotOpen) {
    TempDir dir;
    try {
        ARPALanguageModel::load(dir.file("none.arpa"));
        ADD_FAILURE();
    } catch (const ARPAError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open ARPA file: " + dir.file("none.arpa"));
    }
}
