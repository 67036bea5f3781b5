#include "CLIArguments.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "CLIError.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/Trim.hpp"

namespace vocalith_run {

namespace {

constexpr std::string_view kHelpText = R"(Vocalith CLI — Parakeet Transcription

Modes:
    Batch:        vocalith-run -m <name> -f <audio> [-l <lang>] [--vocabulary a,b,c] [--timestamps] [--asr-version v2|v3|ja|quillet2|ultra]
    Stream:       vocalith-run --stream [--chunk-ms 320] [--model-dir <eou-dir>]
    Daemon (ASR): vocalith-run --daemon --asr-model-dir <dir> [--eou-model-dir <dir>] [--asr-version v2|v3|ja|zh-cn|quillet2|ultra]
    Daemon (diarize-only): vocalith-run --daemon --diarize-only
        (Loads only the Pyannote diarizer; transcribe/stream/diarize-with-ASR commands return errors.)

Daemon protocol:
    Stdin frames: [1 byte type][4 bytes u32 LE length][body]
        type 0x01 = JSON command (UTF-8)
        type 0x02 = audio chunk: [4 bytes u32 LE streamId][PCM int16 LE]
    Stdout: newline-delimited JSON
        {"type":"ready","version":1}
        {"id":<id>,"type":"result","text":"..."}
        {"id":<id>,"type":"result-segments","segments":[...]}
        {"id":<id>,"type":"diarize-result","text":"...","segments":[{start,end,text,speaker},...]}
        {"id":<id>,"type":"error","message":"..."}
        {"type":"partial","streamId":N,"text":"..."}
        {"type":"eou","streamId":N,"text":"..."}
        {"type":"final","streamId":N,"text":"..."}

    Commands (JSON):
        {"id":"r1","type":"transcribe","filePath":"/tmp/x.wav","timestamps":false,"cleanup":true}
        {"id":"r2","type":"stream-start","streamId":1,"chunkMs":320,"preview":false}
            // preview:true adds the rolling punctuated `preview` events (extra decodes)
        {"id":"r3","type":"stream-end","streamId":1,"discard":false}
            // discard:true skips the trailing rectify + final (caller batch-transcribes itself)
        {"id":"r4","type":"load-eou","modelDir":"/path/to/parakeet-eou-streaming"}
        {"id":"r5","type":"unload-eou"}
        {"id":"r6","type":"ping"}
        {"id":"r7","type":"quit"}
        {"id":"r8","type":"load-diarizer","numSpeakers":2}      // numSpeakers optional
        {"id":"r9","type":"unload-diarizer"}
        {"id":"r10","type":"diarize","filePath":"/tmp/x.wav","cleanup":true,"numSpeakers":2}
        {"id":"r11","type":"diarize-segments","filePath":"/tmp/x.wav","segments":[{"start":0.0,"end":4.2,"text":"Hi"}],"numSpeakers":2,"cleanup":true}
            // diarize-segments runs Pyannote on the file and aligns the supplied segments to speaker spans.
            // Works in any daemon mode (TDT, CTC zh-CN, diarize-only) since it doesn't touch ASR.
        {"id":"r12","type":"load-vad"}                          // Lazy-loads silero-vad CoreML bundle (~MB).
        {"id":"r13","type":"unload-vad"}
        {"id":"r14","type":"vad-segment","filePath":"/tmp/x.wav","cleanup":true}
            // Returns {"id":...,"type":"vad-segments","segments":[{start,end}]} using Vocalith
            // Silero v6 segmentation. Used by the Node side as a pre-filter for long recordings.

    Streaming with VAD + per-utterance batch rectify (TDT only):
        Once VAD is loaded (load-vad RPC), each `stream-start` session runs VAD in parallel
        with the streaming EOU model. On each end-of-utterance (signaled by either the EOU
        model's debounced detector OR Silero VAD speechEnd, whichever fires first), the
        daemon:
            1. Emits {"type":"eou","streamId":N,"text":"..."} immediately (low-latency).
            2. Spawns a background task that runs the batch AsrManager.transcribe on the
               just-completed utterance's raw audio with timestamps:true.
            3. Emits {"type":"segment","streamId":N,"ordinal":K,"text":"Formatted.",
                      "startMs":...,"endMs":...,"words":[{text,startMs,endMs}]}
               once that batch transcribe returns. `ordinal` matches the Nth EOU on this
               stream so the client can replace its EOU-committed text with the formatted
               version in order without text matching.)";

}  // namespace

std::string_view helpText() { return kHelpText; }

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign in place so that the most negative value fits.
    std::string signedDigits = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    const auto* end = signedDigits.data() + signedDigits.size();
    const auto [ptr, ec] = std::from_chars(signedDigits.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::vector<std::string> splitVocabulary(std::string_view value) {
    std::vector<std::string> terms;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        if (comma == std::string_view::npos) {
            terms.emplace_back(tavro::trimmedAscii(value.substr(start), " \t"));
            return terms;
        }
        terms.emplace_back(tavro::trimmedAscii(value.substr(start, comma - start), " \t"));
        start = comma + 1;
    }
}

ParsedCommandLine parseArgumentList(const std::vector<std::string>& arguments) {
    ParsedCommandLine parsed;
    CLIArguments& a = parsed.arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "-h" || arg == "--help") {
            parsed.helpRequested = true;
            return parsed;
        }
        // Flags.
        bool* flag = nullptr;
        if (arg == "--download-model") flag = &a.downloadModel;
        else if (arg == "--auto-download") flag = &a.autoDownload;
        else if (arg == "-v" || arg == "--verbose") flag = &a.verbose;
        else if (arg == "--timestamps") flag = &a.timestamps;
        else if (arg == "--stream") flag = &a.stream;
        else if (arg == "--daemon") flag = &a.daemon;
        else if (arg == "--diarize-only") flag = &a.diarizeOnly;
        else if (arg == "--no-asr") flag = &a.noAsr;
        if (flag) {
            *flag = true;
            continue;
        }
        // Options with a value: the next argument, whatever it looks like.
        std::optional<std::string>* optionalText = nullptr;
        std::string* text = nullptr;
        bool isChunkMs = false;
        bool isVocabulary = false;
        if (arg == "-m" || arg == "--model") optionalText = &a.modelPath;
        else if (arg == "--model-dir") optionalText = &a.modelDir;
        else if (arg == "-f" || arg == "--file") optionalText = &a.audioFile;
        else if (arg == "-l" || arg == "--language") text = &a.language;
        else if (arg == "--vocabulary" || arg == "--vocab") isVocabulary = true;
        else if (arg == "--chunk-ms") isChunkMs = true;
        else if (arg == "--asr-model-dir") optionalText = &a.asrModelDir;
        else if (arg == "--eou-model-dir") optionalText = &a.eouModelDir;
        else if (arg == "--nemotron-model-dir") optionalText = &a.nemotronModelDir;
        else if (arg == "--nemotron-variant") text = &a.nemotronVariant;
        else if (arg == "--nemotron-language") optionalText = &a.nemotronLanguage;
        else if (arg == "--asr-version") text = &a.asrVersion;
        else continue;  // a stray value or an unknown option

        if (i + 1 >= arguments.size()) break;  // the option lacks its value: ignored, walk ends
        const std::string& value = arguments[++i];
        if (optionalText) *optionalText = value;
        else if (text) *text = value;
        else if (isVocabulary) a.vocabulary = splitVocabulary(value);
        else if (isChunkMs) {
            if (auto n = parseDecimalInteger(value)) a.chunkMs = *n;
        }
    }
    return parsed;
}

CLIArguments parseArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    ParsedCommandLine parsed = parseArgumentList(arguments);
    if (parsed.helpRequested) {
        std::string out(helpText());
        out.push_back('\n');
        tavro::writeAll(1, out);
        std::exit(0);
    }
    return parsed.arguments;
}

void validateArguments(const CLIArguments& a) {
    if (a.daemon || a.stream || a.downloadModel) return;
    if (!a.modelPath) throw CLIError::missingArgument("-m/--model");
    if (!a.audioFile) throw CLIError::missingArgument("-f/--file");
    if (*a.audioFile == "-") return;
    std::error_code ec;
    if (std::filesystem::exists(*a.audioFile, ec)) return;
    throw CLIError::invalidFile(*a.audioFile);
}

}  // namespace vocalith_run
