#pragma once
// Shared pieces of the synthesis front-end tests: a scratch home folder whose synthesis cache
// can be filled with the generated G2P stand-ins (tools/testmodels/gen_tts_g2p.py), files
// written into a scratch folder, and an environment-variable guard.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testsupport/ProcessDriver.hpp"
#include "testsupport/EnvGuard.hpp"

namespace ttstest {

namespace fs = std::filesystem;

inline fs::path g2pModels() { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_g2p"; }

using ScopedEnv = tavro::testsupport::ScopedEnv;

inline fs::path writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// HOME pointed at a scratch folder for the lifetime of the object; the kokoro folder of its
// synthesis models is where the G2P models look.
class ScratchHome {
public:
    ScratchHome() : home_("HOME", dir_.path().c_str()) {}
    fs::path root() const { return dir_.path(); }
    fs::path kokoroFolder() const { return root() / ".cache" / "vocalith" / "Models" / "kokoro"; }
    // Copies a generated file or bundle folder into the kokoro folder.
    void install(const fs::path& source) const {
        fs::create_directories(kokoroFolder());
        fs::copy(source, kokoroFolder() / source.filename(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

private:
    tavro::testsupport::TempDir dir_;
    ScopedEnv home_;
};

}  // namespace ttstest
