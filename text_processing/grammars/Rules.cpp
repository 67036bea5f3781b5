#include "Rules.hpp"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include <unicode/utf8.h>

#include <fst/arcsort.h>
#include <fst/closure.h>
#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/concat.h>
#include <fst/determinize.h>
#include <fst/difference.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/connect.h>
#include <fst/union.h>

namespace text_processing::grammars {

namespace {
using Arc = ::fst::StdArc;
using W = Arc::Weight;
}  // namespace

Rule cross(std::string_view in, std::string_view out) {
  Rule r;
  auto s = r.AddState();
  r.SetStart(s);
  const std::size_t n = std::max(in.size(), out.size());
  for (std::size_t k = 0; k < n; ++k) {
    auto t = r.AddState();
    const int il = k < in.size() ? static_cast<unsigned char>(in[k]) : 0;
    const int ol = k < out.size() ? static_cast<unsigned char>(out[k]) : 0;
    r.AddArc(s, Arc(il, ol, W::One(), t));
    s = t;
  }
  r.SetFinal(s, W::One());
  return r;
}

Rule acc(std::string_view s) { return cross(s, s); }

Rule byte_range(std::uint8_t lo, std::uint8_t hi) {
  Rule r;
  auto s = r.AddState();
  auto t = r.AddState();
  r.SetStart(s);
  r.SetFinal(t, W::One());
  for (int b = lo; b <= hi; ++b) r.AddArc(s, Arc(b, b, W::One(), t));
  return r;
}

Rule bytes_of(std::string_view set) {
  Rule r;
  auto s = r.AddState();
  auto t = r.AddState();
  r.SetStart(s);
  r.SetFinal(t, W::One());
  for (unsigned char b : set) r.AddArc(s, Arc(b, b, W::One(), t));
  return r;
}

Rule any_byte_except(std::string_view set) {
  std::string keep;
  for (int b = 1; b < 256; ++b) {
    if (set.find(static_cast<char>(b)) == std::string_view::npos) keep.push_back(static_cast<char>(b));
  }
  return bytes_of(keep);
}

Rule delete_bytes(const Rule& byte_acceptor) {
  Rule r = byte_acceptor;
  for (Arc::StateId s = 0; s < r.NumStates(); ++s) {
    for (::fst::MutableArcIterator<Rule> it(&r, s); !it.Done(); it.Next()) {
      Arc a = it.Value();
      a.olabel = 0;
      it.SetValue(a);
    }
  }
  return r;
}

Rule alt(std::vector<Rule> rules) {
  if (rules.empty()) throw std::logic_error("alt of nothing");
  Rule r = std::move(rules[0]);
  for (std::size_t k = 1; k < rules.size(); ++k) ::fst::Union(&r, rules[k]);
  return r;
}

Rule seq(std::vector<Rule> rules) {
  if (rules.empty()) return acc("");
  Rule r = std::move(rules[0]);
  for (std::size_t k = 1; k < rules.size(); ++k) ::fst::Concat(&r, rules[k]);
  return r;
}

Rule separated(Rule item, const Rule& sep) {
  const Arc::StateId start = item.Start();
  if (start == ::fst::kNoStateId) return item;
  const Arc::StateId n = item.NumStates();
  const Arc::StateId offset = n;
  for (Arc::StateId s = 0; s < sep.NumStates(); ++s) item.AddState();
  for (Arc::StateId s = 0; s < sep.NumStates(); ++s) {
    for (::fst::ArcIterator<Rule> it(sep, s); !it.Done(); it.Next()) {
      Arc a = it.Value();
      a.nextstate += offset;
      item.AddArc(s + offset, a);
    }
    // The end of a separator leads back to the start of the item.
    if (sep.Final(s) != W::Zero()) item.AddArc(s + offset, Arc(0, 0, sep.Final(s), start));
  }
  if (sep.Start() == ::fst::kNoStateId) return item;
  for (Arc::StateId s = 0; s < n; ++s) {
    if (item.Final(s) != W::Zero()) item.AddArc(s, Arc(0, 0, item.Final(s), sep.Start() + offset));
  }
  return item;
}

Rule star(Rule r) {
  ::fst::Closure(&r, ::fst::CLOSURE_STAR);
  return r;
}

Rule plus(Rule r) {
  ::fst::Closure(&r, ::fst::CLOSURE_PLUS);
  return r;
}

Rule opt(Rule r) { return alt({std::move(r), acc("")}); }

Rule weighted(Rule r, float w) {
  Rule c;
  auto s = c.AddState();
  auto t = c.AddState();
  c.SetStart(s);
  c.SetFinal(t, W::One());
  c.AddArc(s, Arc(0, 0, W(w), t));
  ::fst::Concat(&c, r);
  return c;
}

Rule compose(const Rule& a, Rule b) {
  ::fst::ArcSort(&b, ::fst::ILabelCompare<Arc>());
  Rule out;
  ::fst::Compose(a, b, &out);
  return optimize(std::move(out));
}

Rule difference(const Rule& a, Rule b) {
  b = optimize(std::move(b));
  Rule det;
  ::fst::Determinize(b, &det);
  ::fst::Minimize(&det);
  ::fst::ArcSort(&det, ::fst::ILabelCompare<Arc>());
  Rule out;
  ::fst::Difference(a, det, &out);
  if (out.Properties(::fst::kError, false)) throw std::logic_error("difference of rules that are not acceptors");
  return optimize(std::move(out));
}

Rule with_deleted_loop(Rule r, unsigned char byte) {
  for (Arc::StateId s = 0; s < r.NumStates(); ++s) r.AddArc(s, Arc(byte, 0, W::One(), s));
  return optimize(std::move(r));
}

bool white_space_character(char32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

bool separating_character(char32_t c) {
  if (c < 0x80) return c > 0x20 && c < 0x7F && !std::isalnum(static_cast<int>(c));
  return c == 0xA1 || c == 0xA2 || c == 0xA3 || c == 0xA5 || c == 0xAB || c == 0xBB || c == 0xBF || c == 0x0964 ||
         c == 0x0965 || (c >= 0x2010 && c <= 0x201F) || c == 0x2026 || c == 0x2039 || c == 0x203A ||
         (c >= 0x20A0 && c <= 0x20CF) || (c >= 0x3001 && c <= 0x3011) || (c >= 0x3014 && c <= 0x301F) ||
         (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65) || c == 0xFFE5;
}

namespace {

// The builder does not link the library's text module (the tests link both): ICU's own macro
// writes the bytes here.
std::string utf8(char32_t c) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::size_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// The characters of more than one byte for which `wanted` holds, and every beginning of them.
struct CharacterSet {
  std::unordered_map<std::string, bool> prefixes;  // -> whether it is a whole character of the set
  explicit CharacterSet(bool (*wanted)(char32_t)) {
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (U_IS_SURROGATE(c) || !wanted(c)) continue;
      const std::string b = utf8(c);
      for (std::size_t k = 1; k < b.size(); ++k) prefixes.emplace(b.substr(0, k), false);
      prefixes[b] = true;
    }
  }
};

// Per state: whether every path to it reads a digit just before, and whether every path from it
// reads a digit just after (arcs that read nothing passed through).
struct DigitSides {
  std::vector<bool> after_digit, before_digit;
};

DigitSides digit_sides(const Rule& r) {
  auto digit = [](int b) { return b >= '0' && b <= '9'; };
  const auto n = static_cast<std::size_t>(r.NumStates());
  DigitSides sides{std::vector<bool>(n, true), std::vector<bool>(n, true)};
  std::vector<bool>& after_digit = sides.after_digit;
  std::vector<bool>& before_digit = sides.before_digit;
  after_digit[static_cast<std::size_t>(r.Start())] = false;
  for (bool changed = true; changed;) {
    changed = false;
    for (Arc::StateId s = 0; s < r.NumStates(); ++s) {
      const auto su = static_cast<std::size_t>(s);
      bool before = before_digit[su] && r.Final(s) == W::Zero();
      for (::fst::ArcIterator<Rule> it(r, s); !it.Done(); it.Next()) {
        const Arc& a = it.Value();
        const auto t = static_cast<std::size_t>(a.nextstate);
        before = before && (digit(a.ilabel) || (a.ilabel == 0 && before_digit[t]));
        const bool reached_after_digit = digit(a.ilabel) || (a.ilabel == 0 && after_digit[su]);
        if (after_digit[t] && !reached_after_digit) {
          after_digit[t] = false;
          changed = true;
        }
      }
      if (before_digit[su] != before) {
        before_digit[su] = before;
        changed = true;
      }
    }
  }
  return sides;
}

// A path through the bytes of one character: where it has got to, and what it has read.
struct PartialCharacter {
  Arc::StateId state;
  std::string bytes;
};

// The states after each character of the set that an arc reading a lead byte begins; nothing
// when there are too many paths to follow.
std::optional<std::vector<Arc::StateId>> character_ends(const Rule& r, const CharacterSet& set, const Arc& lead) {
  std::vector<Arc::StateId> out;
  std::vector<PartialCharacter> todo{{lead.nextstate, std::string(1, static_cast<char>(lead.ilabel))}};
  for (std::size_t steps = 0; !todo.empty(); ++steps) {
    if (steps == 4096) return std::nullopt;
    PartialCharacter at = std::move(todo.back());
    todo.pop_back();
    const auto found = set.prefixes.find(at.bytes);
    if (found == set.prefixes.end()) continue;
    if (found->second) {
      out.push_back(at.state);
      continue;
    }
    for (::fst::ArcIterator<Rule> it(r, at.state); !it.Done(); it.Next()) {
      const Arc& a = it.Value();
      if (a.ilabel == 0) todo.push_back({a.nextstate, at.bytes});
      if (a.ilabel >= 0x80 && a.ilabel <= 0xBF) todo.push_back({a.nextstate, at.bytes + static_cast<char>(a.ilabel)});
    }
  }
  return out;
}

// Every path from the lead byte reads white space.
bool only_white_space(const Rule& r, const CharacterSet& white, const Arc& lead) {
  std::vector<PartialCharacter> todo{{lead.nextstate, std::string(1, static_cast<char>(lead.ilabel))}};
  for (std::size_t steps = 0; !todo.empty(); ++steps) {
    if (steps == 4096) return false;
    PartialCharacter at = std::move(todo.back());
    todo.pop_back();
    const auto found = white.prefixes.find(at.bytes);
    if (found == white.prefixes.end()) return false;
    if (found->second) continue;
    for (::fst::ArcIterator<Rule> it(r, at.state); !it.Done(); it.Next()) {
      const Arc& a = it.Value();
      todo.push_back({a.nextstate, a.ilabel == 0 ? at.bytes : at.bytes + static_cast<char>(a.ilabel)});
    }
  }
  return true;
}

// The states that take a boundary loop: beside a mark, before a byte the driver placed, and beside
// a character of more than one byte that stands apart.
std::vector<bool> boundary_states(const Rule& r, bool by_character) {
  auto mark = [](int b) { return b < 0x80 && separating_character(static_cast<char32_t>(b)); };
  // A mark that joins the digits on either side of it ("1,000", "10:30", "3-1") has no boundary
  // beside it: where every path reads a digit just before the mark and just after it, it needs none.
  auto joiner = [](int b) { return b == '.' || b == ',' || b == ':' || b == '/' || b == '-' || b == '\''; };
  const DigitSides sides = digit_sides(r);
  // Where words are spaced, a character of more than one byte has a boundary beside it only if it
  // is a mark or sign that stands apart; where they are not, any such character but white space.
  static const CharacterSet kSeparating(separating_character);
  static const CharacterSet kWhite(white_space_character);
  std::vector<bool> loop(static_cast<std::size_t>(r.NumStates()), false);
  bool after_every_continuation = by_character;
  for (Arc::StateId s = 0; s < r.NumStates(); ++s) {
    const auto su = static_cast<std::size_t>(s);
    for (::fst::ArcIterator<Rule> it(r, s); !it.Done(); it.Next()) {
      const Arc& a = it.Value();
      const int b = a.ilabel;
      const auto t = static_cast<std::size_t>(a.nextstate);
      if (mark(b)) {
        if (joiner(b) && sides.after_digit[su] && sides.before_digit[t]) continue;
        loop[su] = true;  // before it
        loop[t] = true;   // after it
      } else if (b > 0xF4) {
        loop[su] = true;  // a byte the driver placed
      } else if (b >= 0xC2 && by_character) {
        if (!only_white_space(r, kWhite, a)) loop[su] = true;
      } else if (b >= 0xC2) {
        const auto after = character_ends(r, kSeparating, a);
        if (!after) {
          loop[su] = true;
          after_every_continuation = true;
          continue;
        }
        if (!after->empty()) loop[su] = true;
        for (const Arc::StateId e : *after) loop[static_cast<std::size_t>(e)] = true;
      }
    }
  }
  if (after_every_continuation) {
    for (Arc::StateId s = 0; s < r.NumStates(); ++s) {
      for (::fst::ArcIterator<Rule> it(r, s); !it.Done(); it.Next()) {
        if (it.Value().ilabel >= 0x80 && it.Value().ilabel <= 0xBF) loop[static_cast<std::size_t>(it.Value().nextstate)] = true;
      }
    }
  }
  return loop;
}

}  // namespace

Rule with_boundary_loops(Rule r, unsigned char byte, bool by_character) {
  const std::vector<bool> loop = boundary_states(r, by_character);
  for (Arc::StateId s = 0; s < r.NumStates(); ++s) {
    if (loop[static_cast<std::size_t>(s)]) r.AddArc(s, Arc(byte, 0, W::One(), s));
  }
  return optimize(std::move(r));
}

namespace {

// Writes `out` while reading `in` (0 for none) from `from` to `to`, one arc per output byte.
void chain(Rule& r, Arc::StateId from, int in, std::string_view out, Arc::StateId to) {
  if (out.empty()) {
    r.AddArc(from, Arc(in, 0, W::One(), to));
    return;
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto next = k + 1 == out.size() ? to : r.AddState();
    r.AddArc(from, Arc(k == 0 ? in : 0, static_cast<unsigned char>(out[k]), W::One(), next));
    from = next;
  }
}

}  // namespace

Rule string_map(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A trie of the inputs whose arcs write each output as soon as every input below them agrees on
  // it, then minimized: the small, input-deterministic map that determinizing would give, built in
  // time linear in the pairs.
  struct Node {
    std::vector<std::pair<unsigned char, std::size_t>> next;
    std::optional<std::string> out;
    std::string common;  // what every output at or below this node begins with
  };
  std::vector<Node> trie(1);
  for (const auto& [in, out] : pairs) {
    std::size_t u = 0;
    for (unsigned char b : in) {
      auto it = std::find_if(trie[u].next.begin(), trie[u].next.end(), [b](const auto& e) { return e.first == b; });
      if (it != trie[u].next.end()) {
        u = it->second;
        continue;
      }
      trie[u].next.emplace_back(b, trie.size());
      u = trie.size();
      trie.emplace_back();
    }
    if (trie[u].out && *trie[u].out != out) {  // not a function: kept as the union of its pairs
      std::vector<Rule> rs;
      for (const auto& [i, o] : pairs) rs.push_back(cross(i, o));
      return optimize(alt(std::move(rs)));
    }
    trie[u].out = out;
  }
  for (std::size_t u = trie.size(); u-- > 0;) {  // children come after their parents
    bool first = true;
    std::string c;
    auto meet = [&](const std::string& s) {
      if (first) {
        c = s;
        first = false;
        return;
      }
      std::size_t k = 0;
      while (k < c.size() && k < s.size() && c[k] == s[k]) ++k;
      c.resize(k);
    };
    if (trie[u].out) meet(*trie[u].out);
    for (const auto& e : trie[u].next) meet(trie[e.second].common);
    trie[u].common = std::move(c);
  }
  Rule r;
  for (std::size_t k = 0; k < trie.size(); ++k) r.AddState();
  const auto start = r.AddState();
  r.SetStart(start);
  if (trie[0].common.empty()) {
    r.AddArc(start, Arc(0, 0, W::One(), 0));
  } else {
    chain(r, start, 0, trie[0].common, 0);
  }
  for (std::size_t u = 0; u < trie.size(); ++u) {
    const auto su = static_cast<Arc::StateId>(u);
    const std::size_t have = trie[u].common.size();
    for (const auto& [b, v] : trie[u].next) chain(r, su, b, std::string_view(trie[v].common).substr(have), static_cast<Arc::StateId>(v));
    if (!trie[u].out) continue;
    const std::string_view rest = std::string_view(*trie[u].out).substr(have);
    if (rest.empty()) {
      r.SetFinal(su, W::One());
    } else {
      const auto end = r.AddState();
      r.SetFinal(end, W::One());
      chain(r, su, 0, rest, end);
    }
  }
  r = optimize(std::move(r));
  ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
  ::fst::Encode(&r, &encoder);
  ::fst::Minimize(&r);
  ::fst::Decode(&r, encoder);
  return optimize(std::move(r));
}

Rule shared_prefixes(Rule r) {
  r = optimize(std::move(r));
  ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels | ::fst::kEncodeWeights, ::fst::ENCODE);
  ::fst::Encode(&r, &encoder);
  Rule det;
  ::fst::Determinize(r, &det);
  ::fst::Minimize(&det);
  ::fst::Decode(&det, encoder);
  return optimize(std::move(det));
}

namespace {

bool reads_and_writes_nothing(const Arc& a) { return a.ilabel == 0 && a.olabel == 0; }

// The states with arcs that read and write nothing, in order; `entered` marks the states that the
// start is or that an arc which reads or writes leads to.
std::vector<Arc::StateId> states_with_empty_arcs(const Rule& r, std::vector<bool>& entered) {
  const Arc::StateId n = r.NumStates();
  entered.assign(static_cast<std::size_t>(n), false);
  entered[static_cast<std::size_t>(r.Start())] = true;
  std::vector<Arc::StateId> todo;
  for (Arc::StateId s = 0; s < n; ++s) {
    bool has = false;
    for (::fst::ArcIterator<Rule> it(r, s); !it.Done(); it.Next()) {
      if (reads_and_writes_nothing(it.Value())) {
        has = true;
      } else {
        entered[static_cast<std::size_t>(it.Value().nextstate)] = true;
      }
    }
    if (has) todo.push_back(s);
  }
  return todo;
}

// A state's arcs and final weight once its arcs that read and write nothing are replaced.
struct Expanded {
  Arc::StateId state;
  W final;
  std::vector<Arc> arcs;
};

// What the arcs that read and write nothing reach from one state, with scratch kept from state to
// state.
class EmptyClosure {
 public:
  explicit EmptyClosure(Arc::StateId states)
      : distance_(static_cast<std::size_t>(states), std::numeric_limits<float>::infinity()),
        queued_(static_cast<std::size_t>(states), false) {}

  Expanded expand(const Rule& r, Arc::StateId s) {
    reach(r, s);
    return gather(r, s);
  }

 private:
  // The cheapest cost to every state of the closure (weights may be negative: label correcting,
  // with a bound against a loop that keeps getting cheaper).
  void reach(const Rule& r, Arc::StateId s) {
    distance_[static_cast<std::size_t>(s)] = 0.0f;
    reached_.assign(1, s);
    queue_.assign(1, s);
    queued_[static_cast<std::size_t>(s)] = true;
    std::size_t relaxed = 0;
    while (!queue_.empty()) {
      const Arc::StateId u = queue_.front();
      queue_.pop_front();
      queued_[static_cast<std::size_t>(u)] = false;
      for (::fst::ArcIterator<Rule> it(r, u); !it.Done(); it.Next()) {
        const Arc& a = it.Value();
        if (!reads_and_writes_nothing(a)) continue;
        const float d = distance_[static_cast<std::size_t>(u)] + a.weight.Value();
        float& dv = distance_[static_cast<std::size_t>(a.nextstate)];
        if (!(d < dv)) continue;
        if (dv == std::numeric_limits<float>::infinity()) reached_.push_back(a.nextstate);
        dv = d;
        if (++relaxed > 64 * (reached_.size() + 16)) throw std::logic_error("a loop that reads nothing keeps getting cheaper");
        if (!queued_[static_cast<std::size_t>(a.nextstate)]) {
          queued_[static_cast<std::size_t>(a.nextstate)] = true;
          queue_.push_back(a.nextstate);
        }
      }
    }
  }

  // The other arcs and final weights of the states reached, at the cost of reaching them; the
  // distances are left as they were found.
  Expanded gather(const Rule& r, Arc::StateId s) {
    Expanded e{s, W::Zero(), {}};
    slot_.clear();
    for (const Arc::StateId u : reached_) {
      const float du = distance_[static_cast<std::size_t>(u)];
      for (::fst::ArcIterator<Rule> it(r, u); !it.Done(); it.Next()) {
        Arc a = it.Value();
        if (reads_and_writes_nothing(a)) continue;
        a.weight = ::fst::Times(W(du), a.weight);
        const auto [at, fresh] = slot_.emplace(Key{a.ilabel, a.olabel, a.nextstate}, e.arcs.size());
        if (fresh) {
          e.arcs.push_back(a);
        } else {
          W& w = e.arcs[at->second].weight;
          w = ::fst::Plus(w, a.weight);
        }
      }
      e.final = ::fst::Plus(e.final, ::fst::Times(W(du), r.Final(u)));
    }
    for (const Arc::StateId u : reached_) distance_[static_cast<std::size_t>(u)] = std::numeric_limits<float>::infinity();
    return e;
  }

  struct Key {
    int ilabel, olabel, next;
    bool operator==(const Key& o) const { return ilabel == o.ilabel && olabel == o.olabel && next == o.next; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return static_cast<std::size_t>(k.next) * 7853 + static_cast<std::size_t>(k.ilabel) * 7867 +
             static_cast<std::size_t>(k.olabel);
    }
  };
  std::vector<float> distance_;
  std::vector<bool> queued_;
  std::vector<Arc::StateId> reached_;
  std::deque<Arc::StateId> queue_;
  std::unordered_map<Key, std::size_t, KeyHash> slot_;
};

// Replaces the arcs that read and write nothing by what they lead to: each state that has some
// takes the other arcs and the final weight of every state they reach, at the cheapest cost of
// getting there (parallel arcs to one state with the same labels merge, keeping the cheaper). The
// work goes only to the states that have such arcs, so that it follows what a step of composition
// added rather than the size of the whole grammar; states reached only through such arcs are then
// unreachable and dropped.
void remove_epsilons(Rule& r) {
  if (r.Start() == ::fst::kNoStateId) return;
  std::vector<bool> entered;  // by an arc that reads or writes
  const std::vector<Arc::StateId> todo = states_with_empty_arcs(r, entered);
  EmptyClosure closure(r.NumStates());
  std::vector<Expanded> done;
  for (const Arc::StateId s : todo) {
    if (entered[static_cast<std::size_t>(s)]) done.push_back(closure.expand(r, s));
  }
  for (Expanded& e : done) {
    r.DeleteArcs(e.state);
    r.ReserveArcs(e.state, e.arcs.size());
    for (const Arc& a : e.arcs) r.AddArc(e.state, a);
    r.SetFinal(e.state, e.final);
  }
  for (const Arc::StateId s : todo) {
    if (!entered[static_cast<std::size_t>(s)]) r.DeleteArcs(s);
  }
}

}  // namespace

Rule optimize(Rule r) {
  remove_epsilons(r);
  ::fst::Connect(&r);
  ::fst::ArcSort(&r, ::fst::ILabelCompare<Arc>());
  return r;
}

namespace {

// The flat "const" layout (unaligned, no symbol tables) that the library reads straight into two
// arrays. The arcs are sorted here, once, exactly as the library's loader used to sort them after
// reading, and the header states the properties it then knew: a stored grammar composes as before.
std::string const_image(const Rule& r, const std::string& name) {
  using ConstState = ::fst::StdConstFst::ConstState;
  Rule sorted = r;
  ::fst::ArcSort(&sorted, ::fst::ILabelCompare<Arc>());
  const auto props = sorted.Properties(::fst::kFstProperties, false);
  if (props & ::fst::kError) throw std::runtime_error("cannot serialize " + name);
  std::uint64_t num_arcs = 0;
  for (Arc::StateId s = 0; s < sorted.NumStates(); ++s) num_arcs += sorted.NumArcs(s);
  if (num_arcs > UINT32_MAX) throw std::runtime_error("too many arcs in " + name);

  std::ostringstream image;
  ::fst::FstHeader header;
  header.SetFstType("const");
  header.SetArcType(Arc::Type());
  header.SetVersion(2);
  header.SetFlags(0);
  header.SetProperties((props & ~::fst::kBinaryProperties) | ::fst::kExpanded);
  header.SetStart(sorted.Start());
  header.SetNumStates(sorted.NumStates());
  header.SetNumArcs(static_cast<std::int64_t>(num_arcs));
  if (!header.Write(image, name)) throw std::runtime_error("cannot serialize " + name);
  std::uint32_t pos = 0;
  for (Arc::StateId s = 0; s < sorted.NumStates(); ++s) {
    ConstState st;
    st.final_weight = sorted.Final(s);
    st.pos = pos;
    st.narcs = static_cast<std::uint32_t>(sorted.NumArcs(s));
    st.niepsilons = static_cast<std::uint32_t>(sorted.NumInputEpsilons(s));
    st.noepsilons = static_cast<std::uint32_t>(sorted.NumOutputEpsilons(s));
    image.write(reinterpret_cast<const char*>(&st), sizeof st);
    pos += st.narcs;
  }
  for (Arc::StateId s = 0; s < sorted.NumStates(); ++s) {
    for (::fst::ArcIterator<Rule> it(sorted, s); !it.Done(); it.Next()) {
      image.write(reinterpret_cast<const char*>(&it.Value()), sizeof(Arc));
    }
  }
  if (!image) throw std::runtime_error("cannot serialize " + name);
  return image.str();
}

}  // namespace

std::string to_gz(const Rule& r, const std::string& name) {
  const std::string raw = const_image(r, name);

  z_stream z{};
  // The default level: on these images it packs as tight as the best one, in a tenth of the time.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  gz_header header{};
  std::string fname = name;
  header.name = reinterpret_cast<Bytef*>(fname.data());
  header.os = 3;  // Unix
  deflateSetHeader(&z, &header);
  std::string out(deflateBound(&z, static_cast<uLong>(raw.size())) + 64 + fname.size(), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate " + name);
  return out;
}

}  // namespace text_processing::grammars
