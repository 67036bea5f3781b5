// The library's diarization of a whole WAV file in one call, as whospoke answered before it worked in
// windows, on the tiny test models with an estimated speaker count: one result line on standard
// output. For whospoke_meeting_bench, which compares whospoke's answers against it.
//
//   whospoke_whole_file FILE
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "diarization.hpp"
#include "load_audio.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: whospoke_whole_file FILE\n");
        return 2;
    }
    try {
        whospoke::Args args;
        args.segmentation = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/segmentation.onnx";
        args.embedding = std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/embedding.onnx";
        args.num_threads = 1;
        auto state = whospoke::createEngine(args);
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
