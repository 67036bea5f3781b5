#pragma once
// The one logger of the Kokoro resource downloads, shared by its source files.
#include "runtime/AppLogger.hpp"

namespace vocalith {
const AppLogger& kokoroAneDownloaderLogger();
}
