#include "models/AssetDownloader.hpp"

#include <unistd.h>

#include <cerrno>

#include <unistd.h>

#include "foundation/NSError.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ItemExists.hpp"
#include "models/TextUtils.hpp"
#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

namespace {

void rejectHTML(const f::URLResponse& response, std::span<const std::uint8_t> head, const std::string& description) {
    if (auto type = response.value("Content-Type")) {
        const std::string lower = text::lowercasedASCII(*type);
        if (lower.find("text/html") != std::string::npos)
            throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
    }
    if (HFClient::looksLikeHTML(head))
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
}

void checkStatus(const f::URLResponse& response, const std::string& description) {
    if (!response.isHTTP) throw AssetDownloader::Error::invalidResponse(description, -1);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw AssetDownloader::Error::invalidResponse(description, response.statusCode);
}

}  // namespace

AssetDownloader::Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + std::to_string(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(std::move(description), statusCode);
}

const AssetDownloader::DataWriter AssetDownloader::defaultDataWriter = [](const std::vector<std::uint8_t>& data,
                                                                          const fs::path& destination) {
    const std::span<const std::uint8_t> part(data);
    if (const std::error_code ec = tavro::writeFileAtomically(destination.string(), std::span(&part, 1), 0644))
        throw f::fileSystemError(ec, destination.string(), "Writing");
};

const AssetDownloader::FileMover AssetDownloader::defaultFileMover = [](const fs::path& temporary,
                                                                        const fs::path& destination) {
    std::error_code ec;
    if (itemExists(destination)) {
        fs::remove_all(destination, ec);
        if (ec) throw f::fileSystemError(ec.value(), destination.string(), "Removing");
    }
    fs::rename(temporary, destination, ec);
    if (ec && ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(temporary, destination, ec);
        if (!ec) fs::remove(temporary, ec);
    }
    if (ec) throw f::fileSystemError(ec.value(), destination.string(), "Moving into place");
};

fs::path AssetDownloader::ensure(const Descriptor& descriptor, f::URLSession& session, const AppLogger& logger) {
    if (descriptor.skipIfExists && itemExists(descriptor.destinationURL)) return descriptor.destinationURL;
    if (HFClient::offlineMode())
        throw DownloadError::networkDisabled("download(" + descriptor.description + ")");
    std::error_code ec;
    fs::create_directories(descriptor.destinationURL.parent_path(), ec);
    if (ec) throw f::fileSystemError(ec.value(), descriptor.destinationURL.parent_path().string(), "Creating the folder");
    logger.info("Downloading " + descriptor.description + "\u2026");
    const f::URLRequest request(descriptor.remoteURL.absoluteString());
    if (descriptor.transferMode.kind == TransferMode::Kind::data) {
        auto [body, response] = HFClient::dataWithin(session, request, descriptor.description, HFClient::maxAnswerBytes);
        checkStatus(response, descriptor.description);
        rejectHTML(response, std::span(body).subspan(0, std::min<std::size_t>(512, body.size())), descriptor.description);
        HFClient::checkStatedHash(response, body, descriptor.description);
        descriptor.transferMode.dataWriter(body, descriptor.destinationURL);
    } else {
        const auto [fd, temporary] = f::createDownloadFile(request.url);
        ::close(fd);
        struct Cleanup {
            fs::path p;
            ~Cleanup() {
                std::error_code e;
                fs::remove(p, e);
            }
        } cleanup{temporary};
        // Streamed to the file under the stall watchdog and deadline of every hub transfer.
        const auto limits = RequestLimits::fileTransfer();
        const f::URLResponse response =
            FileDownloader::streamDownload(request, temporary, 0, descriptor.remoteURL.redactedString(), limits.minStallBytes,
                                           limits.stallWindow, session.configuration(), nullptr, nullptr, -1, limits.deadline);
        checkStatus(response, descriptor.description);
        std::vector<std::uint8_t> head(512);
        try {
            const tavro::InputFile in = tavro::openInputFile(temporary, tavro::input_kind::download);
            ssize_t got = -1;
            do got = ::read(in.fd(), head.data(), head.size());
            while (got < 0 && errno == EINTR);
            head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        } catch (const tavro::InputFileError& e) {
            throw f::fileSystemError(e.errorNumber() ? e.errorNumber() : EINVAL, temporary, "Reading");
        }
        rejectHTML(response, head, descriptor.description);
        HFClient::checkStatedHash(response, temporary, descriptor.description);
        descriptor.transferMode.fileMover(temporary, descriptor.destinationURL);
    }
    logger.info("Cached " + descriptor.description + " at " + descriptor.destinationURL.string());
    return descriptor.destinationURL;
}

std::vector<std::uint8_t> AssetDownloader::fetchData(const f::URL& url, const std::string& description,
                                                     f::URLSession& session, const AppLogger& logger) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    logger.debug("Fetching " + description + " from " + url.redactedString());
    auto [body, response] = HFClient::dataWithin(session, f::URLRequest(url.absoluteString()), description,
                                                 HFClient::maxAnswerBytes);
    checkStatus(response, description);
    rejectHTML(response, std::span(body).subspan(0, std::min<std::size_t>(512, body.size())), description);
    HFClient::checkStatedHash(response, body, description);
    return body;
}

}  // namespace vocalith
