#pragma once
// The rules of a repository's cache folder: missing and incomplete names, whole compiled bundles,
// the revision marker, robust folder creation, undersized files and the purge of a bad folder.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "models/HFClient.hpp"

namespace vocalith {

class ModelCache {
public:
    static constexpr const char* revisionMarkerName = ".vocalith-revision";
    // Present in a repository folder from the start of a download until every listed file is in
    // place, so a download killed at any moment is finished by the next run.
    static constexpr const char* downloadRecordName = ".vocalith-downloading";

    using Names = std::set<std::string, std::less<>>;

    static std::vector<std::string> missingModels(const std::filesystem::path& folder, const Names& models);
    static std::vector<std::string> incompleteFiles(const std::filesystem::path& folder, const Names& requiredFiles);
    static void prepareForDownload(const std::filesystem::path& repoFolder, const std::string& revision);
    static void createDirectoryRobustly(const std::filesystem::path& folder);
    static void verifyModelsPresent(const std::filesystem::path& folder, const Names& models);
    // Throws the Cocoa file errors "no such file" and "corrupt file".
    static void validateCompiledModelLayout(const std::filesystem::path& location, const std::string& name);
    static void purgeCorruptedCache(const std::filesystem::path& folder);
    static std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote,
                                                    const std::filesystem::path& folder,
                                                    const std::optional<std::string>& subPath);

    // Whether the folder belongs to `revision` (its marker holds it, or there is no marker and
    // the revision is "main") and holds no unfinished download.
    static bool isCurrent(const std::filesystem::path& repoFolder, const std::string& revision);
    // A download of this folder was started and not finished: its record, or a partial file
    // anywhere below it.
    static bool hasUnfinishedDownload(const std::filesystem::path& folder);
    static void beginDownload(const std::filesystem::path& folder);
    static void finishDownload(const std::filesystem::path& folder);
    // Whether `candidate` lies inside `folder` once "..", "." and symbolic links are resolved.
    static bool isInside(const std::filesystem::path& folder, const std::filesystem::path& candidate);
};

}  // namespace vocalith
