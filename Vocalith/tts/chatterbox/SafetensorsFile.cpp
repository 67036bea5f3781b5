#include "tts/chatterbox/SafetensorsFile.hpp"

#include <algorithm>
#include <cstring>

#include "accelerate/vImage.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith {
namespace {


std::string tensorPrefix(const std::string& name) { return "tensor '" + name + "'"; }

}  // namespace

SafetensorsFile::SafetensorsFile(const std::filesystem::path& url) {
    const std::string fileName = url.filename().string();
    data_ = readFileContents(url, tavro::input_kind::model);
    namespace st = tavro::safetensors;
    // Sizes and overlaps are checked as each tensor is read, so one odd tensor does not refuse the rest.
    constexpr st::Checks checks{.skipNonObjects = false, .sizedSpans = false, .disjointSpans = false};
    try {
        st::Header header =
            st::parse({reinterpret_cast<const std::uint8_t*>(data_.data()), data_.size()}, checks);
        dataStart_ = header.dataStart;
        entries_ = std::move(header.entries);
    } catch (const st::Error& e) {
        using Fault = st::Error::Fault;
        switch (e.fault()) {
        case Fault::tooShort: throw ChatterboxError::malformedAsset(fileName + ": truncated header");
        case Fault::lengthTooLarge:
        case Fault::headerPastEnd:
        case Fault::notObject: throw ChatterboxError::malformedAsset(fileName + ": bad JSON header");
        default: throw ChatterboxError::malformedAsset(fileName + ": entry " + e.key());
        }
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
