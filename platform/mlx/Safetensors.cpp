#include "mlx/Safetensors.hpp"

#include "tavro/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "tavro/InputFile.hpp"
#include "tavro/JsonFields.hpp"
#include "tavro/Safetensors.hpp"

namespace platform::mlx {

namespace {

struct DtypeName {
    const char* name;
    Dtype dtype;
};
constexpr DtypeName kDtypes[] = {{"BOOL", Dtype::boolean},  {"U8", Dtype::uint8},    {"I32", Dtype::int32},
                                 {"U32", Dtype::uint32},    {"I64", Dtype::int64},   {"F16", Dtype::float16},
                                 {"BF16", Dtype::bfloat16}, {"F32", Dtype::float32}, {"C64", Dtype::complex64}};

}  // namespace

namespace {

// Exactly `n` bytes at `offset`, false when the file ends or a read fails first.
bool readAt(int fd, void* out, std::size_t n, std::uint64_t offset) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

ArrayMap loadSafetensors(const std::string& path) {
    namespace st = tavro::safetensors;
    // Through the one opener: a pipe, a device or a folder is refused at once.
    tavro::InputFile in;
    try {
        in = tavro::openInputFile(path, tavro::input_kind::model);
    } catch (const tavro::InputFileError& e) {
        throw Error(std::string("cannot open ") + e.what());
    }
    const std::uint64_t fileSize = in.size();
    std::uint8_t lenBytes[8];
    const std::size_t lenRead = fileSize < 8 ? 0 : 8;
    if (lenRead && !readAt(in.fd(), lenBytes, lenRead, 0)) throw Error(path + ": cannot read safetensors header");
    std::map<std::string, st::Entry> entries;
    std::int64_t dataStart = 0;
    try {
        const std::int64_t headerLen = st::headerLength({lenBytes, lenRead}, fileSize);
        std::string header(static_cast<std::size_t>(headerLen), '\0');
        if (!readAt(in.fd(), header.data(), header.size(), 8)) throw Error(path + ": cannot read safetensors header");
        dataStart = 8 + headerLen;
        entries = st::parseHeader(header, static_cast<std::int64_t>(fileSize) - dataStart, st::Checks{});
    } catch (const st::Error& e) {
        throw Error(path + ": safetensors " + e.what());
    } catch (const tavro::JsonFileError& e) {
        throw Error(tavro::aboutFile(path, e.what()));
    }
    ArrayMap out;
    for (const auto& [key, e] : entries) {
        const auto fail = [&, &name = key](const std::string& why) {
            return Error(path + ": tensor \"" + name + "\": " + why);
        };
        const DtypeName* found = nullptr;
        for (const auto& d : kDtypes)
            if (e.dtype == d.name) found = &d;
        if (!found) throw fail("unsupported dtype " + e.dtype);
        Shape shape;
        for (const auto d : e.shape) {
            if (d > std::numeric_limits<int>::max()) throw fail("bad dimension");
            shape.push_back(static_cast<int>(d));
        }
        // The span was checked against the shape and the data section above.
        auto buf = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(e.end - e.begin));
        if (!buf->empty() &&
            !readAt(in.fd(), buf->data(), buf->size(), static_cast<std::uint64_t>(dataStart + e.begin)))
            throw fail("cannot read data");
        out.insert_or_assign(key, Array(shape, found->dtype, std::move(buf)));
    }
    return out;
}

void saveSafetensors(const std::string& path, const ArrayMap& arrays) {
    nlohmann::json header = nlohmann::json::object();
    std::uint64_t at = 0;
    for (const auto& [key, a] : arrays) {
        const char* name = nullptr;
        for (const auto& d : kDtypes)
            if (d.dtype == a.dtype()) name = d.name;
        header[key] = {{"dtype", name}, {"shape", a.shape()}, {"data_offsets", {at, at + a.nbytes()}}};
        at += a.nbytes();
    }
    std::string h = header.dump();
    while ((8 + h.size()) % 8 != 0) h.push_back(' ');
    std::uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(h.size()) >> (8 * i));
    // Written beside the named file and renamed over it, never through a link there.
    std::vector<std::span<const std::uint8_t>> parts{std::span<const std::uint8_t>(len, 8),
                                                     {reinterpret_cast<const std::uint8_t*>(h.data()), h.size()}};
    for (const auto& [key, a] : arrays) parts.emplace_back(static_cast<const std::uint8_t*>(a.bytes()), a.nbytes());
    if (tavro::writeFileAtomically(path, parts, 0644)) throw Error("cannot write " + path);
}

}  // namespace platform::mlx
