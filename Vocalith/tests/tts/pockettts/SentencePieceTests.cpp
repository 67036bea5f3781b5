// SentencePiece model reading and unigram encoding: a model trained by the reference trainer,
// and hand-built files for the wire-format and search rules.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "PocketTtsTestSupport.hpp"
#include "tts/pockettts/SentencePieceTokenizer.hpp"

using namespace vocalith;
using namespace vocalith::pockettest;
using SentencePieceProto::ParseError;

namespace {

std::vector<std::uint8_t> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ParseError parseError(const std::vector<std::uint8_t>& bytes) {
    try {
        SentencePieceTokenizer t(bytes);
    } catch (const SentencePieceProto::ParseFailure& e) {
        return e.error;
    }
    ADD_FAILURE() << "parsed";
    return ParseError::invalidData;
}

SentencePieceTokenizer tokenizer(const std::vector<PieceSpec>& pieces) { return SentencePieceTokenizer(modelFile(pieces)); }

std::vector<PieceSpec> withBytes(std::vector<PieceSpec> pieces) {
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        pieces.push_back({name, 0.0f});
    }
    return pieces;
}

}  // namespace

TEST(SentencePieceTokenizer, MatchesTheReferenceEncoderOnATrainedModel) {
    const auto folder = englishPack() / "constants_bin";
    const SentencePieceTokenizer tok(readAll(folder / "tokenizer.model"));
    ASSERT_GT(tok.pieces().size(), 256u);
    EXPECT_EQ(tok.pieces()[0].piece, "<unk>");
    EXPECT_EQ(tok.byteToId().size(), 256u);
    EXPECT_EQ(tok.byteToId().at(0x0A), tok.pieceId("<0x0A>"));
    std::ifstream in(folder / "tokenizer_expected.json");
    const auto expected = nlohmann::json::parse(in);
    ASSERT_GE(expected.size(), 6u);
    for (const auto& probe : expected) {
        EXPECT_EQ(tok.encode(probe["text"].get<std::string>()), probe["ids"].get<std::vector<int>>())
            << probe["text"];
    }
}

TEST(SentencePieceTokenizer, NormalisesSpacesOnlyAndKeepsThemUncollapsed) {
    const auto tok = tokenizer({{"\u2581", -1.0f}, {"a", -1.0f}, {"b", -1.0f}, {"\t", -1.0f}});
    EXPECT_TRUE(tok.encode("").empty());
    EXPECT_EQ(tok.encode(" "), (std::vector<int>{0, 0}));
    EXPECT_EQ(tok.encode("a  b"), (std::vector<int>{0, 1, 0, 0, 2}));
    EXPECT_EQ(tok.encode("a\tb"), (std::vector<int>{0, 1, 3, 2}));
}

TEST(SentencePieceTokenizer, PrefersTheBestTotalAndTheLongerLastPieceOnTies) {
    // "▁ab": ▁ + ab (-1 + -1) beats ▁a + b (-1.5 + -1).
    auto tok = tokenizer({{"\u2581", -1.0f}, {"ab", -1.0f}, {"\u2581a", -1.5f}, {"b", -1.0f}, {"a", -5.0f}});
    EXPECT_EQ(tok.encode("ab"), (std::vector<int>{0, 1}));
    // Equal totals (-2): the path whose last piece is longer wins.
    tok = tokenizer({{"\u2581", -1.0f}, {"ab", -1.0f}, {"\u2581a", -1.0f}, {"b", -1.0f}, {"a", -5.0f}});
    EXPECT_EQ(tok.encode("ab"), (std::vector<int>{0, 1}));
}

TEST(SentencePieceTokenizer, FallsBackToBytesOrDropsTheCharacter) {
    const auto tok = tokenizer(withBytes({{"\u2581", -1.0f}, {"a", -1.0f}}));
    EXPECT_FLOAT_EQ(tok.unknownScore(), -11.0f);
    const int c3 = tok.pieceId("<0xC3>"), a9 = tok.pieceId("<0xA9>");
    EXPECT_EQ(tok.encode("a\u00E9a"), (std::vector<int>{0, 1, c3, a9, 1}));
    // Without byte pieces the character vanishes and its neighbours stay.
    const auto bare = tokenizer({{"\u2581", -1.0f}, {"a", -1.0f}});
    EXPECT_EQ(bare.encode("a\u00E9a"), (std::vector<int>{0, 1, 1}));
    // An empty vocabulary encodes to nothing rather than failing.
    EXPECT_TRUE(tokenizer({}).encode("abc").empty());
}

TEST(SentencePieceTokenizer, CanonicalEquivalenceDuplicatesAndControlText) {
    // The decomposed é matches the precomposed piece in one two-scalar step.
    const auto tok = tokenizer({{"\u2581", -1.0f}, {"\u00E9", -1.0f}, {"xy", -3.0f}, {"xy", -2.0f}, {"</s>", -1.0f},
                                {"e", -4.0f}, {"\u0301", -4.0f}, {"x", -9.0f}, {"y", -9.0f}});
    EXPECT_EQ(tok.encode("e\u0301"), (std::vector<int>{0, 1}));
    EXPECT_EQ(tok.pieceId("e\u0301"), 1);
    EXPECT_EQ(tok.pieceId("xy"), 3);  // the later duplicate wins
    EXPECT_EQ(tok.encode("xy"), (std::vector<int>{0, 3}));
    EXPECT_EQ(tok.encode("</s>"), (std::vector<int>{0, 4}));
    EXPECT_EQ(tok.maxPieceLength(), 4);
}

TEST(SentencePieceProto, SkipsOtherFieldsAndRefusesBrokenFiles) {
    // Top-level fields 2 (trainer spec) and 3 (normaliser spec) as sub-messages, plus a varint,
    // a fixed64 and a fixed32 field, around one piece that also carries an unknown field.
    Proto good;
    good.lengthDelimited(2, {0x08, 0x01}).key(9, 0).varint(300).key(10, 1);
    for (int i = 0; i < 8; ++i) good.bytes.push_back(0);
    Proto piece;
    piece.text(1, "zz").fixed32(2, -2.5f).key(7, 5).bytes.insert(piece.bytes.end(), {1, 2, 3, 4});
    good.lengthDelimited(1, piece.bytes).lengthDelimited(3, {0x0A, 0x00}).key(11, 5);
    for (int i = 0; i < 4; ++i) good.bytes.push_back(0);
    const SentencePieceTokenizer tok(good.bytes);
    ASSERT_EQ(tok.pieces().size(), 1u);
    EXPECT_EQ(tok.pieces()[0].piece, "zz");
    EXPECT_FLOAT_EQ(tok.pieces()[0].score, -2.5f);
    EXPECT_TRUE(SentencePieceTokenizer(std::vector<std::uint8_t>{}).pieces().empty());

    // A piece without fields has empty text and score 0; a repeated field overwrites.
    Proto repeated;
    Proto inner;
    inner.text(1, "a").text(1, "b").fixed32(2, 1.0f).fixed32(2, 2.0f);
    repeated.lengthDelimited(1, {}).lengthDelimited(1, inner.bytes);
    const SentencePieceTokenizer rep(repeated.bytes);
    EXPECT_EQ(rep.pieces()[0].piece, "");
    EXPECT_EQ(rep.pieces()[0].score, 0.0f);
    EXPECT_EQ(rep.pieces()[1].piece, "b");
    EXPECT_EQ(rep.pieces()[1].score, 2.0f);

    auto cut = modelFile({{"hello", -1.0f}});
    cut.resize(cut.size() - 3);
    Proto group;
    group.key(5, 3);
    Proto groupInPiece;
    groupInPiece.lengthDelimited(1, {0x1B});  // field 3, wire type 3
    Proto tenByte;
    tenByte.bytes = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81};
    Proto badUtf8;
    badUtf8.lengthDelimited(1, Proto().text(1, std::string("\xC3\x28", 2)).bytes);
    Proto overLength;
    overLength.key(1, 2).varint(100).bytes.push_back(0);
    Proto innerRunsOut;  // the piece's own length ends inside its score
    innerRunsOut.lengthDelimited(1, {0x15, 0x00, 0x00});
    EXPECT_EQ(parseError(cut), ParseError::unexpectedEnd);
    EXPECT_EQ(parseError(group.bytes), ParseError::invalidData);
    EXPECT_EQ(parseError(groupInPiece.bytes), ParseError::invalidData);
    EXPECT_EQ(parseError(tenByte.bytes), ParseError::invalidData);
    EXPECT_EQ(parseError({0x08, 0x80}), ParseError::unexpectedEnd);
    EXPECT_EQ(parseError(badUtf8.bytes), ParseError::invalidUtf8);
    EXPECT_EQ(parseError(overLength.bytes), ParseError::unexpectedEnd);
    EXPECT_EQ(parseError(innerRunsOut.bytes), ParseError::unexpectedEnd);
}

TEST(SentencePieceProto, TenthVarintByteCarriesOnlyTheTopBit) {
    const std::vector<std::uint8_t> bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    std::size_t offset = 0;
    EXPECT_EQ(SentencePieceProto::readVarint(bytes, bytes.size(), offset), ~std::uint64_t{0});
    EXPECT_EQ(offset, 10u);
    offset = 0;
    const std::vector<std::uint8_t> small{0xAC, 0x02};
    EXPECT_EQ(SentencePieceProto::readVarint(small, small.size(), offset), 300u);
    offset = 0;
    EXPECT_THROW(SentencePieceProto::readVarint(small, 1, offset), SentencePieceProto::ParseFailure);
}
