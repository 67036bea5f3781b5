#pragma once
// The one log category shared by model downloading, caching and loading.
#include "runtime/AppLogger.hpp"

namespace vocalith {

inline const AppLogger& downloadLogger() {
    static const AppLogger value("DownloadUtils");
    return value;
}

}  // namespace vocalith
