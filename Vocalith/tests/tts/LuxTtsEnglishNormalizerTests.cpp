#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "spoken_tables.hpp"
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
        {"DR. Smith", "doctor Smith"},
        {"Mrs Smith and Mr Jones", "misess Smith and mister Jones"},
        {"St Louis", "saint Louis"},
        {"etc.", "et cetera."},
        {"btw it works", "by the way it works"},
        {"drive costs stop", "drive costs stop"},
        {"Mr.Smith", "mister Smith"},
        // No word boundary between a digit and a letter: an ordinal, not "saint".
        {"1st", "first"},
        {"caf\u00E9st", "caf\u00E9st"},
    });
}

// Fresh sentences: each abbreviation is read where its context says what it is (a title before a
// name, a street's word after one, a unit after a number), its full stop kept only where it may
// end the sentence, and elsewhere it stays as written.
TEST(LuxTtsEnglishNormalizer, ReadsAbbreviationsInTheirContext) {
    expectAll({
        {"Mrs. Patel teaches math.", "misess Patel teaches math."},
        {"Ask Dr. Lee about it.", "Ask doctor Lee about it."},
        {"She lives on Mulholland Dr. now.", "She lives on Mulholland drive now."},
        {"Visit St. Paul's Cathedral.", "Visit saint Paul's Cathedral."},
        {"Mount St. Helens erupted.", "Mount saint Helens erupted."},
        {"The shop is on Elm St. near the bank.", "The shop is on Elm street near the bank."},
        {"I live on Elm St. It is quiet.", "I live on Elm street. It is quiet."},
        {"I live at 42 Elm St.", "I live at forty-two Elm street."},
        {"Take 5th St. to the park.", "Take fifth street to the park."},
        {"Smith & Co. opened a shop.", "Smith & company opened a shop."},
        {"She is a co-founder of the firm.", "She is a co-founder of the firm."},
        {"Martin Luther King, Jr. spoke.", "Martin Luther King, junior spoke."},
        {"Gen. Patton led them.", "general Patton led them."},
        {"Gen Mark Milley spoke.", "general Mark Milley spoke."},
        {"Gen Z shops online.", "Gen Z shops online."},
        {"Gen Alpha kids love games.", "Gen Alpha kids love games."},
        {"Next-gen consoles sold out.", "Next-gen consoles sold out."},
        {"Rev the engine slowly.", "Rev the engine slowly."},
        {"Thanks, hon.", "Thanks, hon."},
        {"The Hon. Jane Doe spoke.", "The honorable Jane Doe spoke."},
        {"John Smith, Esq. signed it.", "John Smith, esquire signed it."},
        {"Acme Ltd. was sold.", "Acme limited was sold."},
        {"He is 6 ft tall.", "He is six feet tall."},
        {"He is 6ft tall.", "He is six feet tall."},
        {"The board is 1 ft. long.", "The board is one foot long."},
        {"A 6-ft fence stands there.", "A six -foot fence stands there."},
        {"Fly to Ft. Lauderdale.", "Fly to fort Lauderdale."},
        {"The FT reported it.", "The FT reported it."},
        {"Bring pens, paper, etc. to class.", "Bring pens, paper, et cetera to class."},
        {"We met at 5 p.m. in the U.S. and left.", "We met at five PM in the US and left."},
        {"I moved to the U.K.", "I moved to the UK."},
        {"John F. Kennedy spoke.", "John F Kennedy spoke."},
        {"Acme Co. Ltd. was sold.", "Acme company limited was sold."},
        {"Lt. Col. Reed retired.", "lieutenant colonel Reed retired."},
        {"The Rev. Dr. King spoke.", "The reverend doctor King spoke."},
        {"I said hello to Mr. and Mrs. Smith.", "I said hello to mister and misess Smith."},
        {"I got an A. Then I left.", "I got an A. Then I left."},
    });
}

// Abbreviations outside the table are read by the shared English front end where it knows them:
// other titles, street words, and the words that number or compare.
TEST(LuxTtsEnglishNormalizer, HandsOtherAbbreviationsToTheSharedFrontEnd) {
    expectAll({
        {"Prof. Adams and Ms. Lee spoke.", "professor Adams and miz Lee spoke."},
        // Right after a reading, the next abbreviation is read without the word before it.
        {"Gov. Newsom Sen. Warren met.", "governor Newsom senator Warren met."},
        {"Gov. Newsom met Sen. Warren.", "governor Newsom met senator Warren."},
        {"The parade goes down Fifth Ave. and Main St. today.",
         "The parade goes down Fifth Avenue and Main street today."},
        {"Climb Mt. Everest.", "Climb mount Everest."},
        {"It was us vs. them.", "It was us versus them."},
        {"It weighs approx. 5 kg.", "It weighs approximately five kg."},
        {"See No. 5 and pp. 112-118.", "See number five and pages one hundred twelve to one hundred eighteen."},
        {"I met Anna. Then we left.", "I met Anna. Then we left."},
        {"I went home. We ate.", "I went home. We ate."},
    });
}

// Every entry of the table, in each place the table gives it and in the others: its expansion in
// its own contexts only.
TEST(LuxTtsEnglishNormalizer, AppliesTheContextRuleToEveryAbbreviation) {
    for (const auto& a : vocalith::luxtts_words::kAbbreviations) {
        std::string word(a.written);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        const std::string lower(a.written);
        struct Place {
            std::string text;
            std::string_view expansion;  // empty: the abbreviation stays as written
            std::string kept;            // what stays where it is not read
            bool stopStays = false;      // before a capital, a stop that may end the sentence stays
        };
        const std::string_view title = a.anywhere.empty() ? a.beforeName : a.anywhere;
        const std::vector<Place> places{
            {"we asked " + word + ". Smith now", title, "we asked " + word + ". Smith now", !a.anywhere.empty()},
            // The stop of an abbreviation left as written is its own where the sentence goes on.
            {"we saw Acme " + word + ". today", a.anywhere.empty() ? a.afterName : a.anywhere,
             "we saw Acme " + word + " today"},
            {"it is 7 " + lower + " wide", a.anywhere.empty() ? a.afterNumber : a.anywhere,
             "it is seven " + lower + " wide"},
            {"it is 1 " + lower + " wide", a.anywhere.empty() ? a.afterOne : a.anywhere,
             "it is one " + lower + " wide"},
            {"we saw " + lower + " there", a.anywhere, "we saw " + lower + " there"},
            {"a " + lower + "-thing", "", "a " + lower + "-thing"},
        };
        for (const Place& p : places) {
            const std::string got = words(p.text);
            if (p.expansion.empty()) {
                EXPECT_EQ(got, p.kept) << p.text;
                continue;
            }
            EXPECT_NE(got.find(" " + std::string(p.expansion) + (p.stopStays ? ". " : " ")), std::string::npos)
                << p.text << " -> " << got;
            EXPECT_EQ(got.find(word), std::string::npos) << p.text << " -> " << got;
            if (!p.stopStays) {
                EXPECT_EQ(got.find('.'), std::string::npos) << p.text << " -> " << got;
            }
        }
    }
}

// Roman numerals where a writer means a number: after a ruler's name, after a word that counts,
// before "century"; other capitals stay as written.
TEST(LuxTtsEnglishNormalizer, ReadsRomanNumeralsWhereAWriterMeansThem) {
    expectAll({
        {"Louis XIV built Versailles.", "Louis the fourteenth built Versailles."},
        {"Henry VIII had six wives.", "Henry the eighth had six wives."},
        {"Louis XIV's palace is huge.", "Louis the fourteenth's palace is huge."},
        {"Pope John Paul II visited Poland.", "Pope John Paul the second visited Poland."},
        {"Read Chapter XII tonight.", "Read Chapter twelve tonight."},
        {"World War I ended in 1918.", "World War one ended in nineteen eighteen."},
        {"Super Bowl LVII was close.", "Super Bowl fifty seven was close."},
        {"The XIX century was long.", "The nineteenth century was long."},
        {"Rocky III is a film.", "Rocky three is a film."},
        {"Malcolm X spoke.", "Malcolm X spoke."},
        {"Elizabeth I ruled.", "Elizabeth the first ruled."},
        {"Henry V was king.", "Henry the fifth was king."},
        {"Use a USB Type C cable.", "Use a USB Type C cable."},
        {"Washington DC is big.", "Washington DC is big."},
        {"I said I would go.", "I said I would go."},
        {"XIV is a number.", "XIV is a number."},
    });
}

// Numbers that their context names and units after a number are read by the shared English
// reader, and no abbreviation's point is left before the name after it.
TEST(LuxTtsEnglishNormalizer, ReadsNumbersAndUnitsThroughTheSharedReader) {
    expectAll({
        {"Call 911 now.", "Call nine one one now."},
        {"Please dial 999.", "Please dial nine nine nine."},
        {"Everest is 8,849 m tall.", "Everest is eight thousand eight hundred forty nine meters tall."},
        {"It weighs 12 kg.", "It weighs twelve kilograms."},
        {"It was Jones vs. Sr. Ruiz.", "It was Jones versus senior Ruiz."},
        {"He counted 911 sheep.", "He counted nine hundred eleven sheep."},
    });
    for (const auto& cls : tp_test::english_spoken_classes())
        for (const auto& row : cls.rows)
            if (row.luxtts) EXPECT_EQ(words(row.written), row.luxtts) << cls.name << ": " << row.written;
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
        {"99999999999999999999",
         "nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine nine "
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
    EXPECT_EQ(
        LuxTtsEnglishNormalizer::cardinalWords(std::numeric_limits<std::int64_t>::min())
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
             {a, "-" + a, "$" + a, "$" + c + "." + b, "\xc2\xa3" + c + "." + b, a + "%", c + "." + b + "%", b + "/" + c,
              c + "." + a, a + "th", b + "st", b + "nd", b + "rd"})
            texts.push_back(t);
    }
    // Each abbreviation where it is read: before a name, after one, after a number.
    for (const auto& abbreviation : vocalith::luxtts_words::kAbbreviations) {
        std::string word(abbreviation.written);
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        texts.push_back(word + ". Xavier 7");
        texts.push_back("Xavier " + word + ". 7");
        texts.push_back("7 " + word + " 7");
        texts.push_back("1 " + word + " 7");
        texts.push_back("Louis XIV and Chapter " + word + " IX");
    }
    // The words of the text itself pass through; every other word is the normalizer's own.
    auto wordsOf = [](const std::string& text) {
        std::set<std::string> found;
        std::string word;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const char ch = i < text.size() ? text[i] : ' ';
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
                word += ch;
                continue;
            }
            if (!word.empty()) found.insert(word);
            word.clear();
        }
        return found;
    };
    for (const std::string& text : texts) {
        const std::string spoken = LuxTtsEnglishNormalizer::normalize(text);
        const std::set<std::string> written = wordsOf(text);
        for (const std::string& word : wordsOf(spoken)) {
            if (written.count(word)) continue;
            EXPECT_TRUE(vocabulary.count(word)) << '"' << word << "\" in \"" << spoken << "\" for " << text;
        }
    }
}
