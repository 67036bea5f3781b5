#include "tts/kokoro/KokoroAneVoicePack.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "runtime/FileContents.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace K = KokoroAneConstants;

namespace {
constexpr std::size_t elementCount = static_cast<std::size_t>(K::voicePackRows) * K::voicePackCols;

float fromLittleEndian(const std::uint8_t* p) {
    std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return std::bit_cast<float>(bits);
}
}  // namespace

KokoroAneVoicePack::KokoroAneVoicePack(std::vector<float> storage) : storage_(std::move(storage)) {
    if (storage_.size() != elementCount)
        throw KokoroAneError::invalidVoicePack("expected " + std::to_string(elementCount) + " fp32 elements, got " +
                                               std::to_string(storage_.size()));
}

KokoroAneVoicePack KokoroAneVoicePack::load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) throw KokoroAneError::voicePackMissing(file);
    const std::string text = readFileContents(file, tavro::input_kind::voice);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() % 4 != 0)
        throw KokoroAneError::invalidVoicePack("file size " + std::to_string(bytes.size()) +
                                               " is not a multiple of sizeof(Float)=4");
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = fromLittleEndian(bytes.data() + 4 * i);
    return KokoroAneVoicePack(std::move(values));
}

KokoroAneVoicePack KokoroAneVoicePack::loadFromJSON(std::span<const std::uint8_t> data) {
    nlohmann::json json;
    try {
        json = tavro::parseJsonText({reinterpret_cast<const char*>(data.data()), data.size()}, "JSON voice pack");
    } catch (const tavro::JsonFileError& e) {
        throw KokoroAneError::invalidVoicePack(e.what());
    }
    if (!json.is_object()) throw KokoroAneError::invalidVoicePack("JSON voice pack is not an object");
    std::vector<float> values;
    values.reserve(elementCount);
    for (int i = 1; i <= K::voicePackRows; ++i) {
        const auto it = json.find(std::to_string(i));
        const bool ok = it != json.end() && it->is_array() && it->size() == static_cast<std::size_t>(K::voicePackCols) &&
                        std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_number(); });
        if (!ok)
            throw KokoroAneError::invalidVoicePack("JSON voice pack row " + std::to_string(i) + " missing or not " +
                                                   std::to_string(K::voicePackCols) + " numbers");
        for (const auto& v : *it) values.push_back(v.template get<float>());
    }
    return KokoroAneVoicePack(std::move(values));
}

std::vector<std::uint8_t> KokoroAneVoicePack::binaryData() const {
    std::vector<std::uint8_t> out(storage_.size() * 4);
    for (std::size_t i = 0; i < storage_.size(); ++i) {
        const auto bits = std::bit_cast<std::uint32_t>(storage_[i]);
        for (int b = 0; b < 4; ++b) out[4 * i + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
}

std::pair<std::vector<float>, std::vector<float>> KokoroAneVoicePack::slice(std::int64_t phonemeCount) const {
    const std::int64_t row = std::clamp<std::int64_t>(phonemeCount - 1, 0, K::voicePackRows - 1);
    const auto base = storage_.begin() + row * K::voicePackCols;
    return {std::vector<float>(base + 128, base + 256), std::vector<float>(base, base + 128)};
}

}  // namespace vocalith
