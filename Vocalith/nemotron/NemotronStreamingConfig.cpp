#include "nemotron/NemotronStreamingConfig.hpp"

#include "nemotron/NemotronMetadata.hpp"

namespace vocalith {

NemotronStreamingConfig::NemotronStreamingConfig(const std::filesystem::path& metadataFile)
    : NemotronStreamingConfig() {
    // Absent keys read as the 1120 ms export's, whatever chunk_mel_frames says.
    readGeometry(NemotronMetadata::read(metadataFile, "Invalid metadata.json format"),
                 {112, 1120, 121, 1024, 1024, {1, 24, 70, 1024}});
}

}  // namespace vocalith
