#include "tts/g2p/JapaneseDictionaryAssets.hpp"

#include <system_error>

#include "tts/g2p/JapaneseMecabDictionary.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

namespace vocalith {

void JapaneseDictionaryAssets::ensure(const std::filesystem::path& folder, const std::string& name,
                                      const Fetch& fetch, const AppLogger& logger) {
    const std::filesystem::path local = folder / name;
    std::error_code ec;
    if (std::filesystem::exists(local, ec)) {
        try {
            JapaneseMecabDictionary::validateAsset(name, local);
            return;
        } catch (const std::exception& rejected) {
            // The failure itself is named (its case and payload), not the message written for users.
            const auto* kokoro = dynamic_cast<const KokoroAneError*>(&rejected);
            logger.warning("Cached Japanese G2P asset '" + name + "' rejected (" +
                           (kokoro ? kokoro->plainDescription() : std::string(rejected.what())) + "); re-downloading");
            // A rejected copy that cannot be removed would be taken for the fresh one.
            std::filesystem::remove(local, ec);
            if (ec || std::filesystem::exists(local, ec)) throw;
        }
    }
    fetch(name, local);
    try {
        JapaneseMecabDictionary::validateAsset(name, local);
    } catch (const KokoroAneError&) {
        std::filesystem::remove(local, ec);
        throw;
    }
}

std::filesystem::path JapaneseDictionaryAssets::ensureAll(const std::filesystem::path& folder, const Fetch& fetch,
                                                         const AppLogger& logger) {
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder);
    for (std::string_view name : KokoroAneConstants::japaneseG2PFiles) ensure(folder, std::string(name), fetch, logger);
    return folder;
}

}  // namespace vocalith
