// Safetensors files from a model folder: the synthesis engines' reader and the array library's
// loader either index every tensor inside the file or throw their error (the engines' reader lets
// the JSON parser's error through, as it documents).
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "mlx/Safetensors.hpp"
#include "tavro/FuzzScratch.hpp"
#include "tavro/JsonFields.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/SafetensorsFile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = tavro::fuzz::writeScratchFile("model.safetensors", data + 1, size - 1);
    if (path.empty()) return 0;
    if (data[0] & 1) {
        try {
            (void)platform::mlx::loadSafetensors(path);
        } catch (const platform::mlx::Error&) {
        }
        return 0;
    }
    try {
        const vocalith::SafetensorsFile file(path);
        for (const auto& [name, entry] : file.entries()) {
            try {
                if (entry.dtype == "I32") (void)file.int32Values(name);
                else (void)file.floatValues(name);
                (void)file.table(name);
            } catch (const vocalith::ChatterboxError&) {
            }
        }
    } catch (const vocalith::ChatterboxError&) {
    } catch (const tavro::JsonFileError&) {
        // A header that is not JSON: the shared reader's error, passed on.
    }
    return 0;
}
