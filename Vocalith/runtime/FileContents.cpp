#include "runtime/FileContents.hpp"

#include <system_error>

namespace vocalith {

std::string readFileContents(const std::filesystem::path& path) { return readFileContents(path, tavro::input_kind::data); }

std::string readFileContents(const std::filesystem::path& path, const tavro::InputKind& kind) {
    try {
        return tavro::readInputFile(path, kind);
    } catch (const tavro::InputFileError& e) {
        using Reason = tavro::InputFileError::Reason;
        std::error_code code = std::make_error_code(std::errc::io_error);
        switch (e.reason()) {
            case Reason::cannotOpen:
            case Reason::readFailed:
                if (e.errorNumber() != 0) code = std::error_code(e.errorNumber(), std::generic_category());
                break;
            case Reason::notRegularFile: {
                std::error_code ignored;
                code = std::make_error_code(std::filesystem::is_directory(path, ignored) ? std::errc::is_a_directory
                                                                                         : std::errc::invalid_argument);
                break;
            }
            case Reason::tooLarge: code = std::make_error_code(std::errc::file_too_large); break;
            case Reason::notOwnFile: code = std::make_error_code(std::errc::permission_denied); break;
        }
        throw std::filesystem::filesystem_error("Cannot read file: " + e.detail(), path, code);
    }
}

}  // namespace vocalith
