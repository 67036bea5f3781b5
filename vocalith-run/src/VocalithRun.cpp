#include "VocalithRun.hpp"

#include <cstdlib>
#include <exception>

#include "CLIArguments.hpp"
#include "CLIError.hpp"
#include "Log.hpp"
#include "OneShot.hpp"
#include "StreamMode.hpp"
#include "tavro/ProgramStart.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

namespace {

void reportFailure(const std::exception& e) {
    if (const auto* cli = dynamic_cast<const CLIError*>(&e)) {
        logErr(cli->description());
    } else {
        // Whatever error it is, an address inside it loses its credentials on its way out.
        logErr(std::string("Unexpected error: ") + e.what());
    }
}

}  // namespace

int VocalithRun::run(int argc, char** argv, const ProgramServices& services) {
    tavro::programStart();
    tavro::boundAllocatorHeaps();
    const CLIArguments args = parseArguments(argc, argv);
    const AsrFlavor flavor = parseAsrFlavor(args.asrVersion);
    const auto version = parseAsrVersion(args.asrVersion);
    const bool localOnly = isLocalOnlyAsr(args.asrVersion);
    const auto encoderUnits = localOnlyEncoderUnits(args.asrVersion);

    try {
        validateArguments(args);
        if (args.daemon) {
            DaemonOptions options;
            options.asrModelDir = args.asrModelDir ? args.asrModelDir : args.modelDir;
            options.eouModelDir = args.eouModelDir;
            options.asrFlavor = flavor;
            options.diarizeOnly = args.diarizeOnly;
            options.nemotronModelDir = args.nemotronModelDir;
            options.nemotronVariant = args.nemotronVariant;
            options.nemotronLanguage = args.nemotronLanguage;
            options.noAsr = args.noAsr;
            options.asrLocalOnly = localOnly;
            options.asrLocalOnlyEncoderUnits = encoderUnits;
            options.verbose = args.verbose;
            services.runDaemon(options, services);
        } else if (args.stream) {
            runStreamingMode(args.modelDir, args.chunkMs, args.verbose, services.makeEouRecognizer);
        } else if (!args.downloadModel) {
            BatchRequest request;
            request.modelPath = *args.modelPath;
            request.modelDir = args.modelDir;
            request.audioFilePath = *args.audioFile;
            request.language = args.language;
            request.vocabulary = args.vocabulary;
            request.verbose = args.verbose;
            request.timestamps = args.timestamps;
            request.asrVersion = version;
            request.localOnly = localOnly;
            request.localOnlyEncoderUnits = encoderUnits;
            const std::string text = transcribeAudio(request);
            tavro::writeAll(1, text + "\n");
        } else {
            downloadDefaultModel(args.modelDir, version, args.verbose);
        }
    } catch (const std::exception& e) {
        tavro::stdoutWriter().drain();  // a mode's own error line goes out before we exit
        reportFailure(e);
        return 1;
    } catch (...) {
        tavro::stdoutWriter().drain();
        logErr("Unexpected error: unknown failure");
        return 1;
    }
    tavro::stdoutWriter().drain();
    return 0;
}

void VocalithRun::main(int argc, char** argv, const ProgramServices& services) {
    std::exit(run(argc, argv, services));
}

}  // namespace vocalith_run
