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
  Rule rule;
  auto state = rule.AddState();
  rule.SetStart(state);
  const std::size_t length = std::max(in.size(), out.size());
  for (std::size_t k = 0; k < length; ++k) {
    auto next = rule.AddState();
    const int il = k < in.size() ? static_cast<unsigned char>(in[k]) : 0;
    const int ol = k < out.size() ? static_cast<unsigned char>(out[k]) : 0;
    rule.AddArc(state, Arc(il, ol, W::One(), next));
    state = next;
  }
  rule.SetFinal(state, W::One());
  return rule;
}

Rule acc(std::string_view s) { return cross(s, s); }

Rule byte_range(std::uint8_t lo, std::uint8_t hi) {
  Rule rule;
  auto start = rule.AddState();
  auto end = rule.AddState();
  rule.SetStart(start);
  rule.SetFinal(end, W::One());
  for (int byte = lo; byte <= hi; ++byte) rule.AddArc(start, Arc(byte, byte, W::One(), end));
  return rule;
}

Rule bytes_of(std::string_view set) {
  Rule rule;
  auto start = rule.AddState();
  auto end = rule.AddState();
  rule.SetStart(start);
  rule.SetFinal(end, W::One());
  for (unsigned char byte : set) rule.AddArc(start, Arc(byte, byte, W::One(), end));
  return rule;
}

Rule any_byte_except(std::string_view set) {
  std::string keep;
  for (int b = 1; b < 256; ++b) {
    if (set.find(static_cast<char>(b)) == std::string_view::npos) keep.push_back(static_cast<char>(b));
  }
  return bytes_of(keep);
}

Rule delete_bytes(const Rule& byte_acceptor) {
  Rule rule = byte_acceptor;
  for (Arc::StateId state = 0; state < rule.NumStates(); ++state) {
    for (::fst::MutableArcIterator<Rule> it(&rule, state); !it.Done(); it.Next()) {
      Arc arc = it.Value();
      arc.olabel = 0;
      it.SetValue(arc);
    }
  }
  return rule;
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
  const Arc::StateId item_states = item.NumStates();
  const Arc::StateId offset = item_states;
  for (Arc::StateId state = 0; state < sep.NumStates(); ++state) item.AddState();
  for (Arc::StateId state = 0; state < sep.NumStates(); ++state) {
    for (::fst::ArcIterator<Rule> it(sep, state); !it.Done(); it.Next()) {
      Arc arc = it.Value();
      arc.nextstate += offset;
      item.AddArc(state + offset, arc);
    }
    // The end of a separator leads back to the start of the item.
    if (sep.Final(state) != W::Zero()) item.AddArc(state + offset, Arc(0, 0, sep.Final(state), start));
  }
  if (sep.Start() == ::fst::kNoStateId) return item;
  for (Arc::StateId state = 0; state < item_states; ++state) {
    if (item.Final(state) != W::Zero()) item.AddArc(state, Arc(0, 0, item.Final(state), sep.Start() + offset));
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

Rule weighted(Rule rule, float weight) {
  Rule out;
  auto start = out.AddState();
  auto end = out.AddState();
  out.SetStart(start);
  out.SetFinal(end, W::One());
  out.AddArc(start, Arc(0, 0, W(weight), end));
  ::fst::Concat(&out, rule);
  return out;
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

DigitSides digit_sides(const Rule& rule) {
  auto digit = [](int label) { return label >= '0' && label <= '9'; };
  const auto count = static_cast<std::size_t>(rule.NumStates());
  DigitSides sides{std::vector<bool>(count, true), std::vector<bool>(count, true)};
  std::vector<bool>& after_digit = sides.after_digit;
  std::vector<bool>& before_digit = sides.before_digit;
  after_digit[static_cast<std::size_t>(rule.Start())] = false;
  for (bool changed = true; changed;) {
    changed = false;
    for (Arc::StateId state = 0; state < rule.NumStates(); ++state) {
      const auto from = static_cast<std::size_t>(state);
      bool before = before_digit[from] && rule.Final(state) == W::Zero();
      for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
        const Arc& arc = it.Value();
        const auto to = static_cast<std::size_t>(arc.nextstate);
        before = before && (digit(arc.ilabel) || (arc.ilabel == 0 && before_digit[to]));
        const bool reached_after_digit = digit(arc.ilabel) || (arc.ilabel == 0 && after_digit[from]);
        if (after_digit[to] && !reached_after_digit) {
          after_digit[to] = false;
          changed = true;
        }
      }
      if (before_digit[from] != before) {
        before_digit[from] = before;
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
std::vector<bool> boundary_states(const Rule& rule, bool by_character) {
  auto mark = [](int label) { return label < 0x80 && separating_character(static_cast<char32_t>(label)); };
  // A mark that joins the digits on either side of it ("1,000", "10:30", "3-1") has no boundary
  // beside it: where every path reads a digit just before the mark and just after it, it needs none.
  auto joiner = [](int label) { return label == '.' || label == ',' || label == ':' || label == '/' || label == '-' || label == '\''; };
  const DigitSides sides = digit_sides(rule);
  // Where words are spaced, a character of more than one byte has a boundary beside it only if it
  // is a mark or sign that stands apart; where they are not, any such character but white space.
  static const CharacterSet kSeparating(separating_character);
  static const CharacterSet kWhite(white_space_character);
  std::vector<bool> loop(static_cast<std::size_t>(rule.NumStates()), false);
  bool after_every_continuation = by_character;
  for (Arc::StateId state = 0; state < rule.NumStates(); ++state) {
    const auto from = static_cast<std::size_t>(state);
    for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
      const Arc& arc = it.Value();
      const int label = arc.ilabel;
      const auto to = static_cast<std::size_t>(arc.nextstate);
      if (mark(label)) {
        if (joiner(label) && sides.after_digit[from] && sides.before_digit[to]) continue;
        loop[from] = true;  // before it
        loop[to] = true;   // after it
      } else if (label > 0xF4) {
        loop[from] = true;  // a byte the driver placed
      } else if (label >= 0xC2 && by_character) {
        if (!only_white_space(rule, kWhite, arc)) loop[from] = true;
      } else if (label >= 0xC2) {
        const auto after = character_ends(rule, kSeparating, arc);
        if (!after) {
          loop[from] = true;
          after_every_continuation = true;
          continue;
        }
        if (!after->empty()) loop[from] = true;
        for (const Arc::StateId end : *after) loop[static_cast<std::size_t>(end)] = true;
      }
    }
  }
  if (after_every_continuation) {
    for (Arc::StateId state = 0; state < rule.NumStates(); ++state) {
      for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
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
    std::size_t node = 0;
    for (unsigned char byte : in) {
      auto it = std::find_if(trie[node].next.begin(), trie[node].next.end(),
                             [byte](const auto& edge) { return edge.first == byte; });
      if (it != trie[node].next.end()) {
        node = it->second;
        continue;
      }
      trie[node].next.emplace_back(byte, trie.size());
      node = trie.size();
      trie.emplace_back();
    }
    if (trie[node].out && *trie[node].out != out) {  // not a function: kept as the union of its pairs
      std::vector<Rule> rs;
      for (const auto& [from, to] : pairs) rs.push_back(cross(from, to));
      return optimize(alt(std::move(rs)));
    }
    trie[node].out = out;
  }
  for (std::size_t node = trie.size(); node-- > 0;) {  // children come after their parents
    bool first = true;
    std::string prefix;
    auto meet = [&](const std::string& output) {
      if (first) {
        prefix = output;
        first = false;
        return;
      }
      std::size_t agreed = 0;
      while (agreed < prefix.size() && agreed < output.size() && prefix[agreed] == output[agreed]) ++agreed;
      prefix.resize(agreed);
    };
    if (trie[node].out) meet(*trie[node].out);
    for (const auto& edge : trie[node].next) meet(trie[edge.second].common);
    trie[node].common = std::move(prefix);
  }
  Rule rule;
  for (std::size_t k = 0; k < trie.size(); ++k) rule.AddState();
  const auto start = rule.AddState();
  rule.SetStart(start);
  if (trie[0].common.empty()) {
    rule.AddArc(start, Arc(0, 0, W::One(), 0));
  } else {
    chain(rule, start, 0, trie[0].common, 0);
  }
  for (std::size_t node = 0; node < trie.size(); ++node) {
    const auto state = static_cast<Arc::StateId>(node);
    const std::size_t have = trie[node].common.size();
    for (const auto& [byte, child] : trie[node].next) {
      chain(rule, state, byte, std::string_view(trie[child].common).substr(have), static_cast<Arc::StateId>(child));
    }
    if (!trie[node].out) continue;
    const std::string_view rest = std::string_view(*trie[node].out).substr(have);
    if (rest.empty()) {
      rule.SetFinal(state, W::One());
    } else {
      const auto end = rule.AddState();
      rule.SetFinal(end, W::One());
      chain(rule, state, 0, rest, end);
    }
  }
  rule = optimize(std::move(rule));
  ::fst::EncodeMapper<Arc> encoder(::fst::kEncodeLabels, ::fst::ENCODE);
  ::fst::Encode(&rule, &encoder);
  ::fst::Minimize(&rule);
  ::fst::Decode(&rule, encoder);
  return optimize(std::move(rule));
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
std::vector<Arc::StateId> states_with_empty_arcs(const Rule& rule, std::vector<bool>& entered) {
  const Arc::StateId count = rule.NumStates();
  entered.assign(static_cast<std::size_t>(count), false);
  entered[static_cast<std::size_t>(rule.Start())] = true;
  std::vector<Arc::StateId> todo;
  for (Arc::StateId state = 0; state < count; ++state) {
    bool has = false;
    for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
      if (reads_and_writes_nothing(it.Value())) {
        has = true;
      } else {
        entered[static_cast<std::size_t>(it.Value().nextstate)] = true;
      }
    }
    if (has) todo.push_back(state);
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
  void reach(const Rule& rule, Arc::StateId origin) {
    distance_[static_cast<std::size_t>(origin)] = 0.0f;
    reached_.assign(1, origin);
    queue_.assign(1, origin);
    queued_[static_cast<std::size_t>(origin)] = true;
    std::size_t relaxed = 0;
    while (!queue_.empty()) {
      const Arc::StateId state = queue_.front();
      queue_.pop_front();
      queued_[static_cast<std::size_t>(state)] = false;
      for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
        const Arc& arc = it.Value();
        if (!reads_and_writes_nothing(arc)) continue;
        const float cost = distance_[static_cast<std::size_t>(state)] + arc.weight.Value();
        float& best = distance_[static_cast<std::size_t>(arc.nextstate)];
        if (!(cost < best)) continue;
        if (best == std::numeric_limits<float>::infinity()) reached_.push_back(arc.nextstate);
        best = cost;
        if (++relaxed > 64 * (reached_.size() + 16)) throw std::logic_error("a loop that reads nothing keeps getting cheaper");
        if (!queued_[static_cast<std::size_t>(arc.nextstate)]) {
          queued_[static_cast<std::size_t>(arc.nextstate)] = true;
          queue_.push_back(arc.nextstate);
        }
      }
    }
  }

  // The other arcs and final weights of the states reached, at the cost of reaching them; the
  // distances are left as they were found.
  Expanded gather(const Rule& rule, Arc::StateId origin) {
    Expanded expanded{origin, W::Zero(), {}};
    slot_.clear();
    for (const Arc::StateId state : reached_) {
      const float cost = distance_[static_cast<std::size_t>(state)];
      for (::fst::ArcIterator<Rule> it(rule, state); !it.Done(); it.Next()) {
        Arc arc = it.Value();
        if (reads_and_writes_nothing(arc)) continue;
        arc.weight = ::fst::Times(W(cost), arc.weight);
        const auto [at, fresh] = slot_.emplace(Key{arc.ilabel, arc.olabel, arc.nextstate}, expanded.arcs.size());
        if (fresh) {
          expanded.arcs.push_back(arc);
        } else {
          W& weight = expanded.arcs[at->second].weight;
          weight = ::fst::Plus(weight, arc.weight);
        }
      }
      expanded.final = ::fst::Plus(expanded.final, ::fst::Times(W(cost), rule.Final(state)));
    }
    for (const Arc::StateId state : reached_) distance_[static_cast<std::size_t>(state)] = std::numeric_limits<float>::infinity();
    return expanded;
  }

  struct Key {
    int ilabel, olabel, next;
    bool operator==(const Key& other) const { return ilabel == other.ilabel && olabel == other.olabel && next == other.next; }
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
void remove_epsilons(Rule& rule) {
  if (rule.Start() == ::fst::kNoStateId) return;
  std::vector<bool> entered;  // by an arc that reads or writes
  const std::vector<Arc::StateId> todo = states_with_empty_arcs(rule, entered);
  EmptyClosure closure(rule.NumStates());
  std::vector<Expanded> done;
  for (const Arc::StateId state : todo) {
    if (entered[static_cast<std::size_t>(state)]) done.push_back(closure.expand(rule, state));
  }
  for (Expanded& expanded : done) {
    rule.DeleteArcs(expanded.state);
    rule.ReserveArcs(expanded.state, expanded.arcs.size());
    for (const Arc& arc : expanded.arcs) rule.AddArc(expanded.state, arc);
    rule.SetFinal(expanded.state, expanded.final);
  }
  for (const Arc::StateId state : todo) {
    if (!entered[static_cast<std::size_t>(state)]) rule.DeleteArcs(state);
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
