#include "tts/chatterbox/SafetensorsFile.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "accelerate/vImage.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "runtime/FileContents.hpp"
#include "runtime/JsonInteger.hpp"

namespace vocalith {
namespace {

using json = nlohmann::json;


std::string tensorPrefix(const std::string& name) { return "tensor '" + name + "'"; }

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) {
    const std::string fileName = url.filename().string();
    data_ = readFileContents(url, tavro::input_kind::model);
    if (data_.size() < 8) throw ChatterboxError::malformedAsset(fileName + ": truncated header");
    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i)
        headerLength = (headerLength << 8) | static_cast<std::uint8_t>(data_[static_cast<std::size_t>(i)]);
    if (headerLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        headerLength > data_.size() - 8) {
        throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
    }
    const auto* headerBegin = data_.data() + 8;
    const json header = json::parse(headerBegin, headerBegin + headerLength);
    if (!header.is_object()) throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");

    dataStart_ = 8 + static_cast<std::int64_t>(headerLength);
    const auto sectionLength = static_cast<std::int64_t>(data_.size()) - dataStart_;
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") continue;
        // The key by an init-capture: clang before 16 cannot capture a structured binding.
        const auto bad = [&, &entryKey = key] {
            return ChatterboxError::malformedAsset(fileName + ": entry " + entryKey);
        };
        if (!value.is_object()) throw bad();
        Entry e;
        const auto dtype = value.find("dtype");
        if (dtype == value.end() || !dtype->is_string()) throw bad();
        e.dtype = dtype->get<std::string>();
        const auto shape = value.find("shape");
        if (shape == value.end() || !shape->is_array()) throw bad();
        for (const auto& d : *shape) {
            std::int64_t dim = 0;
            if (!jsonInt64(d, dim) || dim < 0) throw bad();
            e.shape.push_back(dim);
        }
        const auto offsets = value.find("data_offsets");
        if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) throw bad();
        if (!jsonInt64((*offsets)[0], e.begin) || !jsonInt64((*offsets)[1], e.end)) throw bad();
        if (e.begin < 0 || e.begin > e.end || e.end > sectionLength) throw bad();
        entries_.emplace(key, std::move(e));
    }
}

const SafetensorsFile::Entry& SafetensorsFile::entry(const std::string& name) const {
    const auto it = entries_.find(name);
    if (it == entries_.end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
    return it->second;
}

std::vector<float> SafetensorsFile::floatValues(const std::string& name) const {
    const Entry& e = entry(name);
    const std::int64_t byteCount = e.end - e.begin;
    const std::int64_t elementSize = e.dtype == "F32" ? 4 : 2;
    if (byteCount % elementSize != 0) {
        throw ChatterboxError::malformedAsset(tensorPrefix(name) + ": " + std::to_string(byteCount) + " bytes not " +
                                              std::to_string(elementSize) + "-aligned");
    }
    const auto count = static_cast<std::size_t>(byteCount / elementSize);
    std::vector<float> out(count);
    if (e.dtype == "F32") {
        if (count) std::memcpy(out.data(), bytesOf(e), count * sizeof(float));
        return out;
    }
    if (e.dtype != "F16") {
        throw ChatterboxError::malformedAsset(tensorPrefix(name) + ": unsupported dtype " + e.dtype);
    }
    if (count == 0) return out;
    // Converted in slices copied out first: the tensor's bytes need not be 2-byte aligned in the
    // file, and a whole-table copy would add half the table's size again.
    namespace acc = platform::accelerate;
    constexpr std::size_t slice = 16384;
    std::vector<std::uint16_t> halves(std::min(count, slice));
    for (std::size_t first = 0; first < count; first += slice) {
        const std::size_t n = std::min(slice, count - first);
        std::memcpy(halves.data(), bytesOf(e) + first * sizeof(std::uint16_t), n * sizeof(std::uint16_t));
        acc::vImage_Buffer src{halves.data(), 1, n, n * sizeof(std::uint16_t)};
        acc::vImage_Buffer dst{out.data() + first, 1, n, n * sizeof(float)};
        acc::vImageConvert_Planar16FtoPlanarF(&src, &dst, 0);
    }
    return out;
}

std::vector<std::int32_t> SafetensorsFile::int32Values(const std::string& name) const {
    const Entry& e = entry(name);
    if (e.dtype != "I32") throw ChatterboxError::malformedAsset(tensorPrefix(name) + ": expected I32, got " + e.dtype);
    const std::int64_t byteCount = e.end - e.begin;
    if (byteCount % 4 != 0) {
        throw ChatterboxError::malformedAsset(tensorPrefix(name) + ": " + std::to_string(byteCount) +
                                              " bytes not 4-aligned");
    }
    std::vector<std::int32_t> out(static_cast<std::size_t>(byteCount / 4));
    if (!out.empty()) std::memcpy(out.data(), bytesOf(e), out.size() * sizeof(std::int32_t));
    return out;
}

ChatterboxTables::Table SafetensorsFile::table(const std::string& name) const {
    std::vector<std::int64_t> dims = entry(name).shape;
    std::size_t lead = 0;
    while (lead < dims.size() && dims[lead] == 1) ++lead;
    dims.erase(dims.begin(), dims.begin() + static_cast<std::ptrdiff_t>(lead));
    const std::int64_t cols = dims.empty() ? 1 : dims.back();
    std::int64_t rows = 1;
    const auto overflow = [&] { return ChatterboxError::malformedAsset(tensorPrefix(name) + ": shape overflow"); };
    for (std::size_t i = 0; i + 1 < dims.size(); ++i) {
        if (__builtin_mul_overflow(rows, dims[i], &rows)) throw overflow();
    }
    std::int64_t total = 0;
    if (__builtin_mul_overflow(rows, cols, &total)) throw overflow();
    ChatterboxTables::Table t;
    t.values = floatValues(name);
    if (static_cast<std::int64_t>(t.values.size()) != total) {
        throw ChatterboxError::malformedAsset(tensorPrefix(name) + " shape/data mismatch");
    }
    t.rows = rows;
    t.cols = cols;
    return t;
}

}  // namespace vocalith
