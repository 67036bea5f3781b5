// "plda-parameters.json" comes from the model hub: any bytes must give a psi vector or an error,
// never a crash or a read past the decoded data.
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "diarization/offline/OfflineDiarizerModels.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tavro::fuzz::writeScratchFile("plda-parameters.json", data, size);
    if (path.empty()) return 0;
    try {
        const auto psi = vocalith::OfflineDiarizerModels::loadPLDAPsi(std::filesystem::path(path).parent_path());
        if (psi.empty()) std::abort();  // an empty vector is reported as an error, never returned
    } catch (const std::exception&) {
    }
    return 0;
}
