// A Kokoro stage bundle's model.onnx on arbitrary bytes: the graph walk that tells a flexible
// bundle from one of the old fixed-shape kind answers, whatever the protobuf holds, and never
// reads outside the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "tavro/FuzzScratch.hpp"
#include "tts/kokoro/KokoroAneModelCompatibility.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path bundle = [] {
        const std::filesystem::path probe = tavro::fuzz::writeScratchFile("probe", nullptr, 0);
        std::error_code ec;
        std::filesystem::create_directories(probe.parent_path() / "Stage.mlmodelc", ec);
        return probe.parent_path() / "Stage.mlmodelc";
    }();
    if (tavro::fuzz::writeScratchFile("Stage.mlmodelc/model.onnx", data, size).empty()) return 0;
    (void)vocalith::KokoroAneModelCompatibility::isFlexible(bundle);
    return 0;
}
