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

    // Whether the folder belongs to `revision`: its marker holds it, or there is no marker and
    // the revision is "main".
    static bool isCurrent(const std::filesystem::path& repoFolder, const std::string& revision);
    // Whether `candidate` lies inside `folder` once "..", "." and symbolic links are resolved.
    static bool isInside(const std::filesystem::path& folder, const std::filesystem::path& candidate);
};

}  // namespace vocalith
