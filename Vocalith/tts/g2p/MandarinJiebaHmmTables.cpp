#include "tts/g2p/MandarinJiebaHmmTables.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "runtime/StringUtils.hpp"
#include "tts/g2p/MandarinText.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"

namespace vocalith {

namespace {
float readFloat(const std::uint8_t* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void writeU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void writeFloat(std::vector<std::uint8_t>& out, double v) {
    const float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    writeU32(out, bits);
}
}  // namespace

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::truncated(const std::string& label) {
    return LoadError(Case::truncated, "Jieba HMM table " + label + " is truncated");
}

MandarinJiebaHmmTables::LoadError MandarinJiebaHmmTables::LoadError::wrongSize(const std::string& name,
                                                                               long long expected, long long actual) {
    return LoadError(Case::wrongSize, "Jieba HMM table " + name + " has size " + std::to_string(actual) +
                                          " bytes, expected " + std::to_string(expected));
}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(Row start, std::array<Row, 4> trans, Emit emit)
    : start_(start), trans_(trans), emit_(std::move(emit)) {}

MandarinJiebaHmmTables::MandarinJiebaHmmTables(std::span<const std::uint8_t> startData,
                                               std::span<const std::uint8_t> transData,
                                               std::span<const std::uint8_t> emitData) {
    if (startData.size() != 16)
        throw LoadError::wrongSize("start", 16, static_cast<long long>(startData.size()));
    for (std::size_t s = 0; s < 4; ++s) start_[s] = readFloat(startData.data() + 4 * s);
    if (transData.size() != 64)
        throw LoadError::wrongSize("trans", 64, static_cast<long long>(transData.size()));
    for (std::size_t from = 0; from < 4; ++from)
        for (std::size_t to = 0; to < 4; ++to) trans_[from][to] = readFloat(transData.data() + 16 * from + 4 * to);
    if (emitData.size() % 20 != 0) throw LoadError::truncated("emit (size not a multiple of 20)");
    emit_.reserve(emitData.size() / 20);
    for (std::size_t p = 0; p < emitData.size(); p += 20) {
        const std::uint32_t codePoint = readU32(emitData.data() + p);
        if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            std::ostringstream hex;
            hex << std::hex << codePoint;
            throw LoadError::truncated("emit codepoint U+" + hex.str());
        }
        std::vector<double> row(4);
        for (std::size_t s = 0; s < 4; ++s) row[s] = readFloat(emitData.data() + p + 4 + 4 * s);
        emit_[StringUtils::fromScalar(codePoint)] = std::move(row);
    }
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::load(const std::filesystem::path& directory) {
    const auto start = mandarintext::readFile(directory / KokoroAneConstants::jiebaHmmStartFile);
    const auto trans = mandarintext::readFile(directory / KokoroAneConstants::jiebaHmmTransFile);
    const auto emit = mandarintext::readFile(directory / KokoroAneConstants::jiebaHmmEmitFile);
    return MandarinJiebaHmmTables(start, trans, emit);
}

std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::vector<std::uint8_t>>
MandarinJiebaHmmTables::encoded() const {
    std::vector<std::uint8_t> start, trans, emit;
    for (double v : start_) writeFloat(start, v);
    for (const Row& row : trans_)
        for (double v : row) writeFloat(trans, v);
    std::vector<std::pair<char32_t, const std::vector<double>*>> entries;
    entries.reserve(emit_.size());
    for (const auto& [key, values] : emit_) entries.emplace_back(mandarintext::firstScalar(key).value_or(0), &values);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [codePoint, values] : entries) {
        writeU32(emit, codePoint);
        for (double v : *values) writeFloat(emit, v);
    }
    return {start, trans, emit};
}

}  // namespace vocalith
