// Small combinators over byte transducers, from which the grammar builder composes every grammar.
// Only the builder and the engine's tests include this (it pulls in the transducer library).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fst/vector-fst.h>

namespace text_processing::grammars {

using Rule = ::fst::StdVectorFst;

Rule acc(std::string_view s);                         // accepts s, writes s
Rule cross(std::string_view in, std::string_view out);  // reads in, writes out
inline Rule ins(std::string_view out) { return cross("", out); }
inline Rule del(std::string_view in) { return cross(in, ""); }
Rule bytes_of(std::string_view set);                  // one byte of the set
Rule byte_range(std::uint8_t lo, std::uint8_t hi);
Rule any_byte_except(std::string_view set);           // one byte 1..255 not in the set
Rule delete_bytes(const Rule& byte_acceptor);         // reads what the acceptor does, writes nothing

Rule alt(std::vector<Rule> rules);
Rule seq(std::vector<Rule> rules);
// `item`, then any number of `sep` `item`, with one copy of `item`: a whole grammar repeated costs
// its size once.
Rule separated(Rule item, const Rule& sep);
Rule star(Rule r);
Rule plus(Rule r);
Rule opt(Rule r);
Rule weighted(Rule r, float w);  // adds w to every path
Rule compose(const Rule& a, Rule b);
// What `a` accepts that `b` does not; both acceptors, `b` unweighted.
Rule difference(const Rule& a, Rule b);
// `r` that also reads `byte` anywhere, writing nothing for it.
Rule with_deleted_loop(Rule r, unsigned char byte);
// Deletes `byte` (the driver's token boundary) wherever the driver may place it in a text the rule
// reads: beside a mark or sign, but not beside one that joins two digits ("1,000"), and, where words
// are not spaced (`by_character`), beside any character of more than one byte but white space.
Rule with_boundary_loops(Rule r, unsigned char byte, bool by_character);
// The characters that the driver's boundary may stand beside where words are spaced (a superset of
// those it places it beside), and white space, which it never stands beside (a subset).
bool separating_character(char32_t c);
bool white_space_character(char32_t c);
// The same rule with the paths that begin alike (read, write and weigh alike) sharing their beginning.
Rule shared_prefixes(Rule r);
Rule string_map(const std::vector<std::pair<std::string, std::string>>& pairs);

// Epsilon-free, trimmed and sorted by input label: the form the library stores.
Rule optimize(Rule r);

// The rule, sorted by input label, as one gzip member named `name` holding its OpenFST "const" image.
std::string to_gz(const Rule& r, const std::string& name);

}  // namespace text_processing::grammars
