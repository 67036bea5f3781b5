#include "mlx/Safetensors.hpp"

#include "tavro/AtomicFile.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "tavro/InputFile.hpp"

namespace platform::mlx {

namespace {

struct DtypeName {
    const char* name;
    Dtype dtype;
};
constexpr DtypeName kDtypes[] = {{"BOOL", Dtype::boolean}, {"U8", Dtype::uint8},    {"I32", Dtype::int32},
                                 {"U32", Dtype::uint32},   {"I64", Dtype::int64},   {"F16", Dtype::float16},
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
    // Through the one opener: a pipe, a device or a folder is refused at once.
    tavro::InputFile in;
    try {
        in = tavro::openInputFile(path, tavro::input_kind::model);
    } catch (const tavro::InputFileError& e) {
        throw Error(std::string("cannot open ") + e.what());
    }
    const std::uint64_t fileSize = in.size();
    std::uint8_t lenBytes[8];
    if (fileSize < 8 || !readAt(in.fd(), lenBytes, 8, 0)) throw Error(path + ": not a safetensors file (too short)");
    std::uint64_t headerLen = 0;
    for (int i = 7; i >= 0; --i) headerLen = (headerLen << 8) | lenBytes[i];
    if (headerLen > fileSize - 8) throw Error(path + ": safetensors header length " + std::to_string(headerLen) + " exceeds the file");
    std::string header(headerLen, '\0');
    if (!readAt(in.fd(), header.data(), header.size(), 8)) throw Error(path + ": cannot read safetensors header");
    const std::uint64_t dataSize = fileSize - 8 - headerLen;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(header);
    } catch (const nlohmann::json::exception& e) {
        throw Error(path + ": safetensors header is not JSON: " + e.what());
    }
    if (!j.is_object()) throw Error(path + ": safetensors header is not an object");
    ArrayMap out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.key() == "__metadata__") continue;
        const auto& t = it.value();
        const auto fail = [&](const std::string& why) { return Error(path + ": tensor \"" + it.key() + "\": " + why); };
        if (!t.is_object() || !t.contains("dtype") || !t.contains("shape") || !t.contains("data_offsets"))
            throw fail("incomplete description");
        const auto& dt = t["dtype"];
        const auto& sh = t["shape"];
        const auto& off = t["data_offsets"];
        if (!dt.is_string() || !sh.is_array() || !off.is_array() || off.size() != 2 || !off[0].is_number_unsigned() ||
            !off[1].is_number_unsigned())
            throw fail("malformed description");
        const std::string name = dt.get<std::string>();
        const DtypeName* found = nullptr;
        for (const auto& d : kDtypes)
            if (name == d.name) found = &d;
        if (!found) throw fail("unsupported dtype " + name);
        Shape shape;
        std::uint64_t count = 1;
        for (const auto& d : sh) {
            if (!d.is_number_unsigned() || d.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
                throw fail("bad dimension");
            shape.push_back(d.get<int>());
            count *= d.get<std::uint64_t>();
            if (count > dataSize) throw fail("shape larger than the data");
        }
        const auto begin = off[0].get<std::uint64_t>(), end = off[1].get<std::uint64_t>();
        if (begin > end || end > dataSize || end - begin != count * itemSize(found->dtype))
            throw fail("byte range does not match its shape");
        auto buf = std::make_shared<std::vector<std::uint8_t>>(end - begin);
        if (!buf->empty() && !readAt(in.fd(), buf->data(), buf->size(), 8 + headerLen + begin)) throw fail("cannot read data");
        out.insert_or_assign(it.key(), Array(shape, found->dtype, std::move(buf)));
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
