#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tts/textfront/SSMLProcessor.hpp"
#include "tts/textfront/SayAsInterpreter.hpp"

using vocalith::SayAsInterpreter;

namespace {
struct SayAsCase {
    std::string content;
    std::string kind;
    std::optional<std::string> format;
    std::string expected;
};

void expectAll(const std::vector<SayAsCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.kind, c.format), c.expected)
            << "content \"" << c.content << "\" as " << c.kind << (c.format ? " format " + *c.format : "");
}
}  // namespace

TEST(SayAsInterpreter, KindsAreMatchedWithoutCaseOrSurroundingSpaces) {
    expectAll({
        {"42", " Cardinal ", std::nullopt, "forty-two"},
        {"42", "\tNUMBER", std::nullopt, "forty-two"},
        {"ab", "Spell-Out", std::nullopt, "a b"},
        // Unknown kinds give the content exactly as passed, spaces included.
        {" $5 ", "currency", std::nullopt, " $5 "},
        {"42", "cardinals", std::nullopt, "42"},
    });
}

TEST(SayAsInterpreter, CharactersAndDigits) {
    expectAll({
        {"abc", "characters", std::nullopt, "a b c"},
        {"", "characters", std::nullopt, ""},
        {"e\u0301t\u00e9", "characters", std::nullopt, "e\u0301 t \u00e9"},  // user-perceived characters
        {"07", "digits", std::nullopt, "zero seven"},
        {"0 7", "digits", std::nullopt, "zero seven"},
        {"12a", "digits", std::nullopt, "one two"},
        {"(555) 010-4477", "telephone", std::nullopt, "five five five zero one zero four four seven seven"},
    });
}

TEST(SayAsInterpreter, CardinalsAndOrdinals) {
    expectAll({
        {"1,234", "cardinal", std::nullopt, "one thousand two hundred thirty-four"},
        {"-5", "cardinal", std::nullopt, "minus five"},
        {"0", "cardinal", std::nullopt, "zero"},
        {"101", "cardinal", std::nullopt, "one hundred one"},
        {"12-34", "cardinal", std::nullopt, "12-34"},
        {"-", "cardinal", std::nullopt, "-"},
        {"99999999999999999999", "cardinal", std::nullopt, "99999999999999999999"},
        // The English spell-out rules stop below 10^18 and write larger values as grouped digits.
        {"999999999999999999", "cardinal", std::nullopt,
         "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred ninety-nine billion "
         "nine hundred ninety-nine million nine hundred ninety-nine thousand nine hundred ninety-nine"},
        {"9223372036854775807", "cardinal", std::nullopt, "9,223,372,036,854,775,807"},
        {"abc", "cardinal", std::nullopt, "abc"},
        {"112", "ordinal", std::nullopt, "one hundred twelfth"},
        {"21", "ordinal", std::nullopt, "twenty-first"},
        {"0", "ordinal", std::nullopt, "zeroth"},
        {"3", "ordinal", std::nullopt, "third"},
        {"20", "ordinal", std::nullopt, "twentieth"},
        {"42", "ordinal", std::nullopt, "forty-second"},
        {"53", "ordinal", std::nullopt, "fifty-third"},
        {"65", "ordinal", std::nullopt, "sixty-fifth"},
        {"98", "ordinal", std::nullopt, "ninety-eighth"},
        {"99", "ordinal", std::nullopt, "ninety-ninth"},
        {"111", "ordinal", std::nullopt, "one hundred eleventh"},
        {"113", "ordinal", std::nullopt, "one hundred thirteenth"},
        {"100", "ordinal", std::nullopt, "one hundredth"},
        {"1000000", "ordinal", std::nullopt, "one millionth"},
        {"-7", "ordinal", std::nullopt, "seventh"},  // the sign is not a number character
        {"x", "ordinal", std::nullopt, "x"},
    });
}

TEST(SayAsInterpreter, Years) {
    expectAll({
        {"in 1999", "year", std::nullopt, "nineteen ninety-nine"},
        {"2000", "year", std::nullopt, "two thousand"},
        {"999", "year", std::nullopt, "nine hundred ninety-nine"},
        {"1900", "year", std::nullopt, "nineteen hundred"},
        {"1000", "year", std::nullopt, "ten hundred"},
        {"2100", "year", std::nullopt, "twenty-one hundred"},
        {"2005", "year", std::nullopt, "two thousand five"},
        {"2010", "year", std::nullopt, "twenty ten"},
        {"1905", "year", std::nullopt, "nineteen oh five"},
        {"2105", "year", std::nullopt, "twenty-one oh five"},
        {"12345", "year", std::nullopt, "twelve thousand three hundred forty-five"},
        {" abc ", "year", std::nullopt, " abc "},  // content unchanged, not trimmed
    });
}

TEST(SayAsInterpreter, DatesInEveryFormat) {
    expectAll({
        {"12/25/2023", "date", std::nullopt, "December twenty-fifth twenty twenty-three"},
        {"25/12/2023", "date", "DMY", "twenty-fifth December twenty twenty-three"},
        {"2023-12-25", "date", "ymd", "twenty twenty-three December twenty-fifth"},
        {"3/4", "date", "md", "March fourth"},
        {"4/3", "date", "dm", "fourth March"},
        {"1984", "date", "y", "nineteen eighty-four"},
        {"7", "date", "m", "July"},
        {"7", "date", "d", "seventh"},
        {"1/2/2003/99", "date", "mdy", "January second two thousand three"},  // extra components ignored
        {"1/2/2003", "date", "xyz", "January second two thousand three"},     // unknown format reads as mdy
        {"13/01/2020", "date", std::nullopt, "13/01/2020"},                   // month 13
        {"2024", "date", "mdy", "2024"},                                      // too few components
        {"no digits", "date", std::nullopt, "no digits"},
        {"99999999999999999999/1/2", "date", "md", "January second"},  // an unparsable run is skipped
    });
}

TEST(SayAsInterpreter, ClockTimesAndDurations) {
    expectAll({
        {"3:00", "time", std::nullopt, "three o'clock"},
        {"3:05", "time", std::nullopt, "three oh five"},
        {"10:30", "time", std::nullopt, "ten thirty"},
        {"12:00:30", "time", std::nullopt, "twelve o'clock"},
        {" 7 : 45 ", "time", std::nullopt, "seven forty-five"},
        {"noon", "time", std::nullopt, "noon"},
        {"5:", "time", std::nullopt, "5:"},
        {"3'45\"", "time", std::nullopt, "three minutes forty-five seconds"},
        {"1'", "time", std::nullopt, "one minute"},
        {"1\"", "time", std::nullopt, "one second"},
        {"0'0\"", "time", std::nullopt, "0'0\""},
    });
}

TEST(SayAsInterpreter, ADurationOfAMillionDigitsStaysAsWritten) {
    // Too long for a number of minutes or seconds: the time comes back as written, through SSML too.
    const std::string digits(1'000'000, '7');
    for (const std::string mark : {"'", "\""}) {
        EXPECT_EQ(SayAsInterpreter::interpret(digits + mark, "time"), digits + mark);
        EXPECT_EQ(SSMLProcessor::process("at <say-as interpret-as=\"time\">" + digits + mark + "</say-as>").text,
                  "at " + digits + mark);
    }
    EXPECT_EQ(SayAsInterpreter::interpret(digits + "'1\"", "time"), "one second");
    EXPECT_EQ(SayAsInterpreter::interpret(digits + "\"2'", "time"), "two minutes");
    EXPECT_EQ(SayAsInterpreter::interpret("12" + digits.substr(0, 3) + "'5\"", "time"),
              "twelve thousand seven hundred seventy-seven minutes five seconds");
}

TEST(SayAsInterpreter, Fractions) {
    expectAll({
        {"1 1/2", "fraction", std::nullopt, "one and one half"},
        {"1+1/2", "fraction", std::nullopt, "one and one half"},
        {"3/8", "fraction", std::nullopt, "three eighths"},
        {"1/3", "fraction", std::nullopt, "one third"},
        {"2/3", "fraction", std::nullopt, "two thirds"},
        {"1/4", "fraction", std::nullopt, "one quarter"},
        {"3/4", "fraction", std::nullopt, "three quarters"},
        {"5/2", "fraction", std::nullopt, "five halves"},
        {"1/21", "fraction", std::nullopt, "one twenty-first"},
        {"-1/2", "fraction", std::nullopt, "minus one halves"},
        {"5/0", "fraction", std::nullopt, "5/0"},
        {"1/2/3", "fraction", std::nullopt, "1/2/3"},
        {"half", "fraction", std::nullopt, "half"},
    });
}
