#include "testsupport/LargeJson.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tavro::testsupport {

void writeFlatJsonArray(const std::filesystem::path& path, std::size_t bytes, std::string_view element) {
    if (bytes < 2 || element.empty()) throw std::invalid_argument("writeFlatJsonArray: too small");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The body between the brackets: the first element bare, each further one after a comma.
    const std::size_t body = bytes - 2;
    const std::size_t count = body < element.size() ? 0 : 1 + (body - element.size()) / (element.size() + 1);
    const std::size_t used = count == 0 ? 0 : element.size() + (count - 1) * (element.size() + 1);
    std::string piece;
    constexpr std::size_t kPerPiece = 1 << 16;
    for (std::size_t i = 0; i < kPerPiece; ++i) (piece += ',') += element;
    out << '[';
    if (count > 0) out << element;
    for (std::size_t left = count > 0 ? count - 1 : 0; left > 0;) {
        const std::size_t n = std::min(left, kPerPiece);
        out.write(piece.data(), static_cast<std::streamsize>(n * (element.size() + 1)));
        left -= n;
    }
    out << std::string(body - used, ' ') << ']';
    out.close();
    if (!out) throw std::runtime_error("writeFlatJsonArray: could not write " + path.string());
}

}  // namespace tavro::testsupport
