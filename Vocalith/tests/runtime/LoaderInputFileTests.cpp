// Loaders of files that are not JSON (language models, voices, voice packs, styles, lexicons,
// cache markers) go through the one opener: a pipe, a folder or a device in a file's place is
// refused at once, naming the file, instead of hanging the loader or filling its memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "models/ModelCache.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/kokoro/KokoroAneVoicePack.hpp"
#include "tts/pockettts/PocketTtsVoiceCloner.hpp"
#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"
#include "vocabulary/ARPALanguageModel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocalith;

enum class LoaderStandIn { pipe, folder, device };

void putLoaderStandIn(const fs::path& path, LoaderStandIn s) {
    fs::remove_all(path);
    if (s == LoaderStandIn::pipe) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (s == LoaderStandIn::folder) {
        fs::create_directory(path);
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

}  // namespace

TEST(LoaderInputFiles, APipeAFolderOrADeviceIsRefusedNamingTheFile) {
    tavro::testsupport::TempDir dir;
    const fs::path file = fs::path(dir.path()) / "file.bin";
    const std::pair<const char*, std::function<void()>> loaders[] = {
        {"ARPA language model", [&] { (void)ARPALanguageModel::load(file); }},
        {"PocketTTS voice", [&] { (void)PocketTtsVoiceCloner::loadVoice(file); }},
        {"Kokoro voice pack", [&] { (void)KokoroAneVoicePack::load(file); }},
        {"Supertonic voice style", [&] { (void)Supertonic3VoiceStyle::load(file); }},
    };
    for (const LoaderStandIn s : {LoaderStandIn::pipe, LoaderStandIn::folder, LoaderStandIn::device}) {
        putLoaderStandIn(file, s);
        for (const auto& [name, load] : loaders) {
            SCOPED_TRACE(std::string(name) + " in stand-in " + std::to_string(static_cast<int>(s)));
            try {
                load();
                ADD_FAILURE() << "loaded";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
            }
        }
    }
}

// A revision marker that is no regular file makes no revision current (the models are fetched
// again) instead of hanging the check.
TEST(LoaderInputFiles, ARevisionMarkerThatIsNoFileIsNoCurrentRevision) {
    tavro::testsupport::TempDir dir;
    const fs::path repo = fs::path(dir.path()) / "repo";
    fs::create_directories(repo);
    for (const LoaderStandIn s : {LoaderStandIn::pipe, LoaderStandIn::folder, LoaderStandIn::device}) {
        putLoaderStandIn(repo / ModelCache::revisionMarkerName, s);
        EXPECT_FALSE(ModelCache::isCurrent(repo, "main"));
    }
    fs::remove_all(repo / ModelCache::revisionMarkerName);
    EXPECT_TRUE(ModelCache::isCurrent(repo, "main")) << "no marker: the main revision";
}
