// The raw float files beside a Nemotron-3 bundle (learnable_sil_emb.bin, pre_encode_proj_t.bin) come
// from the model hub: any bytes give exactly the floats each must hold, or the diarizer's error. The
// first byte picks the monolithic or the split graph; the parts (cut at 0x1E) are the two files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "diarization/nemotron3/Nemotron3Models.hpp"
#include "models/DiarizationModelNames.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool split = data[0] & 1;
    const auto parts = tavro::fuzz::splitParts(data + 1, size - 1, 2);
    const std::string silence =
        tavro::fuzz::writeScratchFile(std::string(vocalith::ModelNames::Nemotron3::silenceEmbeddingFile).c_str(), parts[0]);
    const std::string projection =
        tavro::fuzz::writeScratchFile(std::string(vocalith::ModelNames::Nemotron3::preEncodeProjectionFile).c_str(), parts[1]);
    if (silence.empty() || projection.empty()) return 0;
    vocalith::Nemotron3Config config = vocalith::Nemotron3Config::fast();
    config.splitGraph = split;
    try {
        const auto assets = vocalith::Nemotron3Models::readAssets(config, std::filesystem::path(silence).parent_path());
        if (assets.silenceEmbedding.size() != static_cast<std::size_t>(vocalith::Nemotron3Config::preEncoderDims))
            std::abort();
        if (split != assets.preEncodeProjection.has_value()) std::abort();
        if (split && assets.preEncodeProjection->size() != 1024u * 512u) std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
