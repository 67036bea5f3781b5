// Applying a grammar: compose the input with it, trim, drop epsilons, take the cheapest path.
#include "fst/engine.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include <fst/compose.h>
#include <fst/connect.h>
#include <fst/rmepsilon.h>

#include "fst/GrammarImpl.hpp"
#include "text.hpp"

namespace text_processing::fst::engine {

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using Machine = ::fst::StdVectorFst;

Machine acceptor(std::string_view input) {
  Machine a;
  StateId s = a.AddState();
  a.SetStart(s);
  for (unsigned char b : input) {
    StateId t = a.AddState();
    a.AddArc(s, Arc(b, b, Arc::Weight::One(), t));
    s = t;
  }
  a.SetFinal(s, Arc::Weight::One());
  return a;
}

// Reverse post-order of an iterative depth-first search from the start: a topological order when
// the machine has no cycles, and some fixed order when it has.
std::vector<StateId> visit_order(const Machine& m) {
  const auto n = static_cast<std::size_t>(m.NumStates());
  std::vector<StateId> post;
  post.reserve(n);
  std::vector<char> seen(n, 0);
  struct Frame {
    StateId state;
    std::size_t next_arc;
  };
  std::vector<Frame> stack{{m.Start(), 0}};
  seen[static_cast<std::size_t>(m.Start())] = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    ::fst::ArcIterator<Machine> it(m, f.state);
    it.Seek(f.next_arc);
    if (it.Done()) {
      post.push_back(f.state);
      stack.pop_back();
      continue;
    }
    StateId t = it.Value().nextstate;
    ++f.next_arc;
    if (!seen[static_cast<std::size_t>(t)]) {
      seen[static_cast<std::size_t>(t)] = 1;
      stack.push_back({t, 0});
    }
  }
  std::reverse(post.begin(), post.end());
  return post;
}

std::optional<std::string> cheapest_output(const Machine& m) {
  const auto n = static_cast<std::size_t>(m.NumStates());
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<float> dist(n, kInf);
  std::vector<StateId> pred(n, ::fst::kNoStateId);
  std::vector<Arc::Label> label(n, 0);
  const StateId start = m.Start();
  dist[static_cast<std::size_t>(start)] = 0.0f;
  for (StateId s : visit_order(m)) {
    const float d = dist[static_cast<std::size_t>(s)];
    if (d == kInf) continue;
    for (::fst::ArcIterator<Machine> it(m, s); !it.Done(); it.Next()) {
      const Arc& a = it.Value();
      const float nd = d + a.weight.Value();
      auto t = static_cast<std::size_t>(a.nextstate);
      if (nd < dist[t]) {
        dist[t] = nd;
        pred[t] = s;
        label[t] = a.olabel;
      }
    }
  }
  StateId best = ::fst::kNoStateId;
  float best_total = kInf;
  for (StateId s = 0; s < static_cast<StateId>(n); ++s) {
    const float total = dist[static_cast<std::size_t>(s)] + m.Final(s).Value();
    if (total < best_total) {
      best_total = total;
      best = s;
    }
  }
  if (best == ::fst::kNoStateId) return std::nullopt;

  // Remembered arcs can form a loop on a cyclic machine; a path never has more steps than states.
  std::string bytes;
  std::size_t steps = 0;
  for (StateId s = best; s != start; s = pred[static_cast<std::size_t>(s)]) {
    if (pred[static_cast<std::size_t>(s)] == ::fst::kNoStateId || ++steps > n) return std::nullopt;
    const Arc::Label l = label[static_cast<std::size_t>(s)];
    if (l != 0) bytes.push_back(static_cast<char>(l & 0xFF));
  }
  std::reverse(bytes.begin(), bytes.end());
  return text::to_valid_utf8(bytes);
}

}  // namespace

std::optional<std::string> apply(const Grammar* grammar, std::string_view input) {
  if (grammar == nullptr) return std::nullopt;
  const ::fst::StdFst& g = *grammar->impl().machine;
  if (g.Start() == ::fst::kNoStateId) return std::nullopt;
  Machine in = acceptor(input);
  Machine composed;
  const ::fst::ComposeOptions opts(/*connect=*/false);
  ::fst::Compose(in, g, &composed, opts);
  if (composed.Properties(::fst::kError, false)) return std::nullopt;
  ::fst::Connect(&composed);
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  ::fst::RmEpsilon(&composed);
  if (composed.Properties(::fst::kError, false)) return std::nullopt;
  if (composed.NumStates() == 0 || composed.Start() == ::fst::kNoStateId) return std::nullopt;
  auto out = cheapest_output(composed);
  if (!out || out->empty()) return std::nullopt;
  return out;
}

}  // namespace text_processing::fst::engine
