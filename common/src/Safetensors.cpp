#include "tavro/Safetensors.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"

namespace tavro::safetensors {

namespace {

using json = nlohmann::json;
using Fault = Error::Fault;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// A JSON integer that fits int64; floats, strings and larger numbers are not.
std::optional<std::int64_t> integerOf(const json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(kInt64Max)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

Error headerError(Fault fault, std::int64_t expected, std::int64_t actual, const std::string& message) {
    return Error(fault, "", "", expected, actual, message);
}

Error entryError(Fault fault, const std::string& key, std::int64_t expected, std::int64_t actual,
                 const std::string& why) {
    return Error(fault, key, "", expected, actual, "tensor \"" + key + "\": " + why);
}

Entry parseEntry(const std::string& key, const json& value, std::int64_t dataSize, const Checks& checks) {
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
        offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
        throw entryError(Fault::malformedEntry, key, 0, 0, "malformed description");
    Entry e;
    e.dtype = dtype->get<std::string>();
    for (const auto& d : *shape) {
        const auto dim = integerOf(d);
        if (!dim || *dim < 0) throw entryError(Fault::badShape, key, 0, 0, "bad dimension");
        e.shape.push_back(*dim);
    }
    const auto begin = integerOf((*offsets)[0]);
    const auto end = integerOf((*offsets)[1]);
    if (!begin || !end) throw entryError(Fault::badOffsets, key, 0, 0, "bad byte range");
    if (*begin < 0) throw entryError(Fault::negativeOffset, key, 0, *begin, "negative offset");
    if (*end < *begin) throw entryError(Fault::reversedSpan, key, *begin, *end, "byte range ends before it begins");
    if (*end > dataSize) throw entryError(Fault::pastData, key, dataSize, *end, "byte range past the data");
    e.begin = *begin;
    e.end = *end;
    if (checks.sizedSpans) {
        if (const auto size = dtypeSize(e.dtype)) {
            std::int64_t want = *size;
            bool overflow = false;
            for (const auto d : e.shape) {
                if (d != 0 && want > kInt64Max / d) overflow = true;
                else want *= d;
            }
            if (overflow || want != e.end - e.begin)
                throw Error(Fault::spanNotShape, key, "", overflow ? kInt64Max : want, e.end - e.begin,
                            "tensor \"" + key + "\": byte range does not match its shape", e.shape);
        }
    }
    return e;
}

void checkDisjoint(const std::map<std::string, Entry>& entries) {
    std::vector<std::pair<const std::string*, const Entry*>> spans;
    for (const auto& [name, e] : entries)
        if (e.end > e.begin) spans.emplace_back(&name, &e);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return a.second->begin < b.second->begin; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].second->begin < spans[i - 1].second->end) {
            const std::string& a = *spans[i - 1].first;
            const std::string& b = *spans[i].first;
            throw Error(Fault::overlap, a, b, 0, 0, "tensors \"" + a + "\" and \"" + b + "\" overlap");
        }
    }
}

}  // namespace

std::optional<std::int64_t> dtypeSize(std::string_view dtype) {
    struct Size {
        std::string_view name;
        std::int64_t bytes;
    };
    static constexpr Size kSizes[] = {{"F64", 8}, {"F32", 4}, {"F16", 2}, {"BF16", 2}, {"I64", 8},
                                      {"U64", 8}, {"I32", 4}, {"U32", 4}, {"I16", 2},  {"U16", 2},
                                      {"I8", 1},  {"U8", 1},  {"BOOL", 1}, {"C64", 8}};
    for (const auto& s : kSizes)
        if (s.name == dtype) return s.bytes;
    return std::nullopt;
}

std::int64_t headerLength(std::span<const std::uint8_t> start, std::uint64_t fileSize) {
    const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(fileSize, kInt64Max));
    if (fileSize < 8 || start.size() < 8)
        throw headerError(Fault::tooShort, 8, size, "not a safetensors file (too short)");
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | start[static_cast<std::size_t>(i)];
    if (n > static_cast<std::uint64_t>(kInt64Max))
        throw headerError(Fault::lengthTooLarge, kInt64Max, size, "header length " + std::to_string(n) + " is too large");
    if (n > fileSize - 8)
        throw headerError(Fault::headerPastEnd, size, static_cast<std::int64_t>(n),
                          "header length " + std::to_string(n) + " exceeds the file");
    return static_cast<std::int64_t>(n);
}

std::map<std::string, Entry> parseHeader(std::string_view text, std::int64_t dataSize, const Checks& checks) {
    const json header = parseJsonText(text, "safetensors header");
    if (!header.is_object()) throw headerError(Fault::notObject, 0, 0, "header is not an object");
    std::map<std::string, Entry> entries;
    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") continue;
        if (!value.is_object()) {
            if (checks.skipNonObjects) continue;
            throw entryError(Fault::entryNotObject, key, 0, 0, "malformed description");
        }
        entries.emplace(key, parseEntry(key, value, dataSize, checks));
    }
    if (checks.disjointSpans) checkDisjoint(entries);
    return entries;
}

Header parse(std::span<const std::uint8_t> file, const Checks& checks) {
    const std::int64_t length = headerLength(file, file.size());
    Header h;
    h.dataStart = 8 + length;
    const auto* text = reinterpret_cast<const char*>(file.data()) + 8;
    h.entries = parseHeader(std::string_view(text, static_cast<std::size_t>(length)),
                            static_cast<std::int64_t>(file.size()) - h.dataStart, checks);
    return h;
}

}  // namespace tavro::safetensors
