#include "models/ModelNames.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace vocalith::ModelNames {
namespace {

NameSet kokoroStagesPlus(std::initializer_list<std::string_view> extra) {
    NameSet set = KokoroAne::requiredCoreMLModels();
    for (std::string_view name : extra) set.emplace(name);
    return set;
}

NameSet single(std::string name) {
    NameSet set;
    set.insert(std::move(name));
    return set;
}

}  // namespace

NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant) {
    switch (repo) {
        case Repo::optisel: return Optisel::requiredModels();
        case Repo::vad: return VAD::requiredModels();
        case Repo::parakeetV3: {
            const auto precision = variant ? fromRawValue<ParakeetEncoderPrecision>(*variant) : std::nullopt;
            return ASR::requiredModelsV3(precision.value_or(ParakeetEncoderPrecision::int8));
        }
        case Repo::parakeetV2: return ASR::requiredModels();
        case Repo::parakeetCtc110m:
        case Repo::parakeetCtc06b: return CTC::requiredModels();
        case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
        case Repo::campPlus: return CampPlus::requiredModels();
        case Repo::fsmnVad: return FsmnVad::requiredModels();
        case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
        case Repo::parakeetJa: return TDTJa::requiredModels();
        case Repo::parakeetEou160:
        case Repo::parakeetEou320:
        case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
        case Repo::nemotronStreaming2240:
        case Repo::nemotronStreaming1120:
        case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
        case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
        case Repo::nemotronMultilingual:
            return NameSet{"preprocessor.mlmodelc",         "encoder.mlmodelc",
                           "decoder.mlmodelc",              "joint.mlmodelc",
                           "decoder_joint.mlmodelc",        "decoder_joint_noencproj.mlmodelc",
                           "joint_noencproj_batched.mlmodelc"};
        case Repo::diarizer:
            return variant == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
        case Repo::kokoro: return G2P::requiredModels();
        case Repo::kokoroAne: return kokoroStagesPlus({KokoroAne::vocab, KokoroAne::defaultVoiceFile});
        case Repo::kokoroAneZh:
            return kokoroStagesPlus({KokoroAne::vocab, KokoroAne::defaultVoiceFileZh, KokoroAne::g2pwModelZh});
        case Repo::kokoroAneJa: return kokoroStagesPlus({KokoroAne::vocab, KokoroAne::defaultVoiceFileJa});
        // For the end-to-end diarizers a variant names the one bundle wanted.
        case Repo::sortformer: return variant ? single(std::string(*variant)) : Sortformer::requiredModels();
        case Repo::nemotron3Diarization:
            return variant ? single(std::string(*variant)) : Nemotron3::requiredAssets();
        case Repo::lseendAmi:
        case Repo::lseendCallHome:
        case Repo::lseendDihard2:
        case Repo::lseendDihard3:
            return variant ? single(std::string(*variant) + ".mlmodelc") : LSEEND::requiredModels();
        case Repo::pocketTts: return PocketTTS::requiredModels();
        case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
        case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
        case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
        case Repo::canary1bV2: {
            const auto precision = variant ? fromRawValue<CanaryPrecision>(*variant) : std::nullopt;
            return Canary::requiredModels(precision.value_or(CanaryPrecision::int4));
        }
        case Repo::styletts2:
            if (variant == "all") return StyleTTS2::allModels();
            if (variant == "t64") return StyleTTS2::bucketModels(64);
            if (variant == "t128") return StyleTTS2::bucketModels(128);
            if (variant == "t256") return StyleTTS2::bucketModels(256);
            return StyleTTS2::requiredModels();
        case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
        case Repo::neuTts: return NeuTts::requiredModels();
        case Repo::luxtts: return LuxTts::requiredFiles(variant);
        case Repo::inflectMicro:
        case Repo::inflectNano: return Inflect::requiredModels();
        case Repo::chatterbox: return Chatterbox::requiredModels();
        case Repo::chatterboxNano:
            return variant == "extended" ? ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended)
                                         : ChatterboxNano::requiredModels();
    }
    return {};
}

}  // namespace vocalith::ModelNames
