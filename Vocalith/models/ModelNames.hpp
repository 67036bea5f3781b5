#pragma once
// The package's catalogue of model file names, one nested namespace per family, and the
// required-file dispatcher the hub download and load operations use.
#include <optional>
#include <string_view>

#include "models/DiarizationModelNames.hpp"
#include "models/NameSet.hpp"
#include "models/RecognitionModelNames.hpp"
#include "models/Repo.hpp"
#include "models/SynthesisModelNames.hpp"

namespace vocalith::ModelNames {

// The files that must all be present before `repo` counts as complete. The variant matters only
// for some repositories; comparisons with it are exact and case-sensitive, and no variant matches
// nothing. Never fails.
NameSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

}  // namespace vocalith::ModelNames
