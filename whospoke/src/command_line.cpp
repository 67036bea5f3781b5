#include "command_line.hpp"

#include <charconv>
#include <iostream>
#include <sstream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "tavro/StdoutWriter.hpp"

namespace whospoke {

namespace {

constexpr const char* kThresholdHelp =
    "Clustering threshold used when the speaker count is automatic (smaller \xE2\x86\x92 more speakers). "
    "0.5 is the diarization library's own default. The host sends its threshold with every daemon "
    "request, so this option only matters for one-shot runs from the command line.";

constexpr const char* kThresholdLongHelp =
    "\n\nWhy 0.5 and not 0.4: measured on real meeting speech with the shipped models, 0.4 reported "
    "more speakers than were present and split a spurious speaker off a single voice.";

std::string_view withoutPlus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<std::int32_t> parseDecimalInt32(const std::string& text) {
    const std::string_view digits = withoutPlus(text);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

std::optional<float> parseDecimalFloat(const std::string& text) {
    const std::string_view digits = withoutPlus(text);
    float value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::general);
    // Out of range saturates to infinity or zero like any decimal-to-float conversion.
    if (ec == std::errc::result_out_of_range) {
        return std::strtof(std::string(digits).c_str(), nullptr);
    }
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

ParseOutcome parseArgs(int argc, const char* const* argv) {
    bool longHelp = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") break;
        if (std::string_view(argv[i]) == "--help") longHelp = true;
    }

    CLI::App app{"Offline speaker diarization and voice prints for Tavro", "whospoke"};
    app.set_help_flag("-h", "Print help (see more with '--help')");
    app.set_help_all_flag("--help", "Print help");
    app.set_version_flag("-V,--version", "whospoke 0.1.0", "Print version");

    Args args;
    std::string audioFile;
    std::string numSpeakers = "0";
    std::string threshold = "0.5";
    std::string numThreads = "2";

    const auto int32Check = CLI::Validator(
        [](std::string& value) -> std::string {
            return parseDecimalInt32(value) ? std::string() : "'" + value + "' is not a 32-bit decimal integer";
        },
        "", "INT32");
    const auto floatCheck = CLI::Validator(
        [](std::string& value) -> std::string {
            return parseDecimalFloat(value) ? std::string() : "'" + value + "' is not a decimal number";
        },
        "", "FLOAT");

    app.add_option("--segmentation", args.segmentation, "Path to the pyannote segmentation-3.0 ONNX model")
        ->type_name("SEGMENTATION")
        ->required();
    app.add_option("--embedding", args.embedding, "Path to the speaker embedding ONNX model (wespeaker)")
        ->type_name("EMBEDDING")
        ->required();
    app.add_option("AUDIO_FILE", audioFile, "Path to a 16 kHz mono PCM WAV file to diarize (one-shot mode)");
    app.add_option("--num-speakers", numSpeakers, "Exact number of speakers; omit or 0 for automatic estimation")
        ->type_name("NUM_SPEAKERS")
        ->default_str("0")
        ->check(int32Check);
    app.add_option("--threshold", threshold, std::string(kThresholdHelp) + (longHelp ? kThresholdLongHelp : ""))
        ->type_name("THRESHOLD")
        ->default_str("0.5")
        ->check(floatCheck);
    app.add_option("--num-threads", numThreads, "ONNX Runtime intra-op threads per model")
        ->type_name("NUM_THREADS")
        ->default_str("2")
        ->check(int32Check);
    app.add_flag("--daemon", args.daemon, "Run as a long-lived daemon reading JSON commands on stdin");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e, std::cout, std::cerr);
        return {std::nullopt, 0};
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e, std::cout, std::cerr);
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n" << std::flush;
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& e) {
        // The parser quotes the arguments it refuses; they reach standard error escaped.
        std::ostringstream printed;
        app.exit(e, std::cout, printed);
        tavro::writeParserFailure(printed.str(), e.what());
        return {std::nullopt, 2};
    }

    if (app.count("AUDIO_FILE") > 0) args.audio_file = audioFile;
    args.num_speakers = *parseDecimalInt32(numSpeakers);
    args.threshold = *parseDecimalFloat(threshold);
    args.num_threads = *parseDecimalInt32(numThreads);
    return {std::move(args), 0};
}

}  // namespace whospoke
