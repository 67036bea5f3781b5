#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tts/luxtts/LuxTtsEnglishNormalizer.hpp"
#include "tts/luxtts/LuxTtsEnglishWords.hpp"

using vocalith::LuxTtsEnglishNormalizer;

namespace {

// The normalizer pads its readings with spaces; compare the words and punctuation.
std::string words(const std::string& text) {
    std::string out;
    for (char c : LuxTtsEnglishNormalizer::normalize(text)) {
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        if ((c == ',' || c == '.') && !out.empty() && out.back() == ' ') out.pop_back();
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

struct NormalizerCase {
    const char* in;
    const char* out;
};

void expectAll(std::initializer_list<NormalizerCase> cases) {
    for (const NormalizerCase& c : cases) EXPECT_EQ(words(c.in), c.out) << "input: " << c.in;
}

}  // namespace

TEST(LuxTtsEnglishNormalizer, MapsForeignAndTypographicPunctuation) {
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("a\uFF0Cb\u3001c\u3002d\uFF01e\uFF1Ff\uFF1Bg\uFF1Ah"),
              "a,b,c.d!e?f;g:h");
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("\u2018x\u2019 \u201Cy\u201D"), "'x' \"y\"");
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("a\u00B7\u00B7\u00B7b\u30FB\u30FB\u30FBc...d\u22EF"),
              "a\u2026b\u2026c\u2026d\u2026");
    // Two points are not an ellipsis.
    EXPECT_EQ(LuxTtsEnglishNormalizer::mapPunctuations("a..b"), "a..b");
}

TEST(LuxTtsEnglishNormalizer, ExpandsWholeWordAbbreviationsOnly) {
    expectAll({
        {"DR. Smith", "doctor. Smith"},
        {"Mrs Smith and Mr Jones", "misess Smith and mister Jones"},
        {"St Louis", "saint Louis"},
        {"drs", "doctors"},
        {"etc.", "et cetera."},
        {"btw it works", "by the way it works"},
        {"drive costs stop", "drive costs stop"},
        {"Mr.Smith", "mister.Smith"},
        // No word boundary between a digit and a letter: an ordinal, not "saint".
        {"1st", "first"},
        {"caf\u00E9st", "caf\u00E9st"},
    });
}

TEST(LuxTtsEnglishNormalizer, ReadsMoneyAsAmountsWithHundredths) {
    expectAll({
        {"$5.5", "five dollars and fifty cents"},
        {"$5.05", "five dollars and five cents"},
        {"$2.50", "two dollars and fifty cents"},
        {"$1", "one dollar"},
        {"$1.01", "one dollar and one cent"},
        {"$0.01", "one cent"},
        {"$.75", "seventy-five cents"},
        {"$5.00", "five dollars"},
        {"$0", "zero dollars"},
        {"$0.125", "zero point one two five dollars"},
        {"$1999", "one thousand, nine hundred ninety-nine dollars"},
        {"$1,234.56", "one thousand, two hundred thirty-four dollars and fifty-six cents"},
        {"$5.", "five dollars."},
        {"\u00A31,000", "one thousand pounds"},
        {"\u00A31", "one pound"},
        {"\u00A32.50", "two pounds and fifty pence"},
        {"\u00A30.01", "one penny"},
        {"it costs $3 today", "it costs three dollars today"},
    });
}

TEST(LuxTtsEnglishNormalizer, CommasGroupThousandsOrSeparateListItems) {
    expectAll({
        {"1,2,3", "one, two, three"},
        {"12,34", "twelve, thirty-four"},
        {"1,234,5678", "one, two hundred thirty-four, five thousand, six hundred seventy-eight"},
        {"1,234", "one thousand, two hundred thirty-four"},
        {"1,999", "one thousand, nine hundred ninety-nine"},
        {"1,234,567", "one million, two hundred thirty-four thousand, five hundred sixty-seven"},
        {"1,000,001", "one million, one"},
        {"1,234.5", "one thousand, two hundred thirty-four point five"},
        {"1,000th", "one thousandth"},
        {"1,500%", "one thousand, five hundred percent"},
        {"I have 1,234.", "I have one thousand, two hundred thirty-four."},
    });
}

TEST(LuxTtsEnglishNormalizer, ReadsFractionsDecimalsAndPercentages) {
    expectAll({
        {"1/2", "one half"},
        {"1/4", "one quarter"},
        {"3/4", "three quarters"},
        {"5/2", "five halves"},
        {"1/3", "one third"},
        {"2/3", "two thirds"},
        {"7/10", "seven tenths"},
        {"3.14", "three point one four"},
        {"0.05", "zero point zero five"},
        {"1999.5", "one thousand, nine hundred ninety-nine point five"},
        {"12.5%", "twelve point five percent"},
        {"50%", "fifty percent"},
    });
}

TEST(LuxTtsEnglishNormalizer, ReadsBareFourDigitNumbersAsYears) {
    expectAll({
        {"1999", "nineteen ninety-nine"},
        {"1905", "nineteen oh five"},
        {"1900", "nineteen hundred"},
        {"2000", "two thousand"},
        {"2005", "two thousand five"},
        {"2010", "twenty ten"},
        {"1001", "ten oh one"},
        {"1000", "one thousand"},
        {"3000", "three thousand"},
        {"42", "forty-two"},
        {"100", "one hundred"},
        {"abc2def", "abc two def"},
        // Too long for a quantity: read digit by digit, not as zero.
        {"99999999999999999999", "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
                                  "nine nine nine nine"},
    });
    EXPECT_EQ(LuxTtsEnglishNormalizer::normalize("1/2"), " one half ");
}

TEST(LuxTtsEnglishNormalizer, ReadsOrdinals) {
    expectAll({
        {"1st", "first"},
        {"21st", "twenty-first"},
        {"12th", "twelfth"},
        {"20th", "twentieth"},
        {"100th", "one hundredth"},
        {"2th", "second"},
        {"the 3rd time", "the third time"},
    });
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalWords("th"), "th");
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize("ninety-nine"), "ninety-ninth");
    EXPECT_EQ(LuxTtsEnglishNormalizer::ordinalize("one million, two hundred"), "one million, two hundredth");
}

TEST(LuxTtsEnglishNormalizer, CardinalWordsCoverTheWholeRange) {
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(0), "zero");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(-15), "minus fifteen");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(1'000'000'000'000), "one trillion");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(2'000'000'005), "two billion, five");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::max()),
              "nine million, two hundred twenty-three thousand, three hundred seventy-two trillion, "
              "thirty-six billion, eight hundred fifty-four million, seven hundred seventy-five thousand, "
              "eight hundred seven");
    EXPECT_EQ(LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::min())
                  .rfind("minus nine million, two hundred twenty-three thousand, three hundred seventy-two trillion", 0),
              0u);
}

// Every word the normalizer puts into a text of numbers, amounts and abbreviations is one of the
// words it declares, which the lexicon build checks it can say.
TEST(LuxTtsEnglishNormalizer, WritesOnlyTheWordsOfItsVocabulary) {
    const std::set<std::string> vocabulary = vocalith::luxtts_words::vocabulary();
    std::mt19937_64 random(89);
    auto number = [&random](int maxDigits) {
        const int digits = 1 + static_cast<int>(random() % static_cast<unsigned>(maxDigits));
        std::string n(1, static_cast<char>('1' + random() % 9));
        while (static_cast<int>(n.size()) < digits) n += static_cast<char>('0' + random() % 10);
        return n;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        const std::string a = number(18), b = number(2), c = number(4);
        for (const std::string& t :
             {a, "-" + a, "$" + a, "$" + c + "." + b, "\xc2\xa3" + c + "." + b, a + "%", c + "." + b + "%",
              b + "/" + c, c + "." + a, a + "th", b + "st", b + "nd", b + "rd"})
            texts.push_back(t);
    }
    for (const auto& abbreviation : vocalith::luxtts_words::kAbbreviations) {
        std::string word(abbreviation.from);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        texts.push_back(word + ". 7");
        texts.push_back("7 " + word + " 7");
    }
    for (const std::string& text : texts) {
        const std::string spoken = LuxTtsEnglishNormalizer::normalize(text);
        std::string word;
        for (std::size_t i = 0; i <= spoken.size(); ++i) {
            const char ch = i < spoken.size() ? spoken[i] : ' ';
            if (ch >= 'a' && ch <= 'z') {
                word += ch;
                continue;
            }
            if (!word.empty()) {
                EXPECT_TRUE(vocabulary.count(word)) << '"' << word << "\" in \"" << spoken << "\" for " << text;
            }
            word.clear();
        }
    }
}
