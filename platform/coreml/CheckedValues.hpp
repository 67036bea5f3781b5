#pragma once
// Model values with a range the engine relies on, checked once where they are read: integers a
// model hands back (lengths that go back in as a cache's fill, ids that index a vocabulary, counts
// that size a loop), values with a physical range (probabilities, audio), vectors that must have a
// direction (embeddings). Each check reads the output where it lies, in one pass, and refuses with
// a ModelOutputError naming the model, the output, the element and the value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "coreml/MLModelDescription.hpp"
#include "coreml/ModelOutput.hpp"

namespace platform::coreml {

// Every element of an output as a whole number within [min, max]. int32 outputs are read in place;
// a float export of the same values is read through its numbers (these outputs are lengths and ids,
// a handful of elements). `what` says what the values are ("cache frames", "token id").
class IntegerValues {
public:
    IntegerValues(const ModelOutput& output, std::int64_t min, std::int64_t max, std::string_view what);

    const Shape& shape() const { return ints_ ? ints_->shape() : numbers_.shape(); }
    std::int64_t count() const { return ints_ ? ints_->count() : numbers_.count(); }
    // Element by row-major linear index; already checked, so only the index is.
    std::int64_t flat(std::int64_t linear) const {
        return ints_ ? static_cast<std::int64_t>(ints_->flat(linear)) : static_cast<std::int64_t>(numbers_.flat(linear));
    }
    template <typename... I>
    std::int64_t operator()(I... indices) const {
        return ints_ ? static_cast<std::int64_t>((*ints_)(indices...)) : static_cast<std::int64_t>(numbers_(indices...));
    }

private:
    std::optional<OutputValues<std::int32_t>> ints_;
    OutputValues<double> numbers_;
};

// The one integer of a scalar-like output (a length, a count): at least one element, the first read.
std::int64_t integerWithin(const ModelOutput& output, std::int64_t min, std::int64_t max, std::string_view what);

// Float values that must lie in [lo, hi] (and be finite): probabilities in [0, 1], audio within a
// bound of full scale. Read in place when the output is float32.
OutputValues<float> floatsWithin(const ModelOutput& output, float lo, float hi, std::string_view what);
// The same check over values already read (a buffer the engine assembled from several outputs).
void requireWithin(std::span<const float> values, float lo, float hi, std::string_view model, std::string_view output,
                   std::string_view what);

// Synthesized audio: finite and within this many times full scale. A real vocoder overshoots full
// scale a little before clipping; a value far past it is the model's failure, not sound.
inline constexpr float kAudioBound = 32.0f;
OutputValues<float> audioWithin(const ModelOutput& output);
void requireAudio(std::span<const float> samples, std::string_view model, std::string_view output);

// Vectors along the last axis that must be comparable: each row finite, with a squared norm that
// is a normal float (tavro/VectorDirection.hpp). All zeros, all -0.0, only denormals, or a scale
// whose squared norm overflows a float mean the model failed.
void requireDirections(std::span<const float> rows, std::int64_t width, std::string_view model, std::string_view output);
void requireDirections(const ModelOutput& output);

// The outputs an engine reads, checked against the model's declaration at load: an output renamed
// or missing in the graph is refused before the first call, naming the output.
void requireOutputs(const MLModelDescription& description, std::string_view model,
                    std::initializer_list<std::string_view> outputs);
// The same for names the engine makes (one per layer, one per state).
void requireOutputs(const MLModelDescription& description, std::string_view model, std::span<const std::string> outputs);
// An output that exports name one of several ways: at least one of `names` must be declared, or the
// refusal names them all ("model: output \"a\" or \"b\" is missing").
void requireOutputOneOf(const MLModelDescription& description, std::string_view model,
                        std::initializer_list<std::string_view> names);

}  // namespace platform::coreml
