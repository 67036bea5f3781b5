#pragma once
// Single remote assets outside a repository download (side assets of the synthesis engines):
// make sure one is on disk, or fetch a small one into memory.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "foundation/URL.hpp"
#include "foundation/URLSession.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class AssetDownloader {
public:
    using DataWriter = std::function<void(const std::vector<std::uint8_t>& data, const std::filesystem::path& destination)>;
    using FileMover = std::function<void(const std::filesystem::path& temporary, const std::filesystem::path& destination)>;

    struct TransferMode {
        enum class Kind { data, file };
        Kind kind = Kind::data;
        DataWriter dataWriter;
        FileMover fileMover;

        static TransferMode data(DataWriter writer) { return {Kind::data, std::move(writer), {}}; }
        static TransferMode file(FileMover mover) { return {Kind::file, {}, std::move(mover)}; }
    };

    static const DataWriter defaultDataWriter;
    static const FileMover defaultFileMover;

    struct Descriptor {
        std::string description;
        platform::foundation::URL remoteURL;
        std::filesystem::path destinationURL;
        bool skipIfExists = true;
        TransferMode transferMode = TransferMode::data(defaultDataWriter);
    };

    class Error : public std::runtime_error {
    public:
        enum class Case { invalidResponse };
        static Error invalidResponse(std::string description, int statusCode);
        Case kind() const { return Case::invalidResponse; }
        const std::string& description() const { return description_; }
        int statusCode() const { return statusCode_; }
        std::string errorDescription() const { return what(); }

    private:
        Error(std::string description, int statusCode);
        std::string description_;
        int statusCode_;
    };

    // Offline mode blocks both (DownloadError networkDisabled), and an HTML page where an asset was
    // expected is refused (DownloadError invalidArtifact), as for every other hub download.
    static std::filesystem::path ensure(const Descriptor& descriptor, platform::foundation::URLSession& session,
                                        const AppLogger& logger);
    static std::vector<std::uint8_t> fetchData(const platform::foundation::URL& url, const std::string& description,
                                               platform::foundation::URLSession& session, const AppLogger& logger);
};

}  // namespace vocalith
