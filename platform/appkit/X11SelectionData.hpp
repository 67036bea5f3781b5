#pragma once
// What another application hands over as a selection's value, in the forms Xlib gives it: a
// property of 8-, 16- or 32-bit items, a TARGETS list of atoms, Latin-1 text. Outside input: the
// owner decides every byte and count.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace appkit::x11 {

// The value's bytes: 8-bit items as they are, 16- and 32-bit items little-endian (Xlib hands each
// 32-bit item in a long); nothing for another format.
std::vector<std::uint8_t> propertyBytes(int format, const unsigned char* data, unsigned long count);

// The atoms of a TARGETS reply (32-bit items, little-endian), each once in the order first listed,
// None left out; a cut last item is not read.
std::vector<std::uint32_t> listedAtoms(std::span<const std::uint8_t> reply);

// Latin-1 text (XA_STRING) as UTF-8: each byte is its code point.
std::string latin1AsUtf8(std::span<const std::uint8_t> text);

}  // namespace appkit::x11
