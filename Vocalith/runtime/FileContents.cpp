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
    // One read at the file's size (large model tables would otherwise be copied as the buffer
    // grows), then whatever that size did not cover: a file that grew, or one without a size.
    std::string contents;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    in.clear();
    in.seekg(0, std::ios::beg);
    in.clear();
    if (size > 0) {
        contents.resize(static_cast<std::size_t>(size));
        in.read(contents.data(), size);
        contents.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in.bad()) {
        in.clear();
        std::ostringstream rest;
        rest << in.rdbuf();
        contents += rest.str();
    }
    if (in.bad())
        throw std::filesystem::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::io_error));
    return contents;
}

}  // namespace vocalith
