// The compressed grammars, linked into the library by the build (grammars.S): each one is the bytes
// between tp_grammar_<id> and tp_grammar_<id>_end.
#pragma once

#include <cstdint>

#define TP_GRAMMAR_ASSET(id)                       \
  extern "C" const std::uint8_t tp_grammar_##id[]; \
  extern "C" const std::uint8_t tp_grammar_##id##_end[];
