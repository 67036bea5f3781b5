#pragma once
// Writers of the Mandarin binary tables, so tests build their fixtures byte by byte.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vocalith::mandarintest {

using Bytes = std::vector<std::uint8_t>;

inline void u8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
inline void u16(Bytes& b, unsigned v) {
    u8(b, v & 0xFF);
    u8(b, (v >> 8) & 0xFF);
}
inline void u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(b, (v >> (8 * i)) & 0xFF);
}
inline void f32(Bytes& b, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    u32(b, bits);
}
inline Bytes floats(const std::vector<float>& values) {
    Bytes b;
    for (float v : values) f32(b, v);
    return b;
}
inline void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline void readings(Bytes& b, const std::vector<std::string>& rs) {
    u8(b, static_cast<unsigned>(rs.size()));
    for (const auto& r : rs) {
        u8(b, static_cast<unsigned>(r.size()));
        text(b, r);
    }
}
inline Bytes singles(const std::vector<std::pair<std::uint32_t, std::vector<std::string>>>& records) {
    Bytes b;
    for (const auto& [cp, rs] : records) {
        u32(b, cp);
        readings(b, rs);
    }
    return b;
}
inline Bytes phrases(const std::vector<std::pair<std::string, std::vector<std::string>>>& records) {
    Bytes b;
    for (const auto& [phrase, rs] : records) {
        u16(b, static_cast<unsigned>(phrase.size()));
        text(b, phrase);
        readings(b, rs);
    }
    return b;
}
inline void writeBytes(const std::filesystem::path& path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline void writeText(const std::filesystem::path& path, const std::string& s) {
    std::ofstream out(path, std::ios::binary);
    out << s;
}

}  // namespace vocalith::mandarintest
