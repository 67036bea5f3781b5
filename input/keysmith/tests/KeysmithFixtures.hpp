#pragma once
// Shared pieces of keysmith's tests: a private runtime folder for the pending-restore file, and
// helpers to run keysmith and the test X client.
#include <optional>
#include <string>
#include <vector>

#include "clipboard_snapshot.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace keysmith::testing {

std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path);

std::string toHex(const std::string& s);
std::string fromHex(const std::string& s);

struct RunResult {
    int status = -1;
    std::string err;
};

// Runs keysmith to its end with this display (nullopt: none) and runtime folder.
RunResult runKeysmith(const std::vector<std::string>& args, const std::optional<std::string>& display,
                const std::string& runtimeDir, int timeoutMs = 15000);

// Waits for and reaps the clipboard owners keysmith left behind (this process is their reaper).
void reapOrphanedOwners();
void becomeSubreaper();

}  // namespace keysmith::testing
