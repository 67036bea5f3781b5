#include "DiarizationEngines.hpp"

#include "coreml/MLModelConfiguration.hpp"
#include "diarization/nemotron3/Nemotron3Config.hpp"
#include "diarization/nemotron3/Nemotron3Diarizer.hpp"
#include "diarization/nemotron3/Nemotron3Models.hpp"

namespace vocalith_run {

namespace {

class Nemotron3FrameDiarizer : public FrameDiarizer {
public:
    Nemotron3FrameDiarizer(vocalith::Nemotron3Config config, vocalith::Nemotron3Models models)
        : diarizer_(std::move(config), std::move(models)) {}
    std::int64_t speakerSlots() const override { return vocalith::Nemotron3Config::numSpeakers; }
    Output processFile(const std::filesystem::path& audioFile, const FrameSink& sink) override {
        const auto result = diarizer_.processFile(audioFile, sink);
        return {result.frameCount, result.samples > 0};
    }

private:
    vocalith::Nemotron3Diarizer diarizer_;
};

}  // namespace

FrameDiarizerBackend defaultFrameDiarizerBackend() {
    return {[](const std::string& preset) { return vocalith::Nemotron3Config::preset(preset).has_value(); },
            [](const std::string& directory, const std::string& preset) -> std::shared_ptr<FrameDiarizer> {
                const auto config = vocalith::Nemotron3Config::preset(preset);
                if (!config) throw DiarizerLoadError(4, "Unknown Nemotron-3 preset " + preset);
                auto models = vocalith::Nemotron3Models::load(*config, directory, platform::coreml::MLComputeUnits::all);
                return std::make_shared<Nemotron3FrameDiarizer>(*config, std::move(models));
            }};
}

}  // namespace vocalith_run
