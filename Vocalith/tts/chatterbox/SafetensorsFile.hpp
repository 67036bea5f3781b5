#pragma once
// Reader of the small safetensors files (embedding tables, voices) that the Chatterbox engines
// load beside their models. The whole file is read into memory; the header is checked against
// the file's size before any tensor is handed out. Every failure is ChatterboxError
// malformedAsset naming the file or the tensor; read and JSON errors pass through.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tavro/Safetensors.hpp"
#include "tts/chatterbox/ChatterboxTables.hpp"

namespace vocalith {

class SafetensorsFile {
public:
    using Entry = tavro::safetensors::Entry;

    explicit SafetensorsFile(const std::filesystem::path& url);

    const Entry& entry(const std::string& name) const;
    std::vector<float> floatValues(const std::string& name) const;
    std::vector<std::int32_t> int32Values(const std::string& name) const;
    ChatterboxTables::Table table(const std::string& name) const;

    const std::map<std::string, Entry>& entries() const { return entries_; }
    std::int64_t dataStart() const { return dataStart_; }

private:
    const std::uint8_t* bytesOf(const Entry& e) const {
        return reinterpret_cast<const std::uint8_t*>(data_.data()) + dataStart_ + e.begin;
    }

    std::string data_;  // the whole file, as read
    std::map<std::string, Entry> entries_;
    std::int64_t dataStart_ = 0;
};

}  // namespace vocalith
