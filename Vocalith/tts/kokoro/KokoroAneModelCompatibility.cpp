#include "tts/kokoro/KokoroAneModelCompatibility.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "tavro/InputFile.hpp"

namespace vocalith::KokoroAneModelCompatibility {

namespace fs = std::filesystem;

namespace {

// Read-only view of a whole file, mapped (the stage graphs run to tens of megabytes).
class MappedFile {
public:
    explicit MappedFile(const fs::path& path) {
        // Through the one opener: a folder, a pipe or a device in the graph's place maps nothing.
        try {
            auto file = tavro::openInputFile(path, tavro::input_kind::model);
            size_ = static_cast<std::size_t>(file.size());
            fd_ = file.release();
        } catch (const tavro::InputFileError&) {
            return;
        }
        if (size_ == 0) return;
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            size_ = 0;
            return;
        }
        data_ = static_cast<const std::uint8_t*>(p);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::optional<std::span<const std::uint8_t>> bytes() const {
        if (!data_) return std::nullopt;
        return std::span<const std::uint8_t>(data_, size_);
    }

private:
    int fd_ = -1;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// One protobuf field: its number, wire type, and either a varint or the bytes of a LEN field.
struct Field {
    std::uint32_t number = 0;
    int wireType = 0;
    std::uint64_t varint = 0;
    std::span<const std::uint8_t> bytes;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    bool atEnd() const { return pos_ >= data_.size(); }

    // False at the end or on malformed input (which then ends the walk).
    bool next(Field& field) {
        if (atEnd()) return false;
        std::uint64_t key = 0;
        if (!varint(key)) return false;
        field = {};
        field.number = static_cast<std::uint32_t>(key >> 3);
        field.wireType = static_cast<int>(key & 7);
        switch (field.wireType) {
            case 0: return varint(field.varint);
            case 1: return skip(8);
            case 5: return skip(4);
            case 2: {
                std::uint64_t n = 0;
                if (!varint(n) || n > data_.size() - pos_) return bad();
                field.bytes = data_.subspan(pos_, static_cast<std::size_t>(n));
                pos_ += static_cast<std::size_t>(n);
                return true;
            }
            default: return bad();
        }
    }

    bool failed() const { return failed_; }

private:
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= data_.size()) return bad();
            const std::uint8_t b = data_[pos_++];
            out |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return bad();
    }
    bool skip(std::size_t n) {
        if (n > data_.size() - pos_) return bad();
        pos_ += n;
        return true;
    }
    bool bad() {
        failed_ = true;
        pos_ = data_.size();
        return false;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

std::string_view text(std::span<const std::uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// TensorShapeProto: any dimension without a fixed value is open.
bool shapeHasOpenDimension(std::span<const std::uint8_t> shape) {
    Reader r(shape);
    Field f;
    while (r.next(f)) {
        if (f.number != 1 || f.wireType != 2) continue;
        Reader dim(f.bytes);
        Field d;
        bool fixed = false;
        while (dim.next(d))
            if (d.number == 1 && d.wireType == 0) fixed = true;
        if (!fixed) return true;
    }
    return false;
}

// ValueInfoProto: the name, and whether its tensor type leaves a dimension (or the rank) open.
std::pair<std::string_view, bool> inputInfo(std::span<const std::uint8_t> valueInfo) {
    std::string_view name;
    bool open = false;
    Reader reader(valueInfo);
    Field field;
    while (reader.next(field)) {
        if (field.number == 1 && field.wireType == 2) name = text(field.bytes);
        if (field.number != 2 || field.wireType != 2) continue;
        Reader type(field.bytes);
        Field typeField;
        while (type.next(typeField)) {
            if (typeField.number != 1 || typeField.wireType != 2) continue;  // tensor_type
            Reader tensor(typeField.bytes);
            Field shapeField;
            bool hasShape = false;
            while (tensor.next(shapeField)) {
                if (shapeField.number == 2 && shapeField.wireType == 2) {
                    hasShape = true;
                    open = open || shapeHasOpenDimension(shapeField.bytes);
                }
            }
            if (!hasShape) open = true;
        }
    }
    return {name, open};
}

std::string_view tensorName(std::span<const std::uint8_t> tensor) {
    Reader r(tensor);
    Field f;
    while (r.next(f))
        if (f.number == 8 && f.wireType == 2) return text(f.bytes);
    return {};
}

bool graphHasOpenInput(std::span<const std::uint8_t> model) {
    Reader r(model);
    Field f;
    while (r.next(f)) {
        if (f.number != 7 || f.wireType != 2) continue;  // graph
        std::set<std::string_view> initializers;
        std::vector<std::pair<std::string_view, bool>> inputs;
        Reader graph(f.bytes);
        Field g;
        while (graph.next(g)) {
            if (g.wireType != 2) continue;
            if (g.number == 5) initializers.insert(tensorName(g.bytes));
            if (g.number == 11) inputs.push_back(inputInfo(g.bytes));
        }
        if (graph.failed()) return false;
        // Graphs of older exports also list their weights as inputs; those are not fed.
        for (const auto& [name, open] : inputs)
            if (open && !initializers.count(name)) return true;
    }
    return false;
}

bool graphReads(std::span<const std::uint8_t> model) {
    Reader r(model);
    Field f;
    bool hasGraph = false;
    while (r.next(f)) {
        if (f.number != 7 || f.wireType != 2) continue;
        hasGraph = true;
        Reader graph(f.bytes);
        Field g;
        while (graph.next(g)) {
        }
        if (graph.failed()) return false;
    }
    return hasGraph && !r.failed();
}

}  // namespace

bool hasReadableGraph(const fs::path& bundle) {
    const MappedFile file(bundle / graphFile);
    const auto bytes = file.bytes();
    return bytes && graphReads(*bytes);
}

bool isFlexible(const fs::path& bundle) {
    const MappedFile file(bundle / graphFile);
    const auto bytes = file.bytes();
    return bytes && graphHasOpenInput(*bytes);
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path& folder, const ModelNames::NameSet& modelNames) {
    std::vector<std::string> out;
    for (const auto& name : modelNames) {  // the set is ordered ascending
        std::error_code ec;
        const fs::path bundle = folder / name;
        if (!fs::exists(fs::symlink_status(bundle, ec))) continue;
        if (!isFlexible(bundle)) out.push_back(name);
    }
    return out;
}

}  // namespace vocalith::KokoroAneModelCompatibility
