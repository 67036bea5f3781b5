#pragma once
// Shared pieces of the LuxTTS engine tests: the stand-in repository folder, copies of it to edit,
// the expected error check and prompt recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/AudioFixtures.hpp"
#include "tts/luxtts/LuxTtsError.hpp"

namespace luxtts_test {

namespace fs = std::filesystem;

inline fs::path standIns() { return fs::path(TAVRO_TEST_MODELS_DIR) / "tts_luxtts"; }
inline fs::path standInRepo() { return standIns() / "repo"; }
inline fs::path alternative(const std::string& bundle) { return standIns() / "alt" / bundle; }

// The stand-in repository as the folder "luxtts" under `base`.
inline fs::path copyRepo(const fs::path& base) {
    const fs::path repo = base / "luxtts";
    fs::create_directories(base);
    fs::copy(standInRepo(), repo, fs::copy_options::recursive);
    return repo;
}

// Puts an alternative bundle in place of `relative` inside a repository folder.
inline void replaceBundle(const fs::path& repo, const std::string& relative, const std::string& bundle) {
    fs::remove_all(repo / relative);
    fs::copy(alternative(bundle), repo / relative, fs::copy_options::recursive);
}

// The error's case and message; a failure when nothing or something else is thrown.
inline void expectLuxError(const std::function<void()>& run, vocalith::LuxTtsError::Case expected,
                           const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no error; expected " << message;
    } catch (const vocalith::LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), expected) << e.what();
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// A 24 kHz tone of the given RMS (sin amplitude rms * sqrt 2), `seconds` long.
inline std::vector<float> tone(double seconds, double rms, double frequency = 220.0) {
    std::vector<float> out(static_cast<std::size_t>(seconds * 24000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(rms * std::sqrt(2.0) * std::sin(2 * M_PI * frequency * i / 24000.0));
    return out;
}

}  // namespace luxtts_test
