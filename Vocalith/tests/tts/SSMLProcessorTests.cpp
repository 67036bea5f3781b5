#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>

#include "tts/textfront/SSMLProcessor.hpp"
#include "tts/textfront/SSMLTagParser.hpp"
#include "tts/textfront/TextFrontText.hpp"

using vocalith::SSMLParsedTag;
using vocalith::SSMLProcessor;
using vocalith::SSMLTagParser;
using vocalith::TtsPhoneticOverride;

TEST(SSMLTagParser, ReadsTheThreeElementsLatestFirst) {
    const std::string text =
        "<say-as interpret-as=\"date\" format='dmy'>1/2/2003</say-as> x <sub alias=\"S\">s</sub> "
        "<phoneme ph=\"t\">t</phoneme> <PHONEME alphabet=\"x-sampa\" ph='T'>T</PHONEME>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 4u);
    for (std::size_t i = 1; i < tags.size(); ++i) EXPECT_GT(tags[i - 1].range.begin, tags[i].range.begin);

    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type), (SSMLParsedTag::Phoneme{"x-sampa", "T", "T"}));
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[1].type), (SSMLParsedTag::Phoneme{"ipa", "t", "t"}));
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(tags[2].type), (SSMLParsedTag::Sub{"S", "s"}));
    EXPECT_EQ(std::get<SSMLParsedTag::SayAs>(tags[3].type), (SSMLParsedTag::SayAs{"date", "dmy", "1/2/2003"}));
    EXPECT_EQ(text.substr(tags[2].range.begin, tags[2].range.end - tags[2].range.begin), "<sub alias=\"S\">s</sub>");
    EXPECT_EQ(tags[3].range.begin, 0u);
}

TEST(SSMLTagParser, AttributeRules) {
    // The first occurrence counts; quotes may be mixed; spaces around "="; names start at a word boundary.
    auto tags = SSMLTagParser::parse("<sub alias = 'a\" alias=\"b\">c</sub>");
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(std::get<SSMLParsedTag::Sub>(tags[0].type).alias, "a");
    EXPECT_TRUE(SSMLTagParser::parse("<sub xalias=\"a\">c</sub>").empty());
    // No nesting, no self-closing element, no element without its closing tag.
    EXPECT_TRUE(SSMLTagParser::parse("<sub alias=\"a\"><b>c</b></sub>").empty());
    EXPECT_TRUE(SSMLTagParser::parse("<phoneme ph=\"a\"/>").empty());
    EXPECT_TRUE(SSMLTagParser::parse("<sub alias=\"a\">c").empty());
    // Ranges are byte offsets of the UTF-8 text, also after characters outside the BMP.
    const std::string text = "\U0001F600\u00e9 <sub alias=\"a\">c</sub>";
    tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].range.begin, 7u);
    EXPECT_EQ(tags[0].range.end, text.size());
}

TEST(SSMLProcessor, PlainTextAndUnrecognisedMarkupPassThrough) {
    const auto plain = SSMLProcessor::process("Fish &amp; chips");
    EXPECT_EQ(plain.text, "Fish &amp; chips");
    EXPECT_TRUE(plain.phoneticOverrides.empty());

    for (const std::string text : {"<phoneme alphabet=\"ipa\">x</phoneme>", "<sub>x</sub>", "<say-as format=\"mdy\">1/2</say-as>",
                                   "<speak>Hello <break time=\"1s\"/> there</speak>"}) {
        const auto result = SSMLProcessor::process(text);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
}

TEST(SSMLProcessor, SubAndSayAsAreReplaced) {
    struct Case {
        std::string input, expected;
    };
    for (const auto& [input, expected] : std::vector<Case>{
             {"<SUB ALIAS='World Wide Web'>WWW</SUB>", "World Wide Web"},
             {"Spell <say-as interpret-as=\"characters\">abc</say-as>.", "Spell a b c."},
             {"<say-as interpret-as=\"currency\"> $5 </say-as>", " $5 "},
             {"<speak>On <say-as interpret-as=\"date\" format=\"dmy\">25/12/2023</say-as> at "
              "<say-as interpret-as=\"time\">3:05</say-as></speak>",
              "<speak>On twenty-fifth December twenty twenty-three at three oh five</speak>"},
         })
        EXPECT_EQ(SSMLProcessor::process(input).text, expected) << input;
}

TEST(SSMLProcessor, PhonemeElementGivesAnOverride) {
    const std::string ph = "t\u0259\u02C8m\u0251\u02D0t\u0259\u028A";  // təˈmɑːtəʊ
    const auto result = SSMLProcessor::process("<phoneme alphabet=\"ipa\" ph=\"" + ph + "\">tomato</phoneme>");
    EXPECT_EQ(result.text, "tomato");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    const TtsPhoneticOverride& o = result.phoneticOverrides[0];
    EXPECT_EQ(o.wordIndex, 0);
    EXPECT_EQ(o.tokens, std::vector<std::string>{ph});
    EXPECT_EQ(o.scalarTokens, (std::vector<std::string>{"t", "\u0259", "\u02C8", "m", "\u0251", "\u02D0", "t", "\u0259", "\u028A"}));
    EXPECT_EQ(o.raw, ph);
    EXPECT_EQ(o.word, "tomato");

    const auto spaced = SSMLProcessor::process("<phoneme ph=\" h \u0259  l o\u028A \">\t hello </phoneme>");
    ASSERT_EQ(spaced.phoneticOverrides.size(), 1u);
    EXPECT_EQ(spaced.text, "\t hello ");
    EXPECT_EQ(spaced.phoneticOverrides[0].tokens, (std::vector<std::string>{"h", "\u0259", "l", "o\u028A"}));
    EXPECT_EQ(spaced.phoneticOverrides[0].scalarTokens.size(), 11u);  // spaces included
    EXPECT_EQ(spaced.phoneticOverrides[0].raw, " h \u0259  l o\u028A ");
    EXPECT_EQ(spaced.phoneticOverrides[0].word, "hello");

    const auto empty = SSMLProcessor::process("<phoneme ph=\"\">x</phoneme>");
    ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
    EXPECT_EQ(empty.phoneticOverrides[0].tokens, std::vector<std::string>{""});
    EXPECT_TRUE(empty.phoneticOverrides[0].scalarTokens.empty());
}

// The word index is the index of the word in the plain text: markup of earlier elements is not
// counted, their replacements are.
TEST(SSMLProcessor, WordIndexesCountThePlainTextOnly) {
    struct Case {
        std::string input, text;
        std::vector<int> indexes;
    };
    for (const auto& c : std::vector<Case>{
             {"<phoneme ph=\"a\">b</phoneme> <phoneme ph=\"c\">d</phoneme>", "b d", {0, 1}},
             {"Say <phoneme ph=\"t\">tomato</phoneme> now", "Say tomato now", {1}},
             {"<sub alias=\"World Wide Web\">WWW</sub> <phoneme ph=\"x\">site</phoneme>", "World Wide Web site", {3}},
             {"<say-as interpret-as=\"cardinal\">21</say-as> <phoneme ph=\"x\">cats</phoneme>", "twenty-one cats", {2}},
             {"<speak attr=\"v\"> I'm \U0001F600 <phoneme ph=\"x\">ok</phoneme></speak>", "<speak attr=\"v\"> I'm \U0001F600 ok</speak>", {5}},
             // A run that reaches the element is not yet a word.
             {"pre<phoneme ph=\"x\">fix</phoneme>", "prefix", {0}},
             // Unrecognised markup stays in the text and its words count.
             {"<sub>a</sub> <phoneme ph=\"x\">y</phoneme>", "<sub>a</sub> y", {3}},
             // A mark that starts the next replacement joins the letter before it.
             {"a<phoneme ph=\"1\">b</phoneme><sub alias=\"\u0301 \">s</sub><phoneme ph=\"2\">c</phoneme>",
              "ab\u0301 c", {0, 1}},
         }) {
        const auto result = SSMLProcessor::process(c.input);
        EXPECT_EQ(result.text, c.text) << c.input;
        std::vector<int> indexes;
        for (const auto& o : result.phoneticOverrides) indexes.push_back(o.wordIndex);
        EXPECT_EQ(indexes, c.indexes) << c.input;
    }
}

TEST(SSMLProcessor, EqualIndexesKeepTheLatestElementFirst) {
    const auto result = SSMLProcessor::process("<phoneme ph=\"1\">a</phoneme><phoneme ph=\"2\">b</phoneme> <phoneme ph=\"3\">c</phoneme>");
    EXPECT_EQ(result.text, "ab c");
    ASSERT_EQ(result.phoneticOverrides.size(), 3u);
    EXPECT_EQ(result.phoneticOverrides[0].raw, "2");
    EXPECT_EQ(result.phoneticOverrides[1].raw, "1");
    EXPECT_EQ(result.phoneticOverrides[2].raw, "3");
    EXPECT_EQ(result.phoneticOverrides[2].wordIndex, 1);
}

TEST(SSMLProcessor, InvalidUtf8IsReadWithReplacementCharacters) {
    const auto result = SSMLProcessor::process("\xFF <sub alias=\"a\">b</sub>");
    EXPECT_EQ(result.text, "\uFFFD a");
}

// The elements as the regular expressions they were once read with would find them; the parser
// must agree on every text, while taking time in proportion to its length.
TEST(SSMLTagParser, AgreesWithTheElementPatternsOnRandomMarkup) {
    using vocalith::textfront::Regex;
    using vocalith::textfront::toUtf16;
    using vocalith::textfront::toUtf8;
    const Regex element(u"<sub\\s+([^>]+)>([^<]*)</sub>", true);
    const Regex alias(u"\\balias\\s*=\\s*[\"']([^\"']*)[\"']", true);
    // Elements from parts of which some are broken, between loose pieces of markup.
    const std::vector<std::vector<std::string>> parts{
        {"<sub", "<SUB", "<\u017Fub", "<su", "<sub>"},
        {" ", "  ", "\t", "", "\n ", "\u00A0", "\v", "\u0085", "\u200B", "\u3000 ", "\u2028"},
        {"alias=\"v\"", " alias = 'w\"", "alias\u00A0=\u3000'x'", "_alias='n'", "1alias='n'", "-alias='y'",
         "xalias='n' alias='y'", "\u00e9alias='n'", "\u0301alias='m'", "alias=", "alias=\"", "a alias='z'", "ALIAS='u'"},
        {">", "", ">>", "/>"},
        {"c", "", "\U0001F600", "<", "a<b"},
        {"</sub>", "</SUB>", "</sub", "</su>", "</subx>", ""},
    };
    const char* loose[] = {"<", ">", "'", "\"", " ", "alias", "</sub>", "x"};
    std::mt19937 rng(11);
    std::size_t elements = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < pieces; ++k) {
            if (rng() % 3 == 0) {
                text += loose[rng() % std::size(loose)];
                continue;
            }
            for (const auto& choices : parts) text += choices[rng() % 2 == 0 ? 0 : rng() % choices.size()];
        }
        std::vector<std::pair<std::string, std::size_t>> expected;  // alias and start, text order
        const std::u16string u = toUtf16(text);
        for (const auto& m : element.allMatches(u)) {
            const std::u16string attributes = m.group(u, 1);
            const auto a = alias.firstMatch(attributes);
            if (!a) continue;
            expected.emplace_back(toUtf8(a->group(attributes, 1)), toUtf8(u.substr(0, static_cast<std::size_t>(m.start))).size());
        }
        std::vector<std::pair<std::string, std::size_t>> found;
        for (const auto& tag : SSMLTagParser::parse(text))
            found.emplace_back(std::get<SSMLParsedTag::Sub>(tag.type).alias, tag.range.begin);
        std::reverse(found.begin(), found.end());
        EXPECT_EQ(found, expected) << text;
        elements += expected.size();
    }
    EXPECT_GT(elements, 1000u);  // the parts do make elements
}

TEST(SSMLProcessor, MegabytesOfUnclosedAndManyElementsKeepTheirMeaning) {
    // Unclosed openings pass through unchanged, and an element after them is still read.
    for (const std::string unit : {"<sub alias=", "<sub alias=\"", "<phoneme ph='x'>", "<say-as ", "<sub "}) {
        std::string text;
        while (text.size() < 1'000'000) text += unit;
        const auto result = SSMLProcessor::process(text + "x> <sub alias=\"end\">e</sub>");
        EXPECT_EQ(result.text, text + "x> end") << unit;
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }
    // One attribute list of a megabyte with no value in it.
    std::string attributes;
    while (attributes.size() < 1'000'000) attributes += " alias=alias=";
    EXPECT_EQ(SSMLProcessor::process("<sub" + attributes + ">x</sub>").text, "<sub" + attributes + ">x</sub>");

    // Every element counts the words before it.
    std::string many;
    const int count = 40'000;
    for (int i = 0; i < count; ++i) many += "w <phoneme ph=\"p\">x</phoneme> ";
    const auto result = SSMLProcessor::process(many);
    ASSERT_EQ(result.phoneticOverrides.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(result.phoneticOverrides[static_cast<std::size_t>(i)].wordIndex, 2 * i + 1);
    EXPECT_EQ(result.text.size(), static_cast<std::size_t>(count) * 4);
}
