#pragma once
// Safetensors headers: an 8-byte little-endian length, then a JSON object naming each tensor's
// dtype, shape and byte range within the data that follows. Everything the header claims is checked
// against what is really there (the file's size) before a reader sizes anything by it; each reader
// turns a Fault into its own error.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::safetensors {

struct Entry {
    std::string dtype;
    std::vector<std::int64_t> shape;
    // [begin, end) of the tensor's bytes, relative to the data section.
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

class Error : public std::runtime_error {
public:
    enum class Fault {
        tooShort,        // fewer than 8 bytes; expected 8, actual the file's size
        lengthTooLarge,  // the header length does not fit int64; expected INT64_MAX, actual the file's size
        headerPastEnd,   // expected the file's size, actual the header length
        notObject,       // the header is JSON but not an object
        entryNotObject,
        malformedEntry,  // a field missing or of the wrong JSON type
        badShape,        // a dimension that is not a non-negative integer
        badOffsets,      // an offset that is not an integer
        negativeOffset,  // expected 0, actual begin
        reversedSpan,    // expected begin, actual end
        pastData,        // expected the data section's size, actual end
        spanNotShape,    // expected the shape's bytes (INT64_MAX when they overflow), actual the span's
        overlap,         // key and otherKey share bytes
    };
    Error(Fault fault, std::string key, std::string otherKey, std::int64_t expected, std::int64_t actual,
          const std::string& message, std::vector<std::int64_t> shape = {})
        : std::runtime_error(message), fault_(fault), key_(std::move(key)), otherKey_(std::move(otherKey)),
          expected_(expected), actual_(actual), shape_(std::move(shape)) {}
    Fault fault() const { return fault_; }
    const std::string& key() const { return key_; }  // the tensor's name; empty for the header
    const std::string& otherKey() const { return otherKey_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t actual() const { return actual_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }  // the tensor's, for spanNotShape

private:
    Fault fault_;
    std::string key_;
    std::string otherKey_;
    std::int64_t expected_;
    std::int64_t actual_;
    std::vector<std::int64_t> shape_;
};

// Bytes per value of the dtypes whose spans can be checked against their shapes.
std::optional<std::int64_t> dtypeSize(std::string_view dtype);

// Which checks beyond the header's own structure apply.
struct Checks {
    bool skipNonObjects = false;  // pass over members that are not objects rather than refuse them
    bool sizedSpans = true;       // a tensor of a known dtype spans exactly its shape's values
    bool disjointSpans = true;    // no two tensors share bytes
};

// The header length that `start` (the file's first bytes, 8 of them when it has so many) gives,
// checked against `fileSize`.
std::int64_t headerLength(std::span<const std::uint8_t> start, std::uint64_t fileSize);
// The tensors `json` describes within a data section of `dataSize` bytes ("__metadata__" is not
// one). Text that is not JSON throws the shared JSON reader's own error (tavro::JsonFileError).
std::map<std::string, Entry> parseHeader(std::string_view json, std::int64_t dataSize, const Checks& checks);

struct Header {
    std::int64_t dataStart = 0;  // offset of the data section in the file
    std::map<std::string, Entry> entries;
};
// The header of a whole file held in memory.
Header parse(std::span<const std::uint8_t> file, const Checks& checks);

}  // namespace tavro::safetensors
