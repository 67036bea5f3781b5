#include "CLIError.hpp"

namespace vocalith_run {

std::string CLIError::describe(Kind kind, const std::string& text) {
    switch (kind) {
        case Kind::missingArgument: return "Missing required argument: " + text;
        case Kind::invalidFile: return "Invalid or missing file: " + text;
        case Kind::transcriptionFailed: return "Transcription failed: " + text;
        case Kind::modelDownloadFailed: return "Model download failed: " + text;
        case Kind::unsupportedLanguage: return "Unsupported language: " + text + ".";
        case Kind::streamingError: return "Streaming error: " + text;
        case Kind::daemonError: return "Daemon error: " + text;
    }
    return text;
}

}  // namespace vocalith_run
