#pragma once
// The program's own error kinds. Each carries one text; what() is the full message, which is what
// error replies and the last stderr line of a failing run carry.
#include <stdexcept>
#include <string>

namespace vocalith_run {

class CLIError : public std::runtime_error {
public:
    enum class Kind {
        missingArgument,
        invalidFile,
        transcriptionFailed,
        modelDownloadFailed,
        unsupportedLanguage,
        streamingError,
        daemonError,
    };

    static CLIError missingArgument(const std::string& text) { return {Kind::missingArgument, text}; }
    static CLIError invalidFile(const std::string& text) { return {Kind::invalidFile, text}; }
    static CLIError transcriptionFailed(const std::string& text) { return {Kind::transcriptionFailed, text}; }
    static CLIError modelDownloadFailed(const std::string& text) { return {Kind::modelDownloadFailed, text}; }
    static CLIError unsupportedLanguage(const std::string& text) { return {Kind::unsupportedLanguage, text}; }
    static CLIError streamingError(const std::string& text) { return {Kind::streamingError, text}; }
    static CLIError daemonError(const std::string& text) { return {Kind::daemonError, text}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::string description() const { return what(); }

    static std::string describe(Kind kind, const std::string& text);

private:
    CLIError(Kind kind, const std::string& text) : std::runtime_error(describe(kind, text)), kind_(kind), text_(text) {}
    Kind kind_;
    std::string text_;
};

}  // namespace vocalith_run
