#include "models/ModelCache.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "foundation/NSError.hpp"
#include "models/DownloadError.hpp"
#include "models/DownloadLog.hpp"
#include "models/ItemExists.hpp"
#include "models/TextUtils.hpp"
#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace f = platform::foundation;
namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The marker's raw bytes; nothing when it cannot be opened. A marker that is no regular file (a
// folder, a pipe, a device) or cannot be read reads as empty: no revision is current.
std::optional<std::string> readMarker(const fs::path& repoFolder) {
    try {
        return tavro::readInputFile(repoFolder / ModelCache::revisionMarkerName, tavro::input_kind::metadata);
    } catch (const tavro::InputFileError& e) {
        if (e.reason() == tavro::InputFileError::Reason::cannotOpen) return std::nullopt;
        return std::string();
    }
}

void createDirectories(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec) throw f::fileSystemError(ec.value(), p.string(), "Creating the folder");
}

void writeMarker(const fs::path& repoFolder, const std::string& revision) {
    const fs::path marker = repoFolder / ModelCache::revisionMarkerName;
    const std::string text = revision + "\n";
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const std::error_code ec = tavro::writeFileAtomically(marker.string(), std::span(&part, 1), 0644))
        throw f::fileSystemError(ec, marker.string(), "Writing the revision marker");
}

}  // namespace

std::vector<std::string> ModelCache::missingModels(const fs::path& folder, const Names& models) {
    std::vector<std::string> out;
    for (const auto& name : models)
        if (!itemExists(folder / name)) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> ModelCache::incompleteFiles(const fs::path& folder, const Names& requiredFiles) {
    std::vector<std::string> out;
    for (const auto& name : requiredFiles) {
        const fs::path location = folder / name;
        if (name.size() >= 9 && name.compare(name.size() - 9, 9, ".mlmodelc") == 0) {
            try {
                validateCompiledModelLayout(location, name);
            } catch (const f::NSError&) {
                out.push_back(name);
                continue;
            }
            std::error_code ec;
            fs::recursive_directory_iterator it(location, ec), end;
            if (ec) continue;  // a walk that cannot start counts as complete
            for (; it != end; it.increment(ec)) {
                if (ec) break;
                if (it->path().extension() == ".partial") {
                    out.push_back(name);
                    break;
                }
            }
        } else if (!itemExists(location)) {
            out.push_back(name);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ModelCache::hasUnfinishedDownload(const fs::path& folder) {
    std::error_code ec;
    if (itemExists(folder / downloadRecordName)) return true;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() == ".partial" || p.filename() == downloadRecordName) return true;
    }
    return false;
}

void ModelCache::beginDownload(const fs::path& folder) {
    createDirectories(folder);
    const fs::path record = folder / downloadRecordName;
    if (itemExists(record)) return;
    // Created where nothing is: never through a link, never over a file that appeared meanwhile.
    const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) throw f::fileSystemError(errno, record.string(), "Writing the download record");
    if (fd >= 0) ::close(fd);
}

void ModelCache::finishDownload(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / downloadRecordName, ec);
    if (ec) throw f::fileSystemError(ec.value(), (folder / downloadRecordName).string(), "Removing the download record");
}

bool ModelCache::isCurrent(const fs::path& repoFolder, const std::string& revision) {
    if (hasUnfinishedDownload(repoFolder)) return false;
    const auto marker = readMarker(repoFolder);
    if (!marker) return revision == "main";
    if (!text::isValidUTF8(*marker)) return false;
    return tavro::trimmedAscii(*marker) == revision;
}

void ModelCache::prepareForDownload(const fs::path& repoFolder, const std::string& revision) {
    const auto marker = readMarker(repoFolder);
    bool keep;
    if (!marker)
        keep = revision == "main";
    else
        keep = text::isValidUTF8(*marker) && tavro::trimmedAscii(*marker) == revision;
    if (keep) {
        createDirectories(repoFolder);
        return;
    }
    if (itemExists(repoFolder)) {
        std::error_code ec;
        fs::remove_all(repoFolder, ec);
        if (ec) throw f::fileSystemError(ec.value(), repoFolder.string(), "Removing the stale cache folder");
    }
    createDirectories(repoFolder);
    if (revision != "main") writeMarker(repoFolder, revision);
}

void ModelCache::createDirectoryRobustly(const fs::path& folder) {
    if (isDirectory(folder)) return;
    fs::path built = folder.is_absolute() ? folder.root_path() : fs::path();
    for (const auto& component : folder.relative_path()) {
        if (component.empty()) continue;
        built /= component;
        std::error_code ec;
        const auto status = fs::symlink_status(built, ec);
        if (status.type() == fs::file_type::not_found) {
            createDirectories(folder);
            return;
        }
        if (isDirectory(built)) continue;
        downloadLogger().warning("Removing file blocking directory creation: " + built.string());
        fs::remove(built, ec);
        if (ec) throw f::fileSystemError(ec.value(), built.string(), "Removing a file in the way");
        fs::create_directory(built, ec);
        if (ec) throw f::fileSystemError(ec.value(), built.string(), "Creating the folder");
    }
}

void ModelCache::verifyModelsPresent(const fs::path& folder, const Names& models) {
    const auto missing = missingModels(folder, models);
    if (!missing.empty()) throw DownloadError::modelNotFound(missing.front());
}

void ModelCache::validateCompiledModelLayout(const fs::path& location, const std::string& name) {
    if (!itemExists(location))
        throw f::cocoaFileError(f::CocoaErrorCode::fileNoSuchFile, location.string(), "Model file not found: " + name);
    if (!isDirectory(location))
        throw f::cocoaFileError(f::CocoaErrorCode::fileReadCorruptFile, location.string(),
                                "Model path is not a directory: " + name);
    const fs::path marker = location / "coremldata.bin";
    if (!itemExists(marker)) {
        downloadLogger().error("Missing coremldata.bin in " + name);
        throw f::cocoaFileError(f::CocoaErrorCode::fileReadCorruptFile, marker.string(),
                                "Missing coremldata.bin in model: " + name);
    }
}

void ModelCache::purgeCorruptedCache(const fs::path& folder) {
    if (!itemExists(folder)) return;  // nothing to delete is not a failure
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ec) {
        downloadLogger().info("Successfully deleted corrupted cache at " + folder.string());
        return;
    }
    if (ec == std::errc::no_such_file_or_directory) return;
    downloadLogger().warning("Failed to delete cache: " + f::fileSystemError(ec.value(), folder.string(), "Removing").localizedDescription());
    downloadLogger().info("Will attempt to overwrite during re-download");
}

std::vector<std::string> ModelCache::undersizedFiles(const std::vector<RemoteFile>& remote, const fs::path& folder,
                                                     const std::optional<std::string>& subPath) {
    std::vector<std::string> out;
    for (const auto& file : remote) {
        if (file.size <= 0) continue;
        std::string local = file.path;
        if (subPath) {
            const std::string prefix = *subPath + "/";
            if (local.rfind(prefix, 0) == 0) local = local.substr(prefix.size());
        }
        std::error_code ec;
        auto size = fs::file_size(folder / local, ec);
        if (ec) size = 0;
        if (static_cast<std::int64_t>(size) < file.size)
            out.push_back(local + " (" + std::to_string(size) + "/" + std::to_string(file.size) + " bytes)");
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool ModelCache::isInside(const fs::path& folder, const fs::path& candidate) {
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path target = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    auto b = base.begin(), t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
        if (t == target.end() || *b != *t) return false;
    }
    return t != target.end();
}

}  // namespace vocalith
