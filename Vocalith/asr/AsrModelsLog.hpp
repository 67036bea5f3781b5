#pragma once
// The one log category of finding, fetching and loading the batch recognizer's models.
#include "runtime/AppLogger.hpp"

namespace vocalith {

inline const AppLogger& asrModelsLogger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

}  // namespace vocalith
