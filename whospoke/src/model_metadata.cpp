#include "model_metadata.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "command_line.hpp"
#include "error_chain.hpp"
#include "tavro/AudioLimits.hpp"
#include "tavro/InputFile.hpp"

namespace whospoke {

namespace {

constexpr std::uint32_t kMetadataProps = 14;  // ModelProto.metadata_props
constexpr std::uint32_t kGraph = 7;           // ModelProto.graph
constexpr std::uint32_t kGraphOutput = 12;    // GraphProto.output

[[noreturn]] void malformed() { throw ChainError("not an ONNX model (malformed protocol buffer)"); }

struct Wire {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;

    bool done() const { return at >= bytes.size(); }

    std::uint64_t varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (done()) malformed();
            const std::uint8_t b = bytes[at++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return value;
        }
        malformed();
    }

    std::span<const std::uint8_t> take(std::uint64_t n) {
        if (n > bytes.size() - at) malformed();
        const auto part = bytes.subspan(at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        return part;
    }

    // Skips one field of `wireType`; returns its bytes when it is length-delimited.
    std::span<const std::uint8_t> field(std::uint32_t wireType) {
        switch (wireType) {
            case 0:
                varint();
                return {};
            case 1:
                take(8);
                return {};
            case 2:
                return take(varint());
            case 5:
                take(4);
                return {};
            default:
                malformed();  // groups are not used by ONNX
        }
    }
};

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::optional<std::string> value(const std::map<std::string, std::string>& metadata, const std::string& key) {
    const auto it = metadata.find(key);
    if (it == metadata.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::int32_t integer(const std::map<std::string, std::string>& metadata, const std::string& key, std::int32_t min,
                     std::int32_t max = INT32_MAX) {
    const auto raw = value(metadata, key);
    if (!raw) throw ChainError("metadata \"" + key + "\" is missing");
    const auto parsed = parseDecimalInt32(*raw);
    if (!parsed || *parsed < min || *parsed > max)
        throw ChainError("metadata \"" + key + "\" has the unusable value \"" + *raw + "\"");
    return *parsed;
}

// Calls `body(number, wireType, payload, value)` for every field of a message: `payload` holds a
// length-delimited field's bytes, `value` a varint field's value.
template <typename F>
void eachField(std::span<const std::uint8_t> bytes, F&& body) {
    Wire wire{bytes};
    while (!wire.done()) {
        const std::uint64_t key = wire.varint();
        const auto number = static_cast<std::uint32_t>(key >> 3);
        const auto type = static_cast<std::uint32_t>(key & 7);
        if (number == 0) malformed();
        if (type == 0) {
            body(number, type, std::span<const std::uint8_t>{}, wire.varint());
        } else {
            body(number, type, wire.field(type), std::uint64_t{0});
        }
    }
}

// Every sample of every request is resampled to this rate, and the start-up probe is two seconds
// of it: a rate no recording has would cost gigabytes.
void recordingRate(const std::map<std::string, std::string>& metadata) {
    integer(metadata, "sample_rate", static_cast<std::int32_t>(tavro::kMinimumRecordingSampleRate),
            static_cast<std::int32_t>(tavro::kMaximumRecordingSampleRate));
}

}  // namespace

std::map<std::string, std::string> readOnnxMetadata(std::span<const std::uint8_t> model) {
    std::map<std::string, std::string> metadata;
    eachField(model, [&](std::uint32_t number, std::uint32_t type, std::span<const std::uint8_t> payload,
                         std::uint64_t) {
        if (number != kMetadataProps) return;
        if (type != 2) malformed();
        std::string k, v;
        eachField(payload, [&](std::uint32_t en, std::uint32_t et, std::span<const std::uint8_t> bytes, std::uint64_t) {
            if (en == 1 && et == 2) k = text(bytes);
            if (en == 2 && et == 2) v = text(bytes);
        });
        metadata[k] = v;
    });
    return metadata;
}

namespace {

// ValueInfoProto: name 1, type 2 -> TypeProto.tensor_type 1 -> elem_type 1, shape 2 -> dim 1 ->
// dim_value 1 / dim_param 2.
OnnxOutput readValueInfo(std::span<const std::uint8_t> bytes) {
    OnnxOutput out;
    eachField(bytes, [&](std::uint32_t n, std::uint32_t t, std::span<const std::uint8_t> payload, std::uint64_t) {
        if (n == 1 && t == 2) out.name = text(payload);
        if (n != 2 || t != 2) return;
        eachField(payload,
                  [&](std::uint32_t tn, std::uint32_t tt, std::span<const std::uint8_t> tensor, std::uint64_t) {
                      if (tn != 1 || tt != 2) return;
                      eachField(tensor, [&](std::uint32_t en, std::uint32_t et, std::span<const std::uint8_t> shape,
                                            std::uint64_t v) {
                          if (en == 1 && et == 0) out.elementType = static_cast<std::int32_t>(v);
                          if (en != 2 || et != 2) return;
                          eachField(shape, [&](std::uint32_t dn, std::uint32_t dt, std::span<const std::uint8_t> dim,
                                               std::uint64_t) {
                              if (dn != 1 || dt != 2) return;
                              std::int64_t size = -1;
                              eachField(dim, [&](std::uint32_t vn, std::uint32_t vt, std::span<const std::uint8_t>,
                                                 std::uint64_t value) {
                                  if (vn == 1 && vt == 0) size = static_cast<std::int64_t>(value);
                              });
                              out.dims.push_back(size);
                          });
                      });
                  });
    });
    return out;
}

std::string dimsText(const std::vector<std::int64_t>& dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i)
        s += (i ? ", " : "") + (dims[i] < 0 ? std::string("?") : std::to_string(dims[i]));
    return s + "]";
}

// The first output, which the library reads whatever its name, must carry the name the family's
// exports give it (another name is another model's output), be float32 of `rank` dimensions, none
// of them fixed at 0, and have its last dimension fixed at the value of metadata `field`.
void checkOutputAgainst(const std::map<std::string, std::string>& metadata, const std::vector<OnnxOutput>& outputs,
                        const std::string& name, std::size_t rank, const std::string& field) {
    if (outputs.empty()) throw ChainError("output \"" + name + "\" is missing (the model declares no output)");
    const OnnxOutput& out = outputs.front();
    if (out.name != name)
        throw ChainError("output \"" + name + "\" is missing (the model's first output is \"" + out.name + "\")");
    if (out.elementType != 1)
        throw ChainError("output \"" + out.name + "\" has element type " + std::to_string(out.elementType) +
                         ", not float32");
    const std::int32_t expected = integer(metadata, field, 1);
    const bool emptyDim = std::find(out.dims.begin(), out.dims.end(), 0) != out.dims.end();
    if (out.dims.size() != rank || emptyDim || out.dims.back() != expected)
        throw ChainError("metadata \"" + field + "\" is " + std::to_string(expected) + " but output \"" + out.name +
                         "\" has shape " + dimsText(out.dims) + " (needed " + std::to_string(rank) +
                         " dimensions, the last fixed at " + std::to_string(expected) + ")");
}

}  // namespace

std::vector<OnnxOutput> readOnnxOutputs(std::span<const std::uint8_t> model) {
    std::vector<OnnxOutput> outputs;
    eachField(model, [&](std::uint32_t n, std::uint32_t t, std::span<const std::uint8_t> graph, std::uint64_t) {
        if (n != kGraph) return;
        if (t != 2) malformed();
        eachField(graph, [&](std::uint32_t gn, std::uint32_t gt, std::span<const std::uint8_t> info, std::uint64_t) {
            if (gn == kGraphOutput && gt == 2) outputs.push_back(readValueInfo(info));
        });
    });
    return outputs;
}

namespace {

// Frame times are frame index x receptive_field_shift: a shift that disagrees with the frames the
// model gives a window places every turn at the wrong time, or past the library's frame table.
void checkFramesPerWindow(const std::map<std::string, std::string>& metadata, std::int64_t frames, const char* seen) {
    const std::int64_t window = integer(metadata, "window_size", 1);
    const std::int64_t field = integer(metadata, "receptive_field_size", 1);
    const std::int64_t shift = integer(metadata, "receptive_field_shift", 1);
    const std::int64_t expected = window < field ? 0 : (window - field) / shift + 1;
    if (expected != frames)
        throw ChainError("metadata \"receptive_field_shift\" is " + std::to_string(shift) + " (with \"window_size\" " +
                         std::to_string(window) + " and \"receptive_field_size\" " + std::to_string(field) + ": " +
                         std::to_string(expected) + " frames a window) but output \"" + kSegmentationOutput + "\" " +
                         seen + " " + std::to_string(frames) + " frames a window");
}

}  // namespace

void checkSegmentationOutputs(const std::map<std::string, std::string>& metadata,
                              const std::vector<OnnxOutput>& outputs) {
    checkOutputAgainst(metadata, outputs, kSegmentationOutput, 3, "num_classes");
    const std::int64_t frames = outputs.front().dims[1];
    if (frames > 0) checkFramesPerWindow(metadata, frames, "declares");  // an open count is measured
}

void checkMeasuredSegmentation(const std::map<std::string, std::string>& metadata,
                               const std::vector<std::int64_t>& dims) {
    const std::int64_t classes = integer(metadata, "num_classes", 2);
    // The library reads the first row of a batch and the frames of a window from it.
    if (dims.size() != 3 || dims[0] < 1 || dims[2] != classes)
        throw ChainError("output \"" + std::string(kSegmentationOutput) + "\" gives shape " + dimsText(dims) +
                         " for one window (needed [1, frames, " + std::to_string(classes) + "])");
    checkFramesPerWindow(metadata, dims[1], "gives");
}

std::int64_t segmentationWindow(const std::map<std::string, std::string>& metadata) {
    return integer(metadata, "window_size", 1);
}

std::int64_t segmentationFrameShift(const std::map<std::string, std::string>& metadata) {
    return integer(metadata, "receptive_field_shift", 1);
}

void checkEmbeddingOutputs(const std::map<std::string, std::string>& metadata, const std::vector<OnnxOutput>& outputs) {
    checkOutputAgainst(metadata, outputs, kEmbeddingOutput, 2, "output_dim");
}

void checkSegmentationMetadata(const std::map<std::string, std::string>& metadata) {
    recordingRate(metadata);
    const std::int32_t window = integer(metadata, "window_size", 1);
    integer(metadata, "receptive_field_size", 1);
    const std::int32_t shift = integer(metadata, "receptive_field_shift", 1);
    const std::int32_t speakers = integer(metadata, "num_speakers", 1, 64);
    const std::int32_t maxClasses = integer(metadata, "powerset_max_classes", 1, 2);
    const std::int32_t classes = integer(metadata, "num_classes", 2);
    const std::int32_t expected = 1 + speakers + (maxClasses == 2 ? speakers * (speakers - 1) / 2 : 0);
    if (classes != expected)
        throw ChainError("metadata \"num_classes\" is " + std::to_string(classes) + " but " + std::to_string(speakers) +
                         " speakers need " + std::to_string(expected));
    if (window < shift) throw ChainError("metadata \"window_size\" is shorter than one frame");
    // A window is made whole, for the library and for the measurement of its frames.
    const std::int64_t rate = integer(metadata, "sample_rate", 1);
    if (window > rate * kLongestWindowSeconds)
        throw ChainError("metadata \"window_size\" is " + std::to_string(window) + " samples, more than " +
                         std::to_string(kLongestWindowSeconds) + " s at \"sample_rate\" " + std::to_string(rate));
}

void checkEmbeddingMetadata(const std::map<std::string, std::string>& metadata) {
    const auto framework = value(metadata, "framework");
    if (!framework) throw ChainError("metadata \"framework\" is missing");
    if (*framework != "wespeaker" && *framework != "3d-speaker")
        throw ChainError("metadata \"framework\" has the unsupported value \"" + *framework + "\"");
    integer(metadata, "output_dim", 1);
    recordingRate(metadata);
    integer(metadata, "normalize_samples", 0, 1);
    if (!value(metadata, "language")) throw ChainError("metadata \"language\" is missing");
    const auto normalize = metadata.find("feature_normalize_type");
    if (normalize != metadata.end() && !normalize->second.empty() && normalize->second != "global-mean")
        throw ChainError("metadata \"feature_normalize_type\" has the unsupported value \"" + normalize->second + "\"");
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    try {
        const std::string bytes = tavro::readInputFile(path, tavro::input_kind::model);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const tavro::InputFileError& e) {
        // The path is named once, before the reason; an open that failed says only why.
        const std::string prefix = "cannot open: ";
        const std::string& why = e.detail();
        throw ChainError("failed to read " + path,
                         {e.reason() == tavro::InputFileError::Reason::cannotOpen && why.rfind(prefix, 0) == 0
                              ? why.substr(prefix.size())
                              : why});
    }
}

}  // namespace whospoke
