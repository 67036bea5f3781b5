#pragma once
// The daemon's batch recognizer, fixed for its life: the TDT recognizer or the Mandarin CTC one.
#include <memory>

namespace vocalith {
class AsrManager;
}

namespace vocalith_run {

class MandarinCtcManager;

struct LoadedAsr {
    std::shared_ptr<vocalith::AsrManager> tdt;
    std::shared_ptr<MandarinCtcManager> ctc;

    static LoadedAsr makeTdt(std::shared_ptr<vocalith::AsrManager> m) { return {std::move(m), nullptr}; }
    static LoadedAsr makeCtc(std::shared_ptr<MandarinCtcManager> m) { return {nullptr, std::move(m)}; }
    bool isTdt() const { return tdt != nullptr; }
    bool isCtc() const { return ctc != nullptr; }
};

}  // namespace vocalith_run
