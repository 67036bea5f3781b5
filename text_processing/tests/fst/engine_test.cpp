#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fst/const-fst.h>

#include "GrammarFixtures.hpp"
#include "fst/engine.hpp"
#include "fst/pieces.hpp"
#include "text.hpp"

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

std::string gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[4096];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// A stored image split into its header and the bytes after it, so that tests can damage either.
struct Image {
  ::fst::FstHeader header;
  std::string body;

  explicit Image(const std::string& raw) {
    std::istringstream in(raw);
    header.Read(in, "t");
    body = raw.substr(static_cast<std::size_t>(in.tellg()));
  }
  std::string bytes() const {
    std::ostringstream out;
    header.Write(out, "t");
    return out.str() + body;
  }
  // The record of state `s` in a "const" image: final weight, first arc, arcs, input and output epsilons.
  std::uint32_t* state_field(int s, int field) {
    return reinterpret_cast<std::uint32_t*>(&body[sizeof(::fst::StdConstFst::ConstState) * s + 4 * field]);
  }
  // Arc `k` of a "const" image, and its next state.
  char* arc(int k) {
    const std::size_t states = sizeof(::fst::StdConstFst::ConstState) * static_cast<std::size_t>(header.NumStates());
    return &body[states + sizeof(Arc) * static_cast<std::size_t>(k)];
  }
  std::int32_t* next_state(int k) { return reinterpret_cast<std::int32_t*>(arc(k) + 12); }
};

// The first state of a "const" image that has arcs.
int first_with_arcs(Image& i) {
  int s = 0;
  while (*i.state_field(s, 2) == 0) ++s;
  return s;
}

// 0 -a:x-> 1 -c:z-> 2 and 0 -b:y-> 2, 2 final: "ac" -> "xz", "b" -> "y".
g::Rule three_states() {
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc('a', 'x', 0.0f, s1));
  r.AddArc(s0, Arc('b', 'y', 0.0f, s2));
  r.AddArc(s1, Arc('c', 'z', 0.0f, s2));
  r.SetFinal(s2, 0.0f);
  return r;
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

TEST(GrammarEngine, PathsThroughLoopsOfArcsThatReadNothingAreKept) {
  // s2 reads nothing on its own: only through the loop s2 -> s1 -> s3 does it go on to read "a".
  // The walk keeps a path only where some path ahead reads the next byte, so the loop's states
  // must each know what all of them lead to.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState(), s3 = r.AddState(), s4 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc('b', 'x', 0.0f, s2));
  r.AddArc(s1, Arc(0, 0, 0.0f, s2));
  r.AddArc(s1, Arc(0, 'z', 0.0f, s3));
  r.AddArc(s2, Arc(0, 0, 0.0f, s1));
  r.AddArc(s3, Arc('a', 'y', 0.0f, s4));
  r.SetFinal(s4, 0.0f);
  r.SetFinal(s2, 5.0f);
  auto grammar = load(r);
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "ba"), "xzy");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "b"), "x");  // ends in s2 itself
  EXPECT_EQ(tf::engine::apply(grammar.get(), "bb"), std::nullopt);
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

TEST(GrammarEngine, AZeroByteIsNotReadByAnArcThatReadsNothing) {
  // 0 -:x-> 1 (final), and 0 -a:y-> 2 -:-> 3 -b:-> 4 (final).
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState(), s3 = r.AddState(), s4 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc(0, 'x', 0.0f, s1));
  r.AddArc(s0, Arc('a', 'y', 0.0f, s2));
  r.AddArc(s2, Arc(0, 0, 0.0f, s3));
  r.AddArc(s3, Arc('b', 0, 0.0f, s4));
  r.SetFinal(s1, 0.0f);
  r.SetFinal(s4, 0.0f);
  auto grammar = load(r);
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), ""), "x");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "ab"), "y");
  EXPECT_EQ(tf::engine::apply(grammar.get(), std::string_view("\0", 1)), std::nullopt);
  EXPECT_EQ(tf::engine::apply(grammar.get(), std::string_view("a\0b", 3)), std::nullopt);
}

TEST(GrammarEngine, ABytesArcIsFoundPastArcsThatReadNothingWhetherItsBytesRunOnOrNot) {
  // 0 reads 'a' and 'b' (bytes that run on) after an arc that reads nothing to 1, which reads 'c'
  // and 'e' (a gap) and, twice over, 'f'; 2 is final.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc(0, 'e', 0.5f, s1));
  r.AddArc(s0, Arc('a', '1', 0.0f, s2));
  r.AddArc(s0, Arc('b', '2', 0.0f, s2));
  r.AddArc(s1, Arc('c', '3', 0.0f, s2));
  r.AddArc(s1, Arc('e', '5', 0.0f, s2));
  r.AddArc(s1, Arc('f', '6', 0.3f, s2));
  r.AddArc(s1, Arc('f', '7', 0.2f, s2));
  r.SetFinal(s2, 0.0f);
  auto grammar = load(r);
  ASSERT_NE(grammar, nullptr);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a", "1"}, {"b", "2"}, {"c", "e3"}, {"e", "e5"}, {"f", "e7"},
      {"`", std::nullopt}, {"d", std::nullopt}, {"g", std::nullopt}, {"\xFF", std::nullopt},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), input), want) << input;
}

TEST(GrammarEngine, AStateWithManyArcsFindsEachBytesArcs) {
  // A state reading most letters (gaps at 'G' and 'z', 'q' twice over, 0xFE too), reached once by
  // arcs that read nothing and once alone, so that it is walked both with and without a closure;
  // each letter read goes on to a state that reads "!" or ends.
  for (const bool behind_nothing : {false, true}) {
    g::Rule r;
    auto s0 = r.AddState(), wide = r.AddState(), s2 = r.AddState(), s3 = r.AddState();
    r.SetStart(s0);
    if (behind_nothing) {
      r.AddArc(s0, Arc(0, '>', 0.0f, wide));
    } else {
      r.AddArc(s0, Arc('>', '>', 0.0f, wide));
    }
    for (int b = 'A'; b <= 'z'; ++b) {
      if (b == 'G' || b == 'z') continue;
      r.AddArc(wide, Arc(b, b == 'q' ? 'x' : b, b == 'q' ? 0.3f : 0.0f, s2));
    }
    r.AddArc(wide, Arc('q', 'y', 0.2f, s2));
    r.AddArc(wide, Arc(0xFE, '#', 0.0f, s2));
    r.AddArc(s2, Arc('!', '!', 0.0f, s3));
    r.SetFinal(s2, 0.0f);
    r.SetFinal(s3, 0.0f);
    auto grammar = load(r);
    ASSERT_NE(grammar, nullptr);
    const std::string lead = behind_nothing ? "" : ">";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"A", ">A"}, {"F", ">F"}, {"H!", ">H!"}, {"q", ">y"}, {"q!", ">y!"}, {"y", ">y"}, {"\xFE", ">#"},
        {"G", std::nullopt}, {"z", std::nullopt}, {"@", std::nullopt}, {"{", std::nullopt}, {"AB", std::nullopt},
    };
    for (const auto& [input, want] : cases) {
      EXPECT_EQ(tf::engine::apply(grammar.get(), lead + input), want) << behind_nothing << " " << input;
    }
  }
}

TEST(GrammarEngine, AValueCopiedByteByByteIsWrittenWholeAndJudgedByWhatFollowsIt) {
  // A field's value copied as it stands (a state that writes each byte it reads and stays), then
  // "!" or "?" (written "Q"); "abc" also has a dearer reading of its own. The same copy up to the
  // end of the text in a second grammar.
  const g::Rule copy = g::star(g::any_byte_except("\""));
  auto field = load(g::optimize(g::alt({g::seq({g::del("v: \""), copy, g::del("\""), g::alt({g::acc("!"), g::cross("?", "Q")})}),
                                         g::weighted(g::seq({g::del("v: \""), g::cross("abc", "ABC"), g::del("\"!")}), 0.5f)})));
  auto rest = load(g::optimize(g::seq({g::del("v: "), copy})));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(rest, nullptr);
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"v: \"hello world\"!", "hello world!"},
      {"v: \"héllo 1234567890 अमर\"?", "héllo 1234567890 अमरQ"},
      {"v: \"abc\"!", "abc!"},
      {"v: \"x\"!", "x!"},
      {"v: \"\"!", "!"},
      {"v: \"abc\"", std::nullopt},
      {"v: \"a long value\"x", std::nullopt},
      {"v: \"unclosed", std::nullopt},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(tf::engine::apply(field.get(), input), want) << input;
  EXPECT_EQ(tf::engine::apply(rest.get(), "v: to the very end 42"), "to the very end 42");
  EXPECT_EQ(tf::engine::apply(rest.get(), "v: quote \" inside"), std::nullopt);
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

TEST(GrammarEngine, TheBuilderStoresSortedConstImagesThatLoadAsTheyAre) {
  // Arcs added out of order: the builder sorts them and says so in the header.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc('b', 'y', 0.0f, s1));
  r.AddArc(s0, Arc('a', 'x', 0.0f, s1));
  r.SetFinal(s1, 0.0f);
  Image stored(gunzip(g::to_gz(r, "t")));
  EXPECT_EQ(stored.header.FstType(), "const");
  EXPECT_NE(stored.header.Properties() & ::fst::kILabelSorted, 0u);
  auto grammar = load_bytes(gzip(stored.bytes()));
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "a"), "x");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "b"), "y");

  // A const image that does not claim sorted arcs is sorted on loading.
  ::fst::StdConstFst unsorted(r);
  std::ostringstream out;
  unsorted.Write(out, ::fst::FstWriteOptions("t"));
  ASSERT_EQ(unsorted.Properties(::fst::kILabelSorted, true), 0u);
  auto sorted_on_load = load_bytes(gzip(out.str()));
  ASSERT_NE(sorted_on_load, nullptr);
  EXPECT_EQ(tf::engine::apply(sorted_on_load.get(), "a"), "x");
  EXPECT_EQ(tf::engine::apply(sorted_on_load.get(), "b"), "y");
}

namespace {
// Every damage of the table in its definition, done to `good`, keeps the image from loading.
void expect_damage_rejected(const std::string& good);
}  // namespace

TEST(GrammarEngine, ADamagedConstImageIsRejected) {
  // As built (it claims to be acyclic, so it is read as the library's machine), and claiming only
  // sorted arcs, as a looping grammar does (copied arc by arc as it is inflated).
  const std::string built = gunzip(g::to_gz(three_states(), "t"));
  Image sorted_only(built);
  sorted_only.header.SetProperties(::fst::kILabelSorted);
  for (const std::string& good : {built, sorted_only.bytes()}) {
    {
      auto grammar = load_bytes(gzip(good));
      ASSERT_NE(grammar, nullptr);
      EXPECT_EQ(tf::engine::apply(grammar.get(), "ac"), "xz");
      EXPECT_EQ(tf::engine::apply(grammar.get(), "b"), "y");
    }
    expect_damage_rejected(good);
  }
}

namespace {

void expect_damage_rejected(const std::string& good) {
  using Damage = void (*)(Image&);
  const std::pair<const char*, Damage> cases[] = {
      {"arcs of a state placed elsewhere", [](Image& i) { *i.state_field(1, 1) += 1; }},
      {"more arcs than stored", [](Image& i) { *i.state_field(2, 2) += 1; }},
      {"more input epsilons than arcs", [](Image& i) { *i.state_field(1, 3) = 2; }},
      {"more output epsilons than arcs", [](Image& i) { *i.state_field(0, 4) = 3; }},
      {"input epsilons counted that no arc has", [](Image& i) { *i.state_field(first_with_arcs(i), 3) = 1; }},
      {"output epsilons counted that no arc has", [](Image& i) { *i.state_field(first_with_arcs(i), 4) = 1; }},
      {"an arc to a state past the last", [](Image& i) { *i.next_state(2) = 3; }},
      {"an arc to a negative state", [](Image& i) { *i.next_state(0) = -2; }},
      {"a start past the last state", [](Image& i) { i.header.SetStart(3); }},
      {"unsorted arcs claimed sorted", [](Image& i) { std::swap_ranges(i.arc(0), i.arc(1), i.arc(1)); }},
      {"more states than the member can hold", [](Image& i) { i.header.SetNumStates(std::int64_t{1} << 30); }},
      {"more arcs than the member can hold", [](Image& i) { i.header.SetNumArcs(std::int64_t{1} << 31); }},
      {"a negative state count", [](Image& i) { i.header.SetNumStates(-1); }},
      {"the aligned layout", [](Image& i) { i.header.SetVersion(1); }},
      {"symbol tables announced", [](Image& i) { i.header.SetFlags(::fst::FstHeader::HAS_ISYMBOLS); }},
      {"bytes after the machine", [](Image& i) { i.body += "tail"; }},
      {"arcs cut short", [](Image& i) { i.body.resize(i.body.size() - 4); }},
  };
  for (const auto& [what, damage] : cases) {
    Image image(good);
    damage(image);
    EXPECT_EQ(load_bytes(gzip(image.bytes())), nullptr) << what;
  }
}

}  // namespace

TEST(GrammarEngine, AStartStateWithoutStatesIsRejected) {
  // Composition would begin at a state that does not exist.
  g::Rule empty;
  empty.SetStart(0);
  EXPECT_EQ(load_bytes(gzip(image_of(empty))), nullptr);
  Image stored(gunzip(g::to_gz(g::Rule(), "t")));
  stored.header.SetStart(0);
  EXPECT_EQ(load_bytes(gzip(stored.bytes())), nullptr);
  // A machine with no states and no start is valid and reads nothing.
  auto nothing = load_bytes(gzip(image_of(g::Rule())));
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(tf::engine::apply(nothing.get(), "a"), std::nullopt);
}

TEST(GrammarEngine, AVectorImageIsCheckedBeforeItsCountsAreBelieved) {
  const std::string good = image_of(three_states());
  ASSERT_NE(load_bytes(gzip(good)), nullptr);
  // Each state is its final weight, its arc count, then its arcs.
  const std::pair<const char*, void (*)(Image&)> cases[] = {
      {"an arc count far beyond the bytes", [](Image& i) { const std::int64_t n = std::int64_t{1} << 40;
                                                           std::memcpy(&i.body[4], &n, sizeof n); }},
      {"a negative arc count", [](Image& i) { const std::int64_t n = -1; std::memcpy(&i.body[4], &n, sizeof n); }},
      {"more states than stored", [](Image& i) { i.header.SetNumStates(std::int64_t{1} << 40); }},
      {"bytes after the last state", [](Image& i) { i.body += "tail"; }},
      {"symbol tables announced", [](Image& i) { i.header.SetFlags(::fst::FstHeader::HAS_OSYMBOLS); }},
  };
  for (const auto& [what, damage] : cases) {
    Image image(good);
    damage(image);
    EXPECT_EQ(load_bytes(gzip(image.bytes())), nullptr) << what;
  }
}

TEST(GrammarEngine, ATypeNameLengthBeyondReasonIsRejected) {
  // The machine and arc type names follow the magic number, each after its 32-bit length.
  for (std::size_t at : {std::size_t{4}, std::size_t{4 + 4 + 5}}) {
    std::string image = gunzip(g::to_gz(three_states(), "t"));
    const std::int32_t huge = 0x7FFFFFF0;
    std::memcpy(&image[at], &huge, sizeof huge);
    EXPECT_EQ(load_bytes(gzip(image)), nullptr) << at;
  }
}

TEST(GrammarEngine, ClaimsOfAWholeMachineThatAreFalseDoNotMisleadComposition) {
  // A cycle through epsilon arcs in the composed machine, in an image that claims to have no cycle:
  // believed, epsilon removal would take a queue that ends the process.
  g::Rule cyclic;
  auto s0 = cyclic.AddState(), s1 = cyclic.AddState(), s2 = cyclic.AddState();
  cyclic.SetStart(s0);
  cyclic.AddArc(s0, Arc(0, 0, 1.0f, s1));
  cyclic.AddArc(s1, Arc(0, 0, 1.0f, s0));
  cyclic.AddArc(s0, Arc('a', 'a', 0.0f, s2));
  cyclic.AddArc(s2, Arc('b', 'b', 0.0f, s2));
  cyclic.SetFinal(s2, 0.0f);
  for (const std::string& raw : {gunzip(g::to_gz(cyclic, "t")), image_of(cyclic)}) {
    Image image(raw);
    image.header.SetProperties(image.header.Properties() | ::fst::kAcyclic | ::fst::kInitialAcyclic |
                               ::fst::kTopSorted | ::fst::kUnweighted | ::fst::kString);
    auto grammar = load_bytes(gzip(image.bytes()));
    ASSERT_NE(grammar, nullptr) << image.header.FstType();
    EXPECT_EQ(tf::engine::apply(grammar.get(), "ab"), "ab") << image.header.FstType();
  }
}

TEST(GrammarRules, EpsilonRemovalKeepsTheCheapestWayThroughArcsThatReadNothing) {
  // 0 =1=> 1 =1=> 2 -a:x-> 3 and 0 =3=> 2, where => reads and writes nothing; 1 is final at 5.
  g::Rule r;
  auto s0 = r.AddState(), s1 = r.AddState(), s2 = r.AddState(), s3 = r.AddState();
  r.SetStart(s0);
  r.AddArc(s0, Arc(0, 0, 1.0f, s1));
  r.AddArc(s0, Arc(0, 0, 3.0f, s2));
  r.AddArc(s1, Arc(0, 0, 1.0f, s2));
  r.AddArc(s2, Arc('a', 'x', 0.0f, s3));
  r.SetFinal(s1, 5.0f);
  r.SetFinal(s3, 0.0f);
  const g::Rule o = g::optimize(r);
  EXPECT_EQ(o.Properties(::fst::kNoEpsilons, true), ::fst::kNoEpsilons);
  ASSERT_EQ(o.NumArcs(o.Start()), 1u);
  ::fst::ArcIterator<g::Rule> it(o, o.Start());
  EXPECT_EQ(it.Value().ilabel, 'a');
  EXPECT_FLOAT_EQ(it.Value().weight.Value(), 2.0f);
  EXPECT_FLOAT_EQ(o.Final(o.Start()).Value(), 6.0f);
  EXPECT_EQ(o.NumStates(), 2);  // 1 and 2 are reached only through such arcs

  g::Rule loop;
  auto l0 = loop.AddState(), l1 = loop.AddState();
  loop.SetStart(l0);
  loop.AddArc(l0, Arc(0, 0, -1.0f, l1));
  loop.AddArc(l1, Arc(0, 0, -1.0f, l0));
  loop.SetFinal(l1, 0.0f);
  EXPECT_THROW(g::optimize(loop), std::logic_error);
}

TEST(GrammarRules, SeparatedRepeatsOneCopyOfItsItem) {
  const g::Rule item = g::alt({g::cross("a", "A"), g::cross("bb", "B")});
  const g::Rule sep = g::cross(",", ";");
  const g::Rule one_copy = g::optimize(g::separated(item, sep));
  auto grammar = load(one_copy);
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "a"), "A");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "a,bb,a"), "A;B;A");
  for (const char* rejected : {"", ",", "a,", ",a", "a,,a", "ab"}) {
    EXPECT_EQ(tf::engine::apply(grammar.get(), rejected), std::nullopt) << rejected;
  }
  const g::Rule two_copies = g::optimize(g::seq({item, g::star(g::seq({sep, item}))}));
  EXPECT_LT(one_copy.NumStates(), two_copies.NumStates());
}

TEST(GrammarEngine, RunsOfStatesThatWriteWithoutReadingAreWalkedAsOne) {
  // Long outputs written before, between and after the bytes read, sharing their beginnings, one of
  // them through a weighed arc (where a run stops) and one ending in a final state.
  const g::Rule rule = g::alt({g::seq({g::ins("tokens { cardinal { integer: \""), g::cross("1", "one"), g::ins("\" } }")}),
                               g::seq({g::ins("tokens { cardinal { integer: \""), g::cross("2", "two"),
                                       g::weighted(g::ins(" more"), 0.5f), g::ins("\" } }")}),
                               g::seq({g::ins("tokens { ordinal { "), g::cross("3", "third"), g::ins(" }"),
                                       g::cross("x", "!"), g::ins(" and after")})});
  auto grammar = load(g::shared_prefixes(rule));
  ASSERT_NE(grammar, nullptr);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "1"), "tokens { cardinal { integer: \"one\" } }");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "2"), "tokens { cardinal { integer: \"two more\" } }");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "3x"), "tokens { ordinal { third }! and after");
  EXPECT_EQ(tf::engine::apply(grammar.get(), "3"), std::nullopt);
  EXPECT_EQ(tf::engine::apply(grammar.get(), "4"), std::nullopt);
  // So many different long outputs that not all can be numbered: the walk still writes each. Each
  // number n is read as its three bytes and written after them, one state for each byte written.
  g::Rule many;
  const auto start = many.AddState();
  many.SetStart(start);
  auto text_of = [](int n) { return std::string{static_cast<char>('a' + n / 2704), static_cast<char>('a' + n / 52 % 52), static_cast<char>('a' + n % 52)}; };
  for (int n = 0; n < 65200; ++n) {
    auto at = start;
    for (char c : text_of(n)) {
      const auto next = many.AddState();
      many.AddArc(at, Arc(static_cast<unsigned char>(c), 0, 0.0f, next));
      at = next;
    }
    for (char c : "<" + std::to_string(n * 7) + ">") {
      const auto next = many.AddState();
      many.AddArc(at, Arc(0, static_cast<unsigned char>(c), 0.0f, next));
      at = next;
    }
    many.SetFinal(at, 0.0f);
  }
  auto big = load(many);
  ASSERT_NE(big, nullptr);
  for (int n : {0, 9, 12345, 65025, 65199}) EXPECT_EQ(tf::engine::apply(big.get(), text_of(n)), "<" + std::to_string(n * 7) + ">");
}

TEST(GrammarEngine, ANumbersReadingDependsOnHowManyDigitsFollowNotOnWhereTheWalkLooks) {
  // Three digits are read one way, through arcs that write between them, and 64 another; any other
  // run of digits at a higher cost, through a loop; words and runs alternate, one space apart. The
  // walk drops paths that cannot read the run of digits ahead, so each reading must still be the one
  // the run's length asks for: short, long, and past the longest count the walk keeps apart (63).
  const g::Rule d = g::byte_range('0', '9');
  const g::Rule three = g::seq({g::ins("<"), d, g::ins("."), d, d, g::ins(">")});
  std::vector<g::Rule> sixty_four{g::ins("#")};
  for (int k = 0; k < 64; ++k) sixty_four.push_back(d);
  const g::Rule other = g::weighted(g::seq({g::ins("["), g::plus(d), g::ins("]")}), 1.0f);
  const g::Rule word = g::plus(g::byte_range('a', 'z'));
  auto grammar = load(g::separated(g::alt({three, g::seq(sixty_four), other, word}), g::acc(" ")));
  ASSERT_NE(grammar, nullptr);
  auto reading = [](const std::string& run) {
    if (run.size() == 3) return "<" + run.substr(0, 1) + "." + run.substr(1) + ">";
    return run.size() == 64 ? "#" + run : "[" + run + "]";
  };
  for (std::size_t n : {1, 2, 3, 4, 62, 63, 64, 65, 130}) {
    std::string run;
    for (std::size_t k = 0; k < n; ++k) run += static_cast<char>('0' + (k * 7 + n) % 10);
    for (const auto& [text, read] : std::vector<std::pair<std::string, std::string>>{
             {run, reading(run)},
             {run + " ab", reading(run) + " ab"},
             {"ab " + run + " 123", "ab " + reading(run) + " <1.23>"},
             {"123 " + run + " 1234", "<1.23> " + reading(run) + " [1234]"}}) {
      EXPECT_EQ(tf::engine::apply(grammar.get(), text), read) << text;
    }
    EXPECT_EQ(tf::engine::apply(grammar.get(), run + "ab"), std::nullopt) << n;  // no word glued to a number
  }
}

TEST(GrammarEngine, ANumbersReadingDependsOnWhatFollowsItsDigitsNotOnWhereTheWalkLooks) {
  // Runs of digits read one way before each of several marks, letters, a space or the end, through
  // arcs that write between them, and any run at a higher cost otherwise. The walk drops paths that
  // cannot read the run ahead and what follows it: each reading must still be the one its mark asks
  // for, alone and read in turn after a text that differs only in that mark.
  const g::Rule d = g::byte_range('0', '9');
  const g::Rule run = g::plus(d);
  const g::Rule word = g::plus(g::byte_range('a', 'z'));
  const g::Rule number = g::alt({
      g::seq({g::ins("<"), run, g::cross(":", "h"), run, g::ins(">")}),
      g::seq({g::ins("("), run, g::cross(".", ","), run, g::ins(")")}),
      g::seq({g::ins("["), d, d, g::ins("]"), g::acc("%")}),
      g::seq({g::ins("{"), run, g::ins("}"), g::acc("-"), word}),
      g::weighted(g::seq({g::ins("#"), run}), 1.0f),
  });
  auto grammar = load(g::optimize(g::separated(g::alt({number, word}), g::acc(" "))));
  ASSERT_NE(grammar, nullptr);
  auto digits = [](std::size_t n, std::size_t seed) {
    std::string r;
    for (std::size_t k = 0; k < n; ++k) r += static_cast<char>('0' + (k * 3 + seed) % 10);
    return r;
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> cases;
  for (std::size_t n : {1, 2, 3, 5, 62, 63, 64}) {
    const std::string a = digits(n, 1), b = digits(2, n);
    cases.push_back({a + ":" + b, "<" + a + "h" + b + ">"});
    cases.push_back({a + "." + b, "(" + a + "," + b + ")"});
    cases.push_back({a + "%", n == 2 ? std::optional<std::string>("[" + a + "]%") : std::nullopt});
    cases.push_back({a + "-ab", "{" + a + "}-ab"});
    cases.push_back({a, "#" + a});
    cases.push_back({"ab " + a + " cd", "ab #" + a + " cd"});
    cases.push_back({a + ":", std::nullopt});
    cases.push_back({a + "ab", std::nullopt});
  }
  for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text), read) << text;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text, true), read) << text;
  }
}

TEST(GrammarEngine, ANumbersReadingDependsOnHowManyDigitsFollowItsMarkNotOnWhereTheWalkLooks) {
  // Three digits after a space, a no-break space, a thin space or a dot group a number's thousands,
  // two after a thin space or a comma are its cents, a word after a space is its unit, and three numbers apart
  // by spaces of which the last two are of three digits are a telephone number; anything else is
  // read number by number, at a higher cost. The walk drops paths by how many digits follow the
  // mark after a run and, after a space, by what follows those; so each reading must still be the
  // one they ask for: alone, and read in turn after a text that parts from it only after the mark.
  const g::Rule d = g::byte_range('0', '9');
  const g::Rule run = g::plus(d);
  const g::Rule word = g::plus(g::byte_range('a', 'z'));
  const std::string no_break = "\xC2\xA0", thin = "\xE2\x80\x89";
  const g::Rule number = g::alt({
      g::seq({g::ins("<"), run, g::alt({g::del(" "), g::del(no_break), g::del(thin), g::del(".")}), d, d, d, g::ins(">")}),
      g::seq({g::ins("("), run, g::alt({g::cross(thin, "|"), g::cross(",", "|")}), d, d, g::ins(")")}),
      g::seq({g::ins("{"), run, g::ins("}"), g::acc(" "), word}),
      g::seq({g::ins("["), run, g::acc(" "), d, d, d, g::acc(" "), d, d, d, g::ins("]")}),
      g::weighted(g::seq({g::ins("#"), run}), 1.0f),
  });
  auto grammar = load(g::optimize(g::separated(g::alt({number, word}), g::acc(" "))));
  ASSERT_NE(grammar, nullptr);
  auto digits = [](std::size_t n, std::size_t seed) {
    std::string r;
    for (std::size_t k = 0; k < n; ++k) r += static_cast<char>('0' + (k * 7 + seed) % 10);
    return r;
  };
  std::vector<std::pair<std::string, std::optional<std::string>>> cases;
  for (std::size_t n : {1, 3, 5, 62, 63, 64}) {
    const std::string a = digits(n, 1);
    for (const std::string mark : {" ", "\xC2\xA0", ".", "\xE2\x80\x89", ","}) {
      const bool cents = mark == thin || mark == ",";
      for (std::size_t m : {0, 1, 2, 3, 4, 5, 2, 3}) {
        const std::string b = m == 0 ? "ab" : digits(m, n);
        std::optional<std::string> read;
        if (m == 3 && mark != ",") {
          read = "<" + a + b + ">";
        } else if (m == 2 && cents) {
          read = "(" + a + "|" + b + ")";
        } else if (mark == " ") {
          read = m == 0 ? "{" + a + "} ab" : "#" + a + " #" + b;
        }
        cases.push_back({a + mark + b, read});
      }
    }
    const std::string b = digits(3, n);
    for (std::size_t m : {0, 1, 2, 3, 4, 5, 3, 2}) {
      const std::string c = m == 0 ? "xy" : digits(m, n + 1);
      const std::string read = m == 3 ? "[" + a + " " + b + " " + c + "]" : "<" + a + b + "> " + (m == 0 ? c : "#" + c);
      cases.push_back({a + " " + b + " " + c, read});
    }
    for (std::size_t m : {3, 2, 3, 4, 2}) {
      const std::string c = digits(m, n + 2);
      std::optional<std::string> read;
      if (m == 2) read = "#" + a + " (" + b + "|" + c + ")";
      if (m == 3) read = "#" + a + " <" + b + c + ">";
      cases.push_back({a + " " + b + thin + c, read});
    }
  }
  for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text), read) << text;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text, true), read) << text;
  }
}

TEST(GrammarEngine, ANumbersReadingDependsOnWhatFollowsAllItsGroupsNotOnWhereTheWalkLooks) {
  // Groups of three digits apart by spaces or no-break spaces are one number: an amount before
  // " eur", one with cents after a comma, or else a number alone; a run of digits alone costs more.
  // The walk drops paths by what follows all of a number's groups and by the marks between them, so
  // each reading must still be the one the end of the number asks for, whichever marks it holds.
  const g::Rule d = g::byte_range('0', '9');
  const g::Rule run = g::plus(d);
  const std::string no_break = "\xC2\xA0";
  const g::Rule grouped = g::seq({run, g::star(g::seq({g::alt({g::del(" "), g::del(no_break)}), d, d, d}))});
  const g::Rule number = g::alt({
      g::seq({g::ins("<"), grouped, g::ins(">"), g::acc(" eur")}),
      g::seq({g::ins("["), grouped, g::cross(",", "."), d, d, g::ins("]")}),
      g::weighted(g::seq({g::ins("{"), grouped, g::ins("}")}), 0.5f),
      g::weighted(g::seq({g::ins("#"), run}), 1.0f),
  });
  auto grammar = load(g::optimize(g::separated(g::alt({number, g::plus(g::byte_range('a', 'z'))}), g::acc(" "))));
  ASSERT_NE(grammar, nullptr);
  std::vector<std::pair<std::string, std::string>> cases;
  for (std::size_t groups : {1, 2, 3, 6}) {
    for (int marks = 0; marks < 3; ++marks) {  // spaces, no-break spaces, both
      std::string text, digits;
      for (std::size_t k = 0; k < groups; ++k) {
        const std::string group = std::to_string(k == 0 ? 7 + groups : 100 + (k * 137 + groups) % 900);
        if (k > 0) text += marks == 0 || (marks == 2 && k % 2 == 0) ? " " : no_break;
        text += group;
        digits += group;
      }
      cases.push_back({text, "{" + digits + "}"});
      cases.push_back({text + " eur", "<" + digits + "> eur"});
      cases.push_back({text + ",99", "[" + digits + ".99]"});
      cases.push_back({text + ",99 eur", "[" + digits + ".99] eur"});
      cases.push_back({text + " 5", "{" + digits + "} {5}"});
      cases.push_back({"ab " + text + " eur ab", "ab <" + digits + "> eur ab"});
    }
  }
  for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text), read) << text;
  for (const auto& [text, read] : cases) EXPECT_EQ(tf::engine::apply(grammar.get(), text, true), read) << text;
}

TEST(GrammarEngine, AWalkTakenUpWhereTheLastTextPartedFindsWhatAFreshWalkFinds) {
  // Texts read in turn take up the last walk of their grammar where the two part: each must read as
  // it does alone, whether they part in a run of digits of another length, in a copied value, right
  // after the closure of a place, or not at all, and with another grammar walked in between.
  const g::Rule d = g::byte_range('0', '9');
  const g::Rule three = g::seq({g::ins("<"), d, g::ins("."), d, d, g::ins(">")});
  const g::Rule other = g::weighted(g::seq({g::ins("["), g::plus(d), g::ins("]")}), 1.0f);
  const g::Rule word = g::plus(g::byte_range('a', 'z'));
  auto numbers = load(g::separated(g::alt({three, other, word}), g::acc(" ")));
  const g::Rule copy = g::star(g::any_byte_except("\""));
  auto field = load(g::optimize(g::alt({g::seq({g::del("v: \""), copy, g::del("\""), g::alt({g::acc("!"), g::cross("?", "Q")})}),
                                         g::weighted(g::seq({g::del("v: \""), g::cross("abc", "ABC"), g::del("\"!")}), 0.5f)})));
  ASSERT_NE(numbers, nullptr);
  ASSERT_NE(field, nullptr);
  const std::vector<std::pair<const tf::Grammar*, std::string>> texts{
      {numbers.get(), "ab 123 ab"}, {numbers.get(), "ab 1234"},     {numbers.get(), "ab 123"},
      {numbers.get(), "ab 123"},    {numbers.get(), "ab 12 x"},     {numbers.get(), "ab 12 xy 999"},
      {numbers.get(), "ab 12 xy 9999"}, {numbers.get(), "ab 12 xy 99"}, {numbers.get(), "ab 12 xy 9"},
      {numbers.get(), "ab 12 X"},   {numbers.get(), "ab 12 xyz"},   {numbers.get(), "a"},
      {field.get(), "v: \"abc\"!"}, {field.get(), "v: \"abc\"?"}, {field.get(), "v: \"abcd\"!"},
      {field.get(), "v: \"abc\"!"}, {numbers.get(), "ab 12 xyz"},   {field.get(), "v: \"ab 12\"!"},
      {field.get(), "v: \"ab 12"}, {field.get(), "v: \"ab 12\"!"},
  };
  std::vector<std::optional<std::string>> alone;
  for (const auto& [grammar, text] : texts) alone.push_back(tf::engine::apply(grammar, text));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      EXPECT_EQ(tf::engine::apply(texts[k].first, texts[k].second, true), alone[k]) << texts[k].second;
    }
  }
  EXPECT_EQ(alone[0], "ab <1.23> ab");
  EXPECT_EQ(alone[1], "ab [1234]");
  EXPECT_EQ(alone[12], "abc!");
}

TEST(GrammarEngine, AWalkThatMeetsAnEarlierOnesPathsWithTheSameTextLeftEndsAsAFreshWalkDoes) {
  // Two paths copy each value, one of them dearer and writing brackets around it; what follows the
  // value picks one of them, or neither. Texts read in turn meet the same paths after their values
  // with the same text left or with other text: each must read as it does alone, and a second grammar
  // of the same shape must not take the first's endings. (The values never hold "|": a state that copies every byte but one is read otherwise.)
  const g::Rule copy = g::star(g::any_byte_except("\"|"));
  auto make = [&](const std::string& mark) {
    return load(g::optimize(g::alt({
        g::seq({g::del("v: \""), copy, g::del("\""), g::alt({g::acc("!"), g::cross("!!", "two")})}),
        g::weighted(g::seq({g::del("v: \""), g::ins("<"), copy, g::del("\""), g::ins(">"), g::acc("?"), g::ins(mark)}), 1.0f),
        g::weighted(g::seq({g::del("w: \""), g::ins("["), copy, g::del("\""), g::ins("]"), g::alt({g::acc("!"), g::acc("?")})}),
                    2.0f),
        // Two values, each of them a place where a copied run ends.
        g::seq({g::del("p: \""), copy, g::cross("\" q: \"", "+"), copy, g::del("\""), g::alt({g::acc("!"), g::cross("?", "Q")})}),
    })));
  };
  auto first = make("");
  auto second = make("#");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<std::pair<const tf::Grammar*, std::string>> texts;
  for (const char* value : {"abcd", "wxyz", "ab", "a longer value"}) {
    for (const char* end : {"!", "?", "!!", "x", "?!"}) {
      for (const char* field : {"v", "w"}) {
        texts.push_back({first.get(), std::string(field) + ": \"" + value + "\"" + end});
        texts.push_back({second.get(), std::string(field) + ": \"" + value + "\"" + end});
      }
    }
  }
  for (const char* one : {"abcd", "wxyz"}) {
    for (const char* other : {"efgh", "ef", "a longer value"}) {
      for (const char* end : {"!", "?", "x"}) {
        texts.push_back({first.get(), std::string("p: \"") + one + "\" q: \"" + other + "\"" + end});
      }
    }
  }
  std::vector<std::optional<std::string>> alone;
  for (const auto& [grammar, text] : texts) alone.push_back(tf::engine::apply(grammar, text));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      EXPECT_EQ(tf::engine::apply(texts[k].first, texts[k].second, true), alone[k]) << texts[k].second;
    }
  }
  EXPECT_EQ(alone[alone.size() - 18], "abcd+efgh!");
  EXPECT_EQ(alone[alone.size() - 17], "abcd+efghQ");
  EXPECT_EQ(alone[alone.size() - 16], std::nullopt);
  EXPECT_EQ(alone[0], "abcd!");
  EXPECT_EQ(alone[1], "abcd!");
  EXPECT_EQ(alone[4], "<abcd>?");
  EXPECT_EQ(alone[5], "<abcd>?#");
  EXPECT_EQ(alone[6], "[abcd]?");
  EXPECT_EQ(alone[8], "abcdtwo");
  EXPECT_EQ(alone[12], std::nullopt);
}

TEST(GrammarEngine, TokensOfKindsThatTakeTurnsReadAsTheyDoAlone) {
  // Tokens of six kinds, each kind's texts alike for far longer than what all kinds share, read in
  // turn in rounds that change the order and the values: more kinds than the walk keeps places for,
  // so each is taken up after another kind's walk, after its own or afresh. Each must read as alone.
  const g::Rule copy = g::star(g::any_byte_except("\""));
  const std::vector<std::string> kinds{"cardinal_number", "decimal_number", "money_amount", "measure_value", "telephone_number",
                                       "ordinal_number"};
  std::vector<g::Rule> readings;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string head = "tokens { " + kinds[k] + " { value: \"";
    readings.push_back(g::seq({g::cross(head, "<" + std::to_string(k) + ">"), copy,
                               g::alt({g::cross("\" } }", ""), g::cross("\" unit: \"km\" } }", " km")})}));
  }
  auto grammar = load(g::optimize(g::alt(readings)));
  ASSERT_NE(grammar, nullptr);
  std::vector<std::string> texts;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t j = 0; j < 24; ++j) {
      const std::size_t k = (j * (round + 1) + j / 5) % kinds.size();
      const std::string value = std::string(1 + (j + round) % 4, static_cast<char>('a' + j % 7)) + std::to_string(j * round);
      texts.push_back("tokens { " + kinds[k] + " { value: \"" + value + ((j + k) % 3 == 0 ? "\" unit: \"km\" } }" : "\" } }"));
    }
  }
  texts.push_back("tokens { money_amount { value: \"unfinished");
  std::vector<std::optional<std::string>> alone;
  for (const std::string& text : texts) alone.push_back(tf::engine::apply(grammar.get(), text));
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(tf::engine::apply(grammar.get(), texts[k], true), alone[k]) << texts[k];
  EXPECT_EQ(alone[0], "<0>a0 km");
  EXPECT_EQ(alone[1], "<1>bb0");
  EXPECT_EQ(alone.back(), std::nullopt);
}

TEST(GrammarRules, SharedBeginningsReadAndWriteAsBefore) {
  const g::Rule rule = g::alt({g::seq({g::ins("tokens { money { "), g::cross("$1", "one dollar")}),
                               g::seq({g::ins("tokens { money { "), g::cross("$2", "two dollars")}),
                               g::weighted(g::seq({g::ins("tokens { cardinal { "), g::cross("1", "one")}), 0.25f),
                               g::seq({g::ins("tokens { cardinal { "), g::cross("1", "un")})});
  const g::Rule shared = g::shared_prefixes(rule);
  EXPECT_LT(shared.NumStates(), g::optimize(rule).NumStates());
  auto before = load(rule);
  auto after = load(shared);
  for (const char* input : {"$1", "$2", "1", "2", "$"}) {
    EXPECT_EQ(tf::engine::apply(after.get(), input), tf::engine::apply(before.get(), input)) << input;
  }
}

TEST(GrammarRules, TheDriversBoundaryIsReadWhereTheDriverMayPlaceIt) {
  const std::string b = "\xFF";
  auto reads = [&](const g::Rule& r, bool by_character, const std::string& input) {
    auto grammar = load(g::with_boundary_loops(r, 0xFF, by_character));
    return tf::engine::apply(grammar.get(), input).has_value();
  };
  const g::Rule digits = g::plus(g::byte_range('0', '9'));
  const g::Rule grouped = g::seq({digits, g::acc(","), digits});
  EXPECT_TRUE(reads(grouped, false, "1,000"));
  // Never between a digit and a mark that joins it to the next digit.
  EXPECT_FALSE(reads(grouped, false, "1" + b + ",000"));
  EXPECT_FALSE(reads(grouped, false, "1," + b + "000"));
  // Beside a mark that stands apart, and a sign before a number.
  const g::Rule marks = g::seq({g::plus(g::byte_range('a', 'z')), g::acc("!"), g::acc("("), digits, g::acc(")")});
  EXPECT_TRUE(reads(marks, false, "wow" + b + "!" + b + "(" + b + "5" + b + ")"));
  // Not beside white space between digit groups, nor, where words are spaced, beside a letter of more
  // than one byte; but beside a sign of more than one byte, and any character where words are not spaced.
  const g::Rule nbsp = g::seq({digits, g::acc("\xC2\xA0"), digits});
  EXPECT_FALSE(reads(nbsp, false, "1" + b + "\xC2\xA0" + "000"));
  EXPECT_FALSE(reads(nbsp, true, "1" + b + "\xC2\xA0" + "000"));
  const g::Rule word = g::seq({g::acc("caf"), g::acc("\xC3\xA9"), g::acc("s")});
  EXPECT_FALSE(reads(word, false, "caf" + b + "\xC3\xA9s"));
  EXPECT_TRUE(reads(word, true, "caf" + b + "\xC3\xA9" + b + "s"));
  const g::Rule euro = g::seq({g::acc("\xE2\x82\xAC"), digits});
  EXPECT_TRUE(reads(euro, false, b + "\xE2\x82\xAC" + b + "5"));
  // The characters the driver stands its boundary beside are all among those the rules allow it
  // beside, and none it never stands beside is white space to the rules.
  for (char32_t c = 0x80; c < 0x30000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (tf::pieces::separates(c)) {
      EXPECT_TRUE(g::separating_character(c)) << std::hex << static_cast<unsigned>(c);
    }
    if (g::white_space_character(c)) {
      EXPECT_TRUE(text_processing::text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
  }
  for (char32_t c = 0x21; c < 0x7F; ++c) {
    if (tf::pieces::separates(c)) {
      EXPECT_TRUE(g::separating_character(c)) << static_cast<char>(c);
    }
  }
}
