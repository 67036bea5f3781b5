#include "runtime/FileContents.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vocalith {

std::string readFileContents(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::filesystem::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::is_a_directory));
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno ? errno : ENOENT;
        throw std::filesystem::filesystem_error("Cannot read file", path, std::error_code(err, std::generic_category()));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        throw std::filesystem::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
    return buffer.str();
}

}  // namespace vocalith
