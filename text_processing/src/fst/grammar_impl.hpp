// The transducer inside a Grammar; included only by the engine's own sources.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <fst/fst.h>

#include "fst/grammar.hpp"
#include "text.hpp"

namespace text_processing::fst {

// The walk's own copy of a transducer that has passed its checks: states and arcs in flat arrays,
// made once at load, so that no transducer library call runs per byte. Bundled grammars (sorted
// "const" images) are copied straight from the inflated image; other images are read as the
// library's machines first, copied, and dropped.
struct Grammar::Impl {
  // What a state can read next, by which the walk drops a path as soon as it cannot read on rather
  // than following it one state further. Grammars hold few distinct ones, so states and arcs name
  // them by number. Each field is a set of bits:
  // - `bits`: the classes of the next symbol (lookahead_class() in engine_codes.hpp) it can read,
  //   itself or after arcs that read nothing, and the end where it can end there;
  // - `bytes`: for a state without arcs that read nothing, the very bytes;
  // - `digits`: how many ASCII digits in a row it can read before it ends or reads another byte
  //   (bit n for n, bit 63 for 63 or more): a number's paths each guess its length, and the walk
  //   drops those that cannot read the run ahead;
  // - `follows`: the number of its entry of what it can read after such a run (digit_follows.hpp);
  // - `spans`, by the kind of marks between a number's groups: the groups of what it can read after
  //   all of them (bit g for group g, digit_groups.hpp), reading the digits, the marks and arcs that
  //   read nothing in any order; `span_digits`: how many digits it can read so.
  struct Lookahead {
    std::uint64_t bits[2];
    std::uint64_t bytes[4];
    std::uint64_t digits;
    std::uint64_t spans[3];
    std::uint64_t span_digits[3];
    std::uint32_t follows;
  };
  // The same turned around for the walk (ahead_rows.hpp), which asks at every arc whether the
  // lookahead of where it leads lets the path read on: rows of one bit per lookahead (by number),
  // `ahead_words` words each, so that what a place asks lies in a few cache lines.
  // - `class_rows`: a row for each class; that of kReadsNothingBit marks the states with arcs that
  //   read nothing;
  // - `digit_rows`: row g * 64 + n for n digits in a row and then group g of what follows them
  //   (follow_group()); a count of 0 or kManyDigits asks nothing of what follows;
  // - `span_rows`: row k * kFollowGroups + g for the kind k of marks and the group g after them;
  // - `span_digit_rows`: row k * 64 + n for the kind k and n digits in the groups.
  std::size_t ahead_words = 0;
  std::vector<std::uint64_t> class_rows;
  std::vector<std::uint64_t> digit_rows;
  std::vector<std::uint64_t> span_rows;
  std::vector<std::uint64_t> span_digit_rows;
  // A state is a head cell followed by the cells of its arcs, so that the state and its first arcs
  // share a cache line; a state is named by the place of its head.
  struct State {
    std::uint32_t narcs;  // sorted by input label, those that read nothing first
    float final;          // infinity where the state is not final
    std::uint32_t ahead;  // its lookahead; for a wide state (see `byte_index`), its index instead
    std::uint32_t neps;   // the arcs that read nothing; the top bit marks byte arcs that read
                          // consecutive bytes, one each, so that a byte's arc is found by subtraction
  };
  // Only arcs that read nothing or a byte: no other label can match the text.
  struct Arc {
    std::int32_t next;
    float weight;
    std::uint32_t ahead;  // the lookahead of `next`, so that a dead end is seen without visiting it
    std::uint16_t ilabel;
    std::uint16_t out;  // 0 for nothing, 0x100 | the byte written, or 0x200 + the number of a
                        // longer output (see `outputs`)
  };
  union Cell {
    State state;
    Arc arc;
  };
  // A state with at least kWideArcs arcs that read bytes (and no more than 0xFFFF), not all of
  // consecutive bytes, is wide: a search among its arcs would cost the walk most at each byte. Its
  // index (257 entries from kIndexSize * its `ahead`) gives for each byte where the arcs that read
  // it begin among those that read bytes, and entry 256 their number, so those of byte b are the
  // entries b to b + 1.
  static constexpr std::uint32_t kWideArcs = 32;
  static constexpr std::size_t kIndexSize = 257;
  std::vector<std::uint16_t> byte_index;
  // For each wide state without arcs that read nothing, the bytes it copies: one arc reads the byte,
  // writes it, weighs nothing and leads back to the state, which can read any run of digits (by its
  // index). The walk steps over a run of them at once.
  std::vector<text::ByteSet> copied_bytes;
  // Tells this grammar from any other, even one loaded where a freed one was.
  std::uint64_t id = next_id();
  static std::uint64_t next_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
  }
  std::int32_t start = -1;  // -1 when there is none
  std::vector<Cell> cells;
  std::vector<std::array<std::uint64_t, 4>> ahead_bytes;  // by lookahead number
  // The outputs of more than one byte, one after another: output k ends at output_ends[k] and
  // begins where output k - 1 ends.
  std::string outputs;
  std::vector<std::uint32_t> output_ends;
};

namespace engine {
// Builds the walk's copy of a checked machine, state by state in order: each state, then its arcs
// sorted by input label, naming states by number. Holds the copy only, so a machine read this way
// is never held whole.
class Builder {
 public:
  Builder(Grammar::Impl& impl, std::size_t states, std::size_t arcs);
  void state(float final);
  void arc(std::int32_t ilabel, std::int32_t olabel, float weight, std::int32_t next);
  // False when an arc or the start (-1 for none) names no state, or the machine is too large.
  bool finish(std::int64_t start);

 private:
  void close_state();
  Grammar::Impl& impl_;
  std::vector<std::uint32_t> place_;  // per state: the place of its head
  std::size_t head_ = 0;
};

// Copies a machine that has passed its checks; called once, when it is loaded. False when it is
// too large to be numbered.
bool prepare(Grammar::Impl& impl, const ::fst::StdFst& machine);
}  // namespace engine

}  // namespace text_processing::fst
