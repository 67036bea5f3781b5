#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AsrFlavor.hpp"
#include "CLIArguments.hpp"
#include "CLIError.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using vocalith::AsrModelVersion;
using vocalith_run::AsrFlavor;
using vocalith_run::CLIArguments;
using vocalith_run::CLIError;
using vocalith_run::parseArgumentList;

CLIArguments parse(const std::vector<std::string>& args) {
    auto parsed = parseArgumentList(args);
    EXPECT_FALSE(parsed.helpRequested);
    return parsed.arguments;
}

TEST(CommandLine, DefaultsAndEveryOption) {
    EXPECT_EQ(parse({}), CLIArguments{});
    const auto a = parse({"-m", "name", "--model-dir", "/m", "-f", "a.wav", "-l", "de", "--vocab", "x,y",
                          "--download-model", "--auto-download", "-v", "--timestamps", "--stream", "--chunk-ms",
                          "160", "--daemon", "--asr-model-dir", "/asr", "--eou-model-dir", "/eou", "--diarize-only",
                          "--nemotron-model-dir", "/nem", "--nemotron-variant", "ml", "--nemotron-language", "fr",
                          "--no-asr", "--asr-version", "v2"});
    EXPECT_EQ(a.modelPath, "name");
    EXPECT_EQ(a.modelDir, "/m");
    EXPECT_EQ(a.audioFile, "a.wav");
    EXPECT_EQ(a.language, "de");
    EXPECT_EQ(a.vocabulary, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(a.downloadModel && a.autoDownload && a.verbose && a.timestamps && a.stream && a.daemon &&
                a.diarizeOnly && a.noAsr);
    EXPECT_EQ(a.chunkMs, 160);
    EXPECT_EQ(a.asrModelDir, "/asr");
    EXPECT_EQ(a.eouModelDir, "/eou");
    EXPECT_EQ(a.nemotronModelDir, "/nem");
    EXPECT_EQ(a.nemotronVariant, "ml");
    EXPECT_EQ(a.nemotronLanguage, "fr");
    EXPECT_EQ(a.asrVersion, "v2");
    // Long spellings of the aliased options.
    const auto b = parse({"--model", "n", "--file", "b.wav", "--language", "ja", "--vocabulary", "t", "--verbose"});
    EXPECT_EQ(b.modelPath, "n");
    EXPECT_EQ(b.audioFile, "b.wav");
    EXPECT_EQ(b.language, "ja");
    EXPECT_EQ(b.vocabulary, (std::vector<std::string>{"t"}));
    EXPECT_TRUE(b.verbose);
}

TEST(CommandLine, ForgivingWalk) {
    // A value option takes the next argument whatever it looks like.
    auto a = parse({"-l", "--daemon"});
    EXPECT_EQ(a.language, "--daemon");
    EXPECT_FALSE(a.daemon);
    // A value option at the end is ignored.
    EXPECT_EQ(parse({"-f", "x", "-m"}).modelPath, std::nullopt);
    // Unknown options and stray values are skipped; options are case-sensitive.
    a = parse({"stray", "--bogus", "--DAEMON", "-V", "--stream"});
    EXPECT_TRUE(a.stream);
    EXPECT_FALSE(a.daemon);
    EXPECT_FALSE(a.verbose);
    // The last occurrence wins, vocabulary included.
    a = parse({"-m", "a", "-m", "b", "--vocab", "x", "--vocabulary", "y,z"});
    EXPECT_EQ(a.modelPath, "b");
    EXPECT_EQ(a.vocabulary, (std::vector<std::string>{"y", "z"}));
}

TEST(CommandLine, ChunkMsKeepsItsValueUnlessTheTextIsAnInteger) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"abc", 320}, {"500", 500}, {"+160", 160}, {"-5", -5}, {"12x", 320}, {"", 320}, {"+", 320},
        {"+-1", 320}, {" 160", 320}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 320},
        {"-9223372036854775808", INT64_MIN}, {"1.5", 320}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse({"--chunk-ms", text}).chunkMs, expected) << "'" << text << "'";
    }
    EXPECT_EQ(parse({"--chunk-ms", "1280", "--chunk-ms", "nope"}).chunkMs, 1280);
}

TEST(CommandLine, VocabularyPiecesAreTrimmedAndEmptyOnesKept) {
    EXPECT_EQ(parse({"--vocabulary", " a, b ,,c"}).vocabulary, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(parse({"--vocab", "\tx\t,"}).vocabulary, (std::vector<std::string>{"x", ""}));
    EXPECT_EQ(parse({"--vocab", ""}).vocabulary, (std::vector<std::string>{""}));
}

TEST(CommandLine, HelpStopsTheWalk) {
    auto parsed = parseArgumentList({"-v", "--help", "--bogus", "--daemon"});
    EXPECT_TRUE(parsed.helpRequested);
    EXPECT_FALSE(parsed.arguments.daemon);
    EXPECT_TRUE(parseArgumentList({"-h"}).helpRequested);
    // As a value it is just a value.
    parsed = parseArgumentList({"-m", "--help"});
    EXPECT_FALSE(parsed.helpRequested);
    EXPECT_EQ(parsed.arguments.modelPath, "--help");
}

TEST(CommandLine, ValidationOfBatchCommandLines) {
    const auto message = [](const CLIArguments& a) -> std::string {
        try {
            vocalith_run::validateArguments(a);
            return "ok";
        } catch (const CLIError& e) {
            return e.what();
        }
    };
    tavro::testsupport::TempDir dir;
    EXPECT_EQ(message(parse({})), "Missing required argument: -m/--model");
    EXPECT_EQ(message(parse({"-m", "x"})), "Missing required argument: -f/--file");
    EXPECT_EQ(message(parse({"-f", "-"})), "Missing required argument: -m/--model");
    EXPECT_EQ(message(parse({"-m", "x", "-f", "-"})), "ok");
    EXPECT_EQ(message(parse({"-m", "x", "-f", dir.path()})), "ok");  // a folder counts as existing
    EXPECT_EQ(message(parse({"-m", "x", "-f", dir.file("none.wav")})), "Invalid or missing file: " + dir.file("none.wav"));
    for (const char* mode : {"--daemon", "--stream", "--download-model"}) {
        EXPECT_EQ(message(parse({mode, "-f", dir.file("none.wav")})), "ok") << mode;
    }
}

TEST(CommandLine, ErrorTexts) {
    EXPECT_STREQ(CLIError::missingArgument("-m/--model").what(), "Missing required argument: -m/--model");
    EXPECT_STREQ(CLIError::invalidFile("/x").what(), "Invalid or missing file: /x");
    EXPECT_STREQ(CLIError::transcriptionFailed("t").what(), "Transcription failed: t");
    EXPECT_STREQ(CLIError::modelDownloadFailed("d").what(), "Model download failed: d");
    EXPECT_STREQ(CLIError::unsupportedLanguage("xx").what(), "Unsupported language: xx.");
    EXPECT_STREQ(CLIError::streamingError("s").what(), "Streaming error: s");
    EXPECT_EQ(CLIError::daemonError("x").description(), "Daemon error: x");
    EXPECT_EQ(CLIError::daemonError("x").text(), "x");
}

TEST(AsrVersionText, TranslationTable) {
    struct Row {
        const char* text;
        AsrFlavor flavor;
        AsrModelVersion version;
        bool localOnly;
        bool cpuOnlyEncoder;
    };
    const auto v3 = AsrFlavor::tdt(AsrModelVersion::v3);
    const auto ja = AsrFlavor::tdt(AsrModelVersion::tdtJa);
    const std::vector<Row> rows = {
        {"v2", AsrFlavor::tdt(AsrModelVersion::v2), AsrModelVersion::v2, false, false},
        {"V2", AsrFlavor::tdt(AsrModelVersion::v2), AsrModelVersion::v2, false, false},
        {"ja", ja, AsrModelVersion::tdtJa, false, false},
        {"TDT-JA", ja, AsrModelVersion::tdtJa, false, false},
        {"tdtja", ja, AsrModelVersion::tdtJa, false, false},
        {"parakeet-ja", ja, AsrModelVersion::v3, false, false},
        {"zh", AsrFlavor::mandarinCtc(), AsrModelVersion::v3, false, false},
        {"ZH-CN", AsrFlavor::mandarinCtc(), AsrModelVersion::v3, false, false},
        {"zhcn", AsrFlavor::mandarinCtc(), AsrModelVersion::v3, false, false},
        {"parakeet-zh-cn", AsrFlavor::mandarinCtc(), AsrModelVersion::v3, false, false},
        {"quillet2", v3, AsrModelVersion::v3, true, true},
        {"Quillet-2", v3, AsrModelVersion::v3, true, true},
        {"ultra", v3, AsrModelVersion::v3, true, false},
        {"parakeet-ultra", v3, AsrModelVersion::v3, true, false},
        {"v3", v3, AsrModelVersion::v3, false, false},
        {"v4", v3, AsrModelVersion::v3, false, false},
        {"tdtCtc110m", v3, AsrModelVersion::v3, false, false},
        {"", v3, AsrModelVersion::v3, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(vocalith_run::parseAsrFlavor(r.text), r.flavor);
        EXPECT_EQ(vocalith_run::parseAsrVersion(r.text), r.version);
        EXPECT_EQ(vocalith_run::isLocalOnlyAsr(r.text), r.localOnly);
        EXPECT_EQ(vocalith_run::localOnlyEncoderUnits(r.text).has_value(), r.cpuOnlyEncoder);
        if (r.cpuOnlyEncoder) {
            EXPECT_EQ(*vocalith_run::localOnlyEncoderUnits(r.text), platform::coreml::MLComputeUnits::cpuOnly);
        }
    }
}

}  // namespace
