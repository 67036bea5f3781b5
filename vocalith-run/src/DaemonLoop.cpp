#include "DaemonLoop.hpp"

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "BatchModelAcquisition.hpp"
#include "CLIError.hpp"
#include "Log.hpp"
#include "MandarinCtcManager.hpp"
#include "StreamHandlers.hpp"
#include "Warmup.hpp"
#include "asr/ASRConfig.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "tavro/FrameStream.hpp"
#include "tavro/HostOutput.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

namespace {

using nlohmann::json;

void status(const std::string& message) {
    tavro::stdoutWriter().writeLine(json{{"type", "status"}, {"message", message}});
}

std::optional<LoadedAsr> loadBatchRecognizer(const DaemonOptions& options) {
    const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    if (options.diarizeOnly || options.noAsr) {
        if (options.verbose) {
            logErr("Daemon starting without batch ASR (diarizeOnly=" + flag(options.diarizeOnly) +
                   ", noAsr=" + flag(options.noAsr) + ")");
        }
        return std::nullopt;
    }
    if (options.asrFlavor.kind == AsrFlavor::Kind::mandarinCtc) {
        if (!options.asrModelDir) throw CLIError::daemonError("--asr-model-dir required for zh-cn flavor");
        status("Loading Parakeet Mandarin model...");
        auto manager = std::make_shared<MandarinCtcManager>(*options.asrModelDir);
        if (options.verbose) logErr("ASR models loaded (CTC zh-CN)");
        return LoadedAsr::makeCtc(std::move(manager));
    }

    const vocalith::AsrModelVersion version = options.asrFlavor.version;
    auto manager = std::make_shared<vocalith::AsrManager>(vocalith::ASRConfig::defaultConfig());
    std::optional<vocalith::AsrModels> models;
    if (options.asrLocalOnly) {
        if (!options.asrModelDir) throw CLIError::daemonError("--asr-model-dir required for local-only ASR models");
        models =
            vocalith::AsrModels::loadLocal(*options.asrModelDir, version, std::nullopt,
                                           vocalith::ParakeetEncoderPrecision::int8, options.asrLocalOnlyEncoderUnits);
    } else if (options.asrModelDir) {
        const std::filesystem::path folder(*options.asrModelDir);
        if (!vocalith::AsrModels::modelsExist(folder, version, vocalith::ParakeetEncoderPrecision::int8)) {
            status("Downloading Parakeet ASR model...");
            (void)downloadBatchModels(folder, false, version);
        }
        models = loadBatchModels(folder, version);
    } else {
        models = loadBatchModelsFromCache(version);
    }
    manager->loadModels(*models);
    if (options.verbose) logErr("ASR models loaded (TDT version: " + std::string(vocalith::caseName(version)) + ")");
    return LoadedAsr::makeTdt(std::move(manager));
}

void routeAudio(const tavro::Frame& frame, DaemonContext& context) {
    const auto sid = tavro::audioStreamId(frame.body);
    if (!sid) return;
    const auto pcm = tavro::audioPcm(frame.body);
    if (context.nemotron.activeStreamId() == sid) {
        if (pcm.size() < 2) return;
        context.nemotron.processChunk(*sid, tavro::pcm16ToFloat(pcm), context.verbose);
        return;
    }
    if (const auto rolling = context.rolling.get(*sid)) {
        rolling->append(tavro::pcm16ToFloat(pcm));
        return;
    }
    handleAudioChunk(*sid, pcm, context);
}

}  // namespace

void runDaemon(const DaemonOptions& options, const DaemonServices& services, int inputFd) {
    // Every line waits for the host however slowly it reads; only a host that is gone (or an
    // output that fails) ends us early, saying how many replies could not be written.
    tavro::endWhenOutputLost(std::string(kLogPrefix));
    // 1-2: the batch recognizer, loaded and warmed; a failure here ends start-up.
    std::optional<LoadedAsr> loadedAsr = loadBatchRecognizer(options);
    if (loadedAsr) {
        status("Optimizing Parakeet model...");
        if (loadedAsr->isTdt()) {
            (void)warmupAsr(*loadedAsr->tdt);
        } else {
            (void)warmupCtcZh(*loadedAsr->ctc);
        }
        if (options.verbose) logErr("ASR warmup complete");
    }

    // 3-5: the holders, created once and kept for the life of the process.
    DaemonContext context(loadedAsr, services.makeEouRecognizer, services.loadVad, services.loadNemotron,
                          options.verbose);
    if (loadedAsr && loadedAsr->isTdt() && options.eouModelDir) {
        (void)loadEouWarmup(context.eouState, *options.eouModelDir, options.verbose, context.makeEouRecognizer);
    }

    // 6: the Nemotron model named on the command line; its failure is reported and survived.
    if (options.nemotronModelDir) {
        status("Loading Nemotron model...");
        try {
            context.nemotron.load(*options.nemotronModelDir, parseNemotronVariant(options.nemotronVariant),
                                  options.nemotronLanguage, options.verbose);
            status("Optimizing Nemotron model...");
            context.nemotron.warmup(options.verbose);
        } catch (const std::exception& e) {
            logErr(std::string("Boot-time Nemotron load failed: ") + e.what());
        }
    }

    // 7: ready.
    tavro::stdoutWriter().writeLine(json{{"type", "ready"},
                                         {"version", 1},
                                         {"diarizeOnly", options.diarizeOnly},
                                         {"nemotronLoaded", context.nemotron.isLoaded()}});

    // 8-9: frames in arrival order, each answered before the next is taken; the frames read before
    // the end of input are all served, however slowly the host reads the replies. After "quit" has
    // been answered the loop stops at once rather than waiting for one more frame, so a host that
    // quits and keeps the pipe open sees the exit. The replies a host that is gone will not get
    // include those of the commands still waiting.
    tavro::FrameStream frames(inputFd);
    const tavro::HostOutput::Owed unanswered(tavro::stdoutOutput(), [&frames] { return frames.waitingCommands(); });
    bool quit = false;
    while (!quit) {
        // The end of input and a broken stream (unknown frame type, oversized frame, failed read)
        // end it alike: the host closed or garbled its side, and hears nothing about it. Past the
        // writer's bound the next frame waits, and with it the reads (the background work of the
        // streams writes too, and would otherwise fall behind without limit).
        tavro::stdoutWriter().waitForRoom();
        auto frame = frames.next();
        if (!frame) break;
        if (frame->type == tavro::FrameType::audio) {
            routeAudio(*frame, context);
        } else {
            handleCommand(frame->body, context, [&quit] { quit = true; });
        }
    }

    // 10: live streams get no final events; their background work is stopped and awaited.
    if (options.verbose) logErr("Daemon shutting down");
    for (const auto& session : context.streams.removeAll()) {
        session->cancelPreviewTask();
        session->events()->close();
    }
    for (const auto& session : context.rolling.removeAll()) {
        (void)session->markEnded();
        session->events()->close();
    }
    context.tasks.shutdown();
    tavro::stdoutWriter().drain();
}

}  // namespace vocalith_run
