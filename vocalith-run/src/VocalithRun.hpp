#pragma once
// The program entry: parse and check the command line, pick the mode, run it, and turn its
// outcome into the exit status and, on failure, one last stderr line.
#include <functional>
#include <optional>
#include <string>

#include "AsrFlavor.hpp"
#include "EouRecognizer.hpp"

namespace vocalith_run {

struct DaemonOptions {
    std::optional<std::string> asrModelDir;
    std::optional<std::string> eouModelDir;
    AsrFlavor asrFlavor;
    bool diarizeOnly = false;
    std::optional<std::string> nemotronModelDir;
    std::string nemotronVariant;
    std::optional<std::string> nemotronLanguage;
    bool noAsr = false;
    bool asrLocalOnly = false;
    std::optional<platform::coreml::MLComputeUnits> asrLocalOnlyEncoderUnits;
    bool verbose = false;
};

// What the entry hands the long-running modes; main() fills it with the real pieces.
struct ProgramServices {
    EouRecognizerFactory makeEouRecognizer;
    // Receives the services it runs with, so that a test entry's replacements reach the daemon.
    std::function<void(const DaemonOptions&, const ProgramServices&)> runDaemon;
};

struct VocalithRun {
    // Never returns: every path ends the process with exit().
    [[noreturn]] static void main(int argc, char** argv, const ProgramServices& services);
    // The same without exiting, for callers that handle the status themselves.
    static int run(int argc, char** argv, const ProgramServices& services);
};

}  // namespace vocalith_run
