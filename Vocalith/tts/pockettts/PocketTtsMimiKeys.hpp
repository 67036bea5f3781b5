#pragma once
// The Mimi decoder's audio output and the pairing of each streaming-state input with the output
// fed back into it on the next call, found from the model's description.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
struct MLModelDescription;
}  // namespace platform::coreml

namespace vocalith {

struct PocketTtsMimiKeys {
    class DiscoveryError : public std::runtime_error {
    public:
        enum class Case { unmatchedStateInput, missingAudioOutput };
        static DiscoveryError unmatchedStateInput(const std::string& name, const std::vector<std::int64_t>& shape);
        static DiscoveryError missingAudioOutput();
        Case errorCase() const { return case_; }

    private:
        DiscoveryError(Case c, const std::string& description) : std::runtime_error(description), case_(c) {}
        Case case_;
    };

    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    // The decoder's state inputs in the order they are paired.
    static const std::vector<std::string>& stateOrder();

    static PocketTtsMimiKeys discover(const platform::coreml::MLModel& model);
    static PocketTtsMimiKeys discover(const platform::coreml::MLModelDescription& description);
};

}  // namespace vocalith
