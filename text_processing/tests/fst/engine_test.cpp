#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

#include "GrammarFixtures.hpp"
#include "fst/engine.hpp"

namespace g = text_processing::grammars;
namespace tf = text_processing::fst;
using tf::testing::load;
using Arc = ::fst::StdArc;

namespace {

std::string gzip(const std::string& raw) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(raw.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::unique_ptr<const tf::Grammar> load_bytes(const std::string& bytes) {
  return tf::load_gz(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string image_of(const g::Rule& r) {
  std::ostringstream out;
  r.Write(out, ::fst::FstWriteOptions("t"));
  return out.str();
}

}  // namespace

TEST(GrammarEngine, AppliesTheCheapestPathAndRejectsWhatItCannotRead) {
  // "ab" -> "x" costs 2, "ab" -> "y" costs 1; "c" -> "z".
  auto grammar = load(g::alt({g::weighted(g::cross("ab", "x"), 2), g::weighted(g::cross("ab", "y"), 1),
                              g::cross("c", "z")}));
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "ab"), "y");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "c"), "z");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "a"), std::nullopt);    // no final state reached
  EXPECT_EQ(tf::engine::apply(grammar.get(), "abc"), std::nullopt);  // never a partial output
  EXPECT_EQ(tf::engine::apply(nullptr, "ab"), std::nullopt);
}

TEST(GrammarEngine, EmptyInputAndEmptyOutputGiveNothing) {
  auto identity = load(g::star(g::byte_range(1, 255)));
  EXPECT_EQ(tf::engine::apply(identity.get(), ""), std::nullopt);  // accepted, but the output is empty
  EXPECT_EQ(tf::engine::apply(identity.get(), "héllo"), "héllo");
  auto deleter = load(g::del("abc"));
  EXPECT_EQ(tf::engine::apply(deleter.get(), "abc"), std::nullopt);
  auto needs_text = load(g::plus(g::byte_range('a', 'z')));
  EXPECT_EQ(tf::engine::apply(needs_text.get(), ""), std::nullopt);
}

TEST(GrammarEngine, EqualCostTiesAlwaysGiveTheSameOutput) {
  auto grammar = load(g::alt({g::cross("a", "first"), g::cross("a", "second")}));
  const auto once = tf::engine::apply(grammar.get(), "a");
  ASSERT_TRUE(once == "first" || once == "second");
  for (int k = 0; k < 20; ++k) EXPECT_EQ(tf::engine::apply(grammar.get(), "a"), once);
}

TEST(GrammarEngine, EpsilonWeightsCountTowardsThePath) {
  // Both paths write "q"; the epsilon-only detour carries the lower total.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState(), s3 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc('a', 'p', 0.5f, s3));
  r.AddArc(s0, Arc(0, 0, 0.1f, s1));
  r.AddArc(s1, Arc(0, 0, 0.1f, s2));
  r.AddArc(s2, Arc('a', 'q', 0.1f, s3));
  r.SetFinal(s3, 0.0f);
  auto grammar = load(r);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "a"), "q");
}

TEST(GrammarEngine, IncompleteUtf8OutputIsReplaced) {
  auto grammar = load(g::cross("x", "a\xC3"));
  EXPECT_EQ(tf::engine::apply(grammar.get(), "x"), "a\xEF\xBF\xBD");
}

TEST(GrammarEngine, ACycleInTheRememberedPathGivesNothing) {
  // A negatively weighted loop away from the start makes the remembered predecessors circle forever;
  // the walk back must stop and report nothing.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc(0, 'x', 0.0f, s1));
  r.AddArc(s1, Arc(0, 'a', -1.0f, s2));
  r.AddArc(s2, Arc(0, 'b', -1.0f, s1));
  r.SetFinal(s1, 0.0f);
  auto grammar = load(r);
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), ""), std::nullopt);
}

TEST(GrammarEngine, AGrammarThatFailsToLoadIsAbsentNotFatal) {
  const std::string good = image_of(g::cross("a", "b"));
  EXPECT_NE(load_bytes(gzip(good)), nullptr);

  std::string truncated = gzip(good);
  truncated.resize(truncated.size() / 2);
  std::string wrong_magic = good;
  wrong_magic[0] ^= 0x55;
  std::string cut_image = good.substr(0, good.size() - 6);
  // An arc pointing past the last state: the arc's next-state field is the image's last four bytes
  // before the final state's data, so corrupt the whole tail with large values.
  g::Rule bad_target;
  auto a = bad_target.AddState(), b = bad_target.AddState();
  bad_target.SetStart(a);
  bad_target.SetFinal(b, 0.0f);
  bad_target.AddArc(a, Arc('a', 'a', 0.0f, b));
  std::string out_of_range = image_of(bad_target);
  const std::string needle("\x01\x00\x00\x00", 4);  // next state 1, right after the arc's weight
  const auto at = out_of_range.rfind(needle);
  ASSERT_NE(at, std::string::npos);
  out_of_range.replace(at, 4, std::string("\x39\x05\x00\x00", 4));

  for (const std::string& bytes : {std::string("not gzip at all"), std::string(), truncated, gzip("junk"),
                                   gzip(wrong_magic), gzip(cut_image), gzip(out_of_range)}) {
    EXPECT_EQ(load_bytes(bytes), nullptr);
  }

  ::fst::VectorFst<::fst::LogArc> log_arcs;
  log_arcs.AddState();
  log_arcs.SetStart(0);
  log_arcs.SetFinal(0, 0.0);
  std::ostringstream log_image;
  log_arcs.Write(log_image, ::fst::FstWriteOptions("t"));
  EXPECT_EQ(load_bytes(gzip(log_image.str())), nullptr);  // arc type must be "standard"
}
