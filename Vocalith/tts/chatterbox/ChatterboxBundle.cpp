#include "tts/chatterbox/ChatterboxBundle.hpp"

namespace vocalith::ChatterboxBundle {

void ensureCached(const std::filesystem::path& repoDir, const ModelNames::NameSet& models,
                  std::span<const std::string_view> auxFiles, const std::function<void()>& download,
                  const std::function<void()>& ensureAux, std::string_view downloadTitle, std::string_view cacheTitle,
                  const AppLogger& logger) {
    bool complete = true;
    for (const std::string& name : models) complete = complete && std::filesystem::exists(repoDir / name);
    for (std::string_view name : auxFiles) complete = complete && std::filesystem::exists(repoDir / name);
    if (!complete) {
        logger.info("Downloading " + std::string(downloadTitle) + " CoreML assets from HuggingFace\xE2\x80\xA6");
        download();
        ensureAux();
    } else {
        logger.info(std::string(cacheTitle) + " assets found in cache at " + repoDir.string());
    }
}

}  // namespace vocalith::ChatterboxBundle
