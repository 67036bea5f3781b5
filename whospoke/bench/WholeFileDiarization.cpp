// The library's diarization of a whole WAV file in one call, as whospoke answered before it worked in
// windows, on the tiny test models with an estimated speaker count: one result line on standard
// output. With a file of a request's "speakers", the "embed-speakers" result of the whole-file
// form instead. For whospoke_meeting_bench, which compares whospoke's answers against them.
//
//   whospoke_whole_file FILE [SPEAKERS.json]
#include <cstdio>
#include <exception>
#include <fstream>

#include <nlohmann/json.hpp>

#include "WholeFileVoicePrints.hpp"
#include "command_line.hpp"
#include "diarization.hpp"
#include "load_audio.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: whospoke_whole_file FILE [SPEAKERS.json]\n");
        return 2;
    }
    try {
        whospoke::Args args;
        args.segmentation = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/segmentation.onnx";
        args.embedding = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/embedding.onnx";
        args.num_threads = 1;
        auto state = whospoke::createEngine(args);
        if (argc == 3) {
            std::ifstream in(argv[2]);
            const auto speakers = whospoke::test::speakerSpans(nlohmann::json::parse(in));
            std::printf("%s\n", whospoke::test::wholeFileSpeakers(state, argv[1], speakers).dump().c_str());
            return 0;
        }
        const auto samples = whospoke::load_audio(state.diarizer.get(), argv[1]);
        const auto run = whospoke::runDiarization(state, whospoke::clusteringFor(0, args.threshold), samples);
        if (!run) {
            std::fprintf(stderr, "the library gave no result\n");
            return 1;
        }
        std::printf("%s\n", whospoke::resultJson(*run).dump().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "whospoke_whole_file: %s\n", e.what());
        return 1;
    }
}
