#include "tts/kokoro/KokoroAneModelCacheMigrationCoordinator.hpp"

#include <system_error>

#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/RepositoryLock.hpp"
#include "models/RetryPolicy.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/kokoro/KokoroAneCacheEntry.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneModelCompatibility.hpp"

namespace vocalith {

namespace fs = std::filesystem;
namespace compat = KokoroAneModelCompatibility;

namespace {

fs::path backupOf(const fs::path& folder, const std::string& name) {
    return folder / (name + KokoroAneModelCacheMigrationCoordinator::backupSuffix);
}

std::string joinedWithCommas(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

KokoroAneModelCacheMigrationCoordinator::KokoroAneModelCacheMigrationCoordinator()
    : logger_("KokoroAneModelCacheMigration") {}

KokoroAneModelCacheMigrationCoordinator& KokoroAneModelCacheMigrationCoordinator::shared() {
    static KokoroAneModelCacheMigrationCoordinator instance;
    return instance;
}

void KokoroAneModelCacheMigrationCoordinator::repairIfNeeded(Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const ProgressHandler& progressHandler) {
    // Held across the download too; the hub takes the same lock again on this thread.
    RepositoryLock lock(repoDirectory);
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    recoverInterruptedMigration(repoDirectory, names);

    const auto legacy = compat::existingBundlesRequiringMigration(repoDirectory, names);
    if (legacy.empty()) return;
    logger_.warning("Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: " +
                    joinedWithCommas(legacy));

    std::vector<std::string> moved;
    for (const auto& name : legacy) {
        std::error_code ec;
        fs::rename(repoDirectory / name, backupOf(repoDirectory, name), ec);
        if (ec) {
            rollback(moved, repoDirectory);
            throw fs::filesystem_error("Could not move Kokoro ANE bundle aside", repoDirectory / name, ec);
        }
        moved.push_back(name);
    }

    // Bundles whose graph is missing or unreadable are damaged rather than of the old kind.
    std::vector<std::string> damaged;
    for (const auto& name : legacy)
        if (!compat::hasReadableGraph(backupOf(repoDirectory, name))) damaged.push_back(name);
    try {
        ModelHub::download(repo, modelsDirectory, std::nullopt, {}, DownloadConfig{1800, 1048576, 120, 4},
                           progressHandler);
    } catch (...) {
        rollback(moved, repoDirectory);
        const auto error = std::current_exception();
        // Only damaged bundles and no fresh copy: their load reports the damaged file itself, which
        // a failed (or blocked) download would otherwise stand in for.
        if (damaged.size() == legacy.size() && !RetryPolicy::isCancellation(error)) {
            logger_.warning("Could not fetch the damaged Kokoro ANE bundles " + joinedWithCommas(damaged) +
                            " again (" + RetryPolicy::describe(error) + "); loading them reports the damage");
            return;
        }
        std::rethrow_exception(error);
    }

    std::vector<std::string> stillLegacy;
    for (const auto& name : moved)
        if (!compat::isFlexible(repoDirectory / name)) stillLegacy.push_back(name);
    if (!stillLegacy.empty()) {
        rollback(moved, repoDirectory);
        throw KokoroAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                             joinedWithCommas(stillLegacy));
    }

    for (const auto& name : moved) {
        std::error_code ec;
        fs::remove_all(backupOf(repoDirectory, name), ec);
        if (ec)
            logger_.warning("Could not remove Kokoro ANE migration backup at " + backupOf(repoDirectory, name).string() +
                            ": " + ec.message());
    }
    logger_.info("Kokoro ANE flexible-shape cache migration completed");
}

void KokoroAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& folder,
                                                                          const ModelNames::NameSet& modelNames) {
    for (const auto& name : modelNames) {
        const fs::path backup = backupOf(folder, name);
        if (!kokoroAneCacheEntryPresent(backup)) continue;
        const fs::path bundle = folder / name;
        std::error_code ec;
        if (compat::isFlexible(bundle)) {
            fs::remove_all(backup, ec);
            if (ec)
                logger_.warning("Could not remove stale Kokoro ANE migration backup at " + backup.string() + ": " +
                                ec.message());
            continue;
        }
        if (kokoroAneCacheEntryPresent(bundle)) {
            fs::remove_all(bundle, ec);
            if (ec) throw fs::filesystem_error("Could not remove Kokoro ANE bundle", bundle, ec);
        }
        fs::rename(backup, bundle, ec);
        if (ec) throw fs::filesystem_error("Could not restore Kokoro ANE bundle", backup, bundle, ec);
        logger_.info("Recovered interrupted Kokoro ANE cache migration for " + name);
    }
}

void KokoroAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved, const fs::path& folder) const {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const fs::path bundle = folder / *it;
        const fs::path backup = backupOf(folder, *it);
        std::error_code ec;
        if (kokoroAneCacheEntryPresent(bundle)) fs::remove_all(bundle, ec);
        if (!ec && kokoroAneCacheEntryPresent(backup)) fs::rename(backup, bundle, ec);
        if (ec) logger_.error("Failed to roll back Kokoro ANE cache migration for " + *it + ": " + ec.message());
    }
}

}  // namespace vocalith
