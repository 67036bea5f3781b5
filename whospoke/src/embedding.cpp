#include "embedding.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "error_chain.hpp"
#include "model_metadata.hpp"
#include "tavro/VectorDirection.hpp"
#include "tavro/AtomicFile.hpp"
#include "tavro/Digest.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/PrivateFolder.hpp"
#include "utf8.hpp"

namespace whospoke {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 39> kCmnEntry = [] {
    std::array<std::uint8_t, 39> bytes{};
    constexpr std::string_view key = "feature_normalize_type";
    constexpr std::string_view value = "global-mean";
    std::size_t i = 0;
    bytes[i++] = 0x72;  // ModelProto field 14, length-delimited
    bytes[i++] = 0x25;
    bytes[i++] = 0x0A;  // StringStringEntryProto.key
    bytes[i++] = 0x16;
    for (char c : key) bytes[i++] = static_cast<std::uint8_t>(c);
    bytes[i++] = 0x12;  // StringStringEntryProto.value
    bytes[i++] = 0x0B;
    for (char c : value) bytes[i++] = static_cast<std::uint8_t>(c);
    return bytes;
}();

struct StreamDeleter {
    void operator()(const SherpaOnnxOnlineStream* s) const { SherpaOnnxDestroyOnlineStream(s); }
};

// The copy at `path` is ours, a regular file (not a link) and byte for byte the model plus the entry.
bool copyMatches(const std::string& path, std::span<const std::uint8_t> model) {
    // Without blocking: a FIFO left in its place is refused instead of hanging.
    tavro::InputFile copy;
    try {
        copy = tavro::openInputFile(path, tavro::input_kind::modelCopy);
    } catch (const tavro::InputFileError&) {
        return false;
    }
    const int fd = copy.fd();
    bool same = copy.size() == model.size() + kCmnEntry.size();
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t at = 0;
    const std::size_t total = model.size() + kCmnEntry.size();
    while (same && at < total) {
        const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), total - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = false;
            break;
        }
        for (ssize_t i = 0; i < n && same; ++i, ++at) {
            const std::uint8_t expected = at < model.size() ? model[at] : kCmnEntry[at - model.size()];
            same = buffer[static_cast<std::size_t>(i)] == expected;
        }
    }
    return same;
}

std::string failureText(const ChainError& e) { return e.text(); }

}  // namespace

std::span<const std::uint8_t> cmnMetadataEntry() { return kCmnEntry; }

float roundTo5(float value) {
    const float scaled = value * 100000.0f;
    return std::round(scaled) / 100000.0f;
}

std::optional<std::vector<float>> embed_slice(const EngineState& state, const Extractor& extractor,
                                              std::span<const float> samples) {
    std::unique_ptr<const SherpaOnnxOnlineStream, StreamDeleter> stream(
        SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor.handle.get()));
    if (!stream) return std::nullopt;
    SherpaOnnxOnlineStreamAcceptWaveform(stream.get(), state.sampleRate(), samples.data(),
                                         static_cast<std::int32_t>(samples.size()));
    SherpaOnnxOnlineStreamInputFinished(stream.get());
    if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor.handle.get(), stream.get()) != 1) return std::nullopt;
    const float* raw = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor.handle.get(), stream.get());
    if (!raw) return std::nullopt;
    std::vector<float> values(raw, raw + std::max(extractor.dim, 0));
    SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(raw);
    // A model whose embeddings fail only on slices longer than the start-up probe is found here,
    // rather than answering turns without embeddings.
    if (const auto fault = embeddingFault(values)) throw ChainError("embedding model " + state.embeddingModelPath, {*fault});
    for (float& v : values) v = roundTo5(v);
    return values;
}

std::optional<std::string> embeddingFault(std::span<const float> values) {
    switch (tavro::embeddingFault(values)) {
        case tavro::EmbeddingFault::none: return std::nullopt;
        case tavro::EmbeddingFault::notFinite: return "its embeddings are not finite";
        default: return "its embeddings have " + tavro::embeddingFaultText(values);
    }
}

std::string cmnCopyName(const std::string& modelPath, std::span<const std::uint8_t> model) {
    const fs::path path(modelPath);
    std::string stem = path.has_filename() ? path.stem().string() : std::string();
    if (stem.empty()) stem = "embedding";
    return utf8Lossy(stem) + "-" + tavro::sha256Hex(model).substr(0, 16) + ".cmn.onnx";
}

std::vector<std::string> cmnCopyFolders() {
    std::vector<std::string> folders;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && cache[0] == '/') {
        folders.push_back(std::string(cache) + "/tavro/whospoke");
    } else if (home && home[0] == '/') {
        folders.push_back(std::string(home) + "/.cache/tavro/whospoke");
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp && tmp[0] ? tmp : "/tmp";
    folders.push_back(temporary + "/tavro-whospoke-" + std::to_string(::geteuid()));
    return folders;
}

void ensure_voice_print_extractor(EngineState& state) {
    if (!std::holds_alternative<NotTried>(state.voicePrint)) return;
    const auto fail = [&](std::string text) { state.voicePrint = VoicePrintFailed{std::move(text)}; };

    std::vector<std::uint8_t> model;
    try {
        model = readWholeFile(state.embeddingModelPath);
    } catch (const ChainError& e) {
        return fail(failureText(e));
    }
    // The copy is checked like the model the host named (which may have changed since start-up):
    // the library would end the process on bad metadata instead of failing the request. Both the
    // model's own entries and the merged ones must pass, whichever of two equal keys wins.
    try {
        auto metadata = readOnnxMetadata(model);
        checkEmbeddingMetadata(metadata);
        checkEmbeddingOutputs(metadata, readOnnxOutputs(model));
        metadata["feature_normalize_type"] = "global-mean";
        checkEmbeddingMetadata(metadata);
    } catch (const ChainError& e) {
        return fail(ChainError::wrap("failed to create the voice-print extractor",
                                     ChainError::wrap("embedding model " + state.embeddingModelPath, e))
                        .text());
    }

    const std::string name = cmnCopyName(state.embeddingModelPath, model);
    std::optional<std::string> taken;
    std::error_code lastError = std::make_error_code(std::errc::permission_denied);
    for (const auto& folder : cmnCopyFolders()) {
        if (const std::error_code error = tavro::makePrivateFolder(folder)) {
            lastError = error;
            continue;
        }
        const std::string candidate = folder + "/" + name;
        if (copyMatches(candidate, model)) {
            taken = candidate;
            break;
        }
        const std::array<std::span<const std::uint8_t>, 2> parts{std::span<const std::uint8_t>(model),
                                                                 std::span<const std::uint8_t>(kCmnEntry)};
        const std::error_code error = tavro::writeFileAtomically(candidate, parts, 0600);
        if (!error) {
            taken = candidate;
            break;
        }
        lastError = error;
    }
    if (!taken) return fail("could not write the CMN model copy: " + lastError.message());

    SherpaOnnxSpeakerEmbeddingExtractorConfig config{};
    config.model = taken->c_str();
    config.num_threads = state.numThreads;
    config.debug = 0;
    config.provider = "cpu";
    ExtractorHandle handle;
    try {
        handle.reset(SherpaOnnxCreateSpeakerEmbeddingExtractor(&config));
    } catch (...) {
        handle.reset();
    }
    if (!handle) return fail("failed to create the voice-print extractor");
    const std::int32_t dim = SherpaOnnxSpeakerEmbeddingExtractorDim(handle.get());
    state.voicePrint = Extractor{std::move(handle), dim};
}

}  // namespace whospoke
