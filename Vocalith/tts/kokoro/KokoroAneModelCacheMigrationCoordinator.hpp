#pragma once
// Replaces the fixed-shape stage bundles of a Kokoro repository folder: moves them aside as
// backups, downloads fresh copies, checks them, then deletes the backups, or puts the backups back
// when anything fails. Also finishes or undoes a migration that a previous process left half-way.
// Repairs of one folder never overlap, in this process or across processes: the second waits for
// the first, so its recovery never mistakes the first's backups for an interrupted migration.
#include <filesystem>
#include <string>
#include <vector>

#include "models/DownloadProgress.hpp"
#include "models/NameSet.hpp"
#include "models/Repo.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class KokoroAneModelCacheMigrationCoordinator {
public:
    static inline constexpr const char* backupSuffix = ".pre-flexible-shape-migration";

    static KokoroAneModelCacheMigrationCoordinator& shared();

    // Throws the file system's and the hub's errors (after rolling back), or KokoroAneError
    // (downloadFailed) when the fresh bundles are still fixed-shape.
    void repairIfNeeded(Repo repo, const std::filesystem::path& modelsDirectory,
                        const std::filesystem::path& repoDirectory, const ProgressHandler& progressHandler = {});

    KokoroAneModelCacheMigrationCoordinator(const KokoroAneModelCacheMigrationCoordinator&) = delete;
    KokoroAneModelCacheMigrationCoordinator& operator=(const KokoroAneModelCacheMigrationCoordinator&) = delete;

private:
    KokoroAneModelCacheMigrationCoordinator();
    void recoverInterruptedMigration(const std::filesystem::path& folder, const ModelNames::NameSet& modelNames);
    void rollback(const std::vector<std::string>& moved, const std::filesystem::path& folder) const;

    AppLogger logger_;
};

}  // namespace vocalith
