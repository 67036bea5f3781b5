#pragma once
// Model outputs are outside input: a model folder may come from another export or be damaged. Every
// read of an output goes through ModelOutput, which checks rank, the dimensions the caller reads,
// the element count against shape and strides, the element type and (when asked) that the values
// are finite, and refuses with a ModelOutputError that names the model, the output, the shape it got
// and what was needed. Engines turn that error into their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModelDescription.hpp"
#include "coreml/MLMultiArray.hpp"

namespace platform::coreml {

class ModelOutputError : public std::runtime_error {
public:
    ModelOutputError(std::string model, std::string output, const std::string& message)
        : std::runtime_error(message), model_(std::move(model)), output_(std::move(output)) {}
    const std::string& model() const { return model_; }
    const std::string& output() const { return output_; }

private:
    std::string model_;
    std::string output_;
};

// What one dimension must be. A plain number means exactly that size; `anyDim` is any size the
// caller reads from (so at least 1); `anyOrEmpty` is a dimension the caller tolerates being 0.
struct DimRule {
    std::int64_t min = 1;
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr DimRule() = default;
    constexpr DimRule(std::int64_t exact) : min(exact), max(exact) {}  // NOLINT: a size reads as itself
    constexpr DimRule(std::int64_t lo, std::int64_t hi) : min(lo), max(hi) {}
};
inline constexpr DimRule anyDim{1, std::numeric_limits<std::int64_t>::max()};
inline constexpr DimRule anyOrEmpty{0, std::numeric_limits<std::int64_t>::max()};
constexpr DimRule atLeast(std::int64_t n) { return {n, std::numeric_limits<std::int64_t>::max()}; }
constexpr DimRule between(std::int64_t lo, std::int64_t hi) { return {lo, hi}; }

// "[1, >=1, 80]".
std::string shapeRuleText(std::span<const DimRule> rules);

enum class Finite : bool { notChecked = false, required = true };

namespace detail {
struct OutputNames {
    std::string model;
    std::string output;
};
const Shape& noShape();
// Elements [first, first + n) of the row-major order of an array over `data` (elements of `size`
// bytes, `strides` in elements), packed densely at `to`: one block copy per run of adjacent
// elements, no per-element index arithmetic.
void copyRowMajor(const void* data, std::size_t size, const Shape& shape, const Shape& strides, std::int64_t first,
                  std::int64_t n, void* to);
template <typename T>
struct ConvertedValues {
    std::vector<T> values;
    Shape strides;
};
}  // namespace detail

// The model and output a refusal names. Made once (it allocates) and shared by every read under it,
// so a reader built from it on a per-step path allocates nothing.
class OutputName {
public:
    OutputName() = default;
    OutputName(std::string model, std::string output);
    const std::string& model() const;
    const std::string& output() const;

private:
    std::shared_ptr<const detail::OutputNames> names_;
};

// Values of a checked output, indexed by position. Holds the output's own memory when its element
// type is T (honouring its strides), or a dense converted copy otherwise. Index access is checked:
// a read outside the shape throws, never reads past the buffer. Copying one shares the memory.
template <typename T>
class OutputValues {
public:
    OutputValues() = default;

    const Shape& shape() const { return *shape_; }
    std::size_t rank() const { return shape_->size(); }
    std::int64_t dim(std::size_t d) const { return shape_->at(d); }
    std::int64_t count() const { return count_; }

    template <typename... I>
    T operator()(I... indices) const {
        static_assert((std::is_integral_v<I> && ...), "indices are integers");
        const std::int64_t idx[] = {static_cast<std::int64_t>(indices)...};
        return at(std::span<const std::int64_t>(idx, sizeof...(I)));
    }
    T at(std::span<const std::int64_t> indices) const {
        const Shape& shape = *shape_;
        const Shape& strides = *strides_;
        if (indices.size() != shape.size()) throw outOfShape(indices);
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < indices.size(); ++d) {
            if (indices[d] < 0 || indices[d] >= shape[d]) throw outOfShape(indices);
            offset += indices[d] * strides[d];
        }
        return data_[offset];
    }
    // Element by row-major linear index.
    T flat(std::int64_t linear) const {
        if (linear < 0 || linear >= count_) {
            throw ModelOutputError(name_.model(), name_.output(),
                                   name_.model() + ": element " + std::to_string(linear) + " of output \"" +
                                       name_.output() + "\" is past its " + std::to_string(count_) + " elements");
        }
        if (dense_) return data_[linear];
        const Shape& shape = *shape_;
        const Shape& strides = *strides_;
        std::int64_t offset = 0;
        for (std::size_t d = shape.size(); d-- > 0;) {
            offset += (linear % shape[d]) * strides[d];
            linear /= shape[d];
        }
        return data_[offset];
    }
    // Every element in row-major order.
    std::vector<T> dense() const {
        std::vector<T> out(static_cast<std::size_t>(count_));
        copyRange(0, count_, out.data());
        return out;
    }
    // The elements as one span when they lie densely in row-major order.
    std::span<const T> contiguous() const {
        if (!dense_) {
            throw ModelOutputError(name_.model(), name_.output(),
                                   name_.model() + ": output \"" + name_.output() + "\" is not dense");
        }
        return {data_, static_cast<std::size_t>(count_)};
    }
    bool isDense() const { return dense_; }
    // The memory the values lie in and their strides in it (in elements): the output's own memory
    // when its element type is T, so a strided output is read in place; the dense copy otherwise.
    std::span<const T> storage() const { return {data_, static_cast<std::size_t>(storageCount_)}; }
    const Shape& strides() const { return *strides_; }
    // Elements [first, first + n) of the row-major order; the range must lie inside.
    std::vector<T> range(std::int64_t first, std::int64_t n) const {
        std::vector<T> out(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
        copyRange(first, n, out.data());
        return out;
    }
    // The same range written densely to `to` (n elements), a run of adjacent elements at a time.
    void copyRange(std::int64_t first, std::int64_t n, T* to) const {
        if (first < 0 || n < 0 || first > count_ || n > count_ - first) {
            throw ModelOutputError(name_.model(), name_.output(),
                                   name_.model() + ": elements " + std::to_string(first) + "+" + std::to_string(n) +
                                       " of output \"" + name_.output() + "\" are past its " +
                                       std::to_string(count_) + " elements");
        }
        if (n == 0) return;
        if (dense_) {
            std::memcpy(to, data_ + first, static_cast<std::size_t>(n) * sizeof(T));
            return;
        }
        detail::copyRowMajor(data_, sizeof(T), *shape_, *strides_, first, n, to);
    }
    // n elements along dimension `axis` from index `start` (the other indices fixed there), written
    // to to[0], to[toStride], ...: one frame or one column, bounds checked once, then a strided pass.
    void copyLine(std::initializer_list<std::int64_t> start, std::size_t axis, std::int64_t n, T* to,
                  std::int64_t toStride = 1) const {
        copyLine(std::span<const std::int64_t>(start.begin(), start.size()), axis, n, to, toStride);
    }
    void copyLine(std::span<const std::int64_t> start, std::size_t axis, std::int64_t n, T* to,
                  std::int64_t toStride = 1) const {
        const Shape& shape = *shape_;
        const Shape& strides = *strides_;
        if (start.size() != shape.size() || axis >= shape.size()) throw outOfShape(start);
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < shape.size(); ++d) {
            if (start[d] < 0 || start[d] >= shape[d]) throw outOfShape(start);
            offset += start[d] * strides[d];
        }
        if (n < 0 || n > shape[axis] - start[axis]) {
            throw ModelOutputError(name_.model(), name_.output(),
                                   name_.model() + ": " + std::to_string(n) + " elements along dimension " +
                                       std::to_string(axis) + " of output \"" + name_.output() + "\" of shape " +
                                       shapeText(shape) + " do not fit from index " +
                                       std::to_string(start[axis]));
        }
        const T* from = data_ + offset;
        const std::int64_t step = strides[axis];
        if (step == 1 && toStride == 1) {
            std::memcpy(to, from, static_cast<std::size_t>(n) * sizeof(T));
            return;
        }
        for (std::int64_t i = 0; i < n; ++i) to[i * toStride] = from[i * step];
    }

private:
    friend class ModelOutput;
    ModelOutputError outOfShape(std::span<const std::int64_t> indices) const {
        std::string text = "[";
        for (std::size_t i = 0; i < indices.size(); ++i) text += (i ? ", " : "") + std::to_string(indices[i]);
        return ModelOutputError(name_.model(), name_.output(),
                                name_.model() + ": index " + text + "] is outside output \"" + name_.output() +
                                    "\" of shape " + shapeText(*shape_));
    }

    OutputName name_;
    // Shape and strides live in the array (kept alive below) or in the converted copy.
    const Shape* shape_ = &detail::noShape();
    const Shape* strides_ = &detail::noShape();
    std::int64_t count_ = 0;
    std::int64_t storageCount_ = 0;
    bool dense_ = true;
    const T* data_ = nullptr;
    std::shared_ptr<const detail::ConvertedValues<T>> converted_;
    MLMultiArrayPtr array_;  // keeps borrowed memory alive
};

// One output of one prediction, with the names its refusals carry.
class ModelOutput {
public:
    // The named output of a prediction; a missing output or one that is not a multi-array is refused.
    ModelOutput(const MLFeatureProvider& outputs, std::string model, std::string output);
    ModelOutput(MLMultiArrayPtr array, std::string model, std::string output);
    // An output a helper was handed by reference: borrowed, so the caller keeps the array alive for
    // as long as this and the values read from it live.
    ModelOutput(const MLMultiArray& array, std::string model, std::string output);
    // The same under names made once: nothing is allocated, for the reads of a per-step path.
    ModelOutput(const MLFeatureProvider& outputs, const OutputName& name);
    ModelOutput(MLMultiArrayPtr array, const OutputName& name);
    ModelOutput(const MLMultiArray& array, const OutputName& name);

    const MLMultiArray& array() const { return *array_; }
    const MLMultiArrayPtr& arrayPtr() const { return array_; }
    const Shape& shape() const { return array_->shape(); }
    std::size_t rank() const { return array_->shape().size(); }
    MLMultiArrayDataType dataType() const { return array_->dataType(); }
    const std::string& model() const { return name_.model(); }
    const std::string& output() const { return name_.output(); }
    const OutputName& name() const { return name_; }

    // Refuses unless the shape satisfies `rules` (one per dimension, the rank is their number).
    const ModelOutput& require(std::initializer_list<DimRule> rules) const;
    const ModelOutput& require(std::span<const DimRule> rules) const;
    // Refuses unless the output holds at least `n` elements in all.
    const ModelOutput& requireCount(std::int64_t n) const;
    // A state or cache that goes back into the model in place of `previous`: of its shape and of its
    // kind (integers or floats) and, when floats, every value finite (one that is no number would
    // poison every later step). Checked where it lies, in its own element type: nothing is copied.
    const ModelOutput& requireLike(const MLMultiArray& previous) const;

    // The values as T: float or double (any float element type converted; int32 refused),
    // std::int32_t / std::int64_t (int32 elements only), or std::uint16_t: the bits of float16
    // elements as they are, never converted (float16 elements only). With rules the shape is
    // checked first. Where the elements already are T the output is read in place, dense or
    // strided, and the finiteness check is one vectorized pass over its storage: nothing is copied
    // or allocated. Another element type is converted into a dense copy first.
    template <typename T>
    OutputValues<T> values(std::initializer_list<DimRule> rules, Finite finite = Finite::notChecked) const {
        require(rules);
        return values<T>(finite);
    }
    template <typename T>
    OutputValues<T> values(Finite finite = Finite::notChecked) const;

    // Values that go on to checkedIndex / checkedCount (lengths, ids, durations): any element type,
    // as double, so a float export and an integer export of the same value both read.
    OutputValues<double> numbers(std::initializer_list<DimRule> rules) const {
        require(rules);
        return numbers();
    }
    OutputValues<double> numbers() const;
    // One element by row-major index as a number, whatever its element type, read where it lies
    // (the one value of a token id, a duration, a length). An index outside the output is refused.
    double number(std::int64_t linear = 0) const;
    // Every element as float in row-major order, whatever the numeric element type.
    std::vector<float> numberFloats() const;

    // Every element as float in row-major order, checked finite when asked. At least `minCount`.
    std::vector<float> floats(std::int64_t minCount = 1, Finite finite = Finite::notChecked) const;
    // Every element as int64 (int32 elements only).
    std::vector<std::int64_t> integers(std::int64_t minCount = 1) const;

    // A model value used as an index in [0, bound) or a count in [0, max]: finite, whole and in range, or
    // refused naming what it was.
    std::int64_t checkedIndex(double value, std::int64_t bound, std::string_view what) const;
    std::int64_t checkedCount(double value, std::int64_t max, std::string_view what) const;

    ModelOutputError refusal(const std::string& needed) const;

private:
    template <typename T>
    OutputValues<T> read(Finite finite, bool anyElementType) const;

    void requireStorage() const;

    MLMultiArrayPtr array_;
    OutputName name_;
};

// The same checks for model values outside any one output (metadata, values handed back in a
// scalar). `what` names the value in the refusal.
std::int64_t checkedIndex(double value, std::int64_t bound, std::string_view what);
std::int64_t checkedCount(double value, std::int64_t max, std::string_view what);

// A metadata field that a read depends on, checked against the model at load: the output's
// dimension `dim` must exist and, when fixed, equal `expected`, or the refusal names the field.
void requireOutputDimension(const MLModelDescription& description, std::string_view model, const std::string& output,
                            std::size_t dim, std::int64_t expected, std::string_view field);

// The same for an input the code fills to a size the field gives.
void requireInputDimension(const MLModelDescription& description, std::string_view model, const std::string& input,
                           std::size_t dim, std::int64_t expected, std::string_view field);

// An input the code fills whole to `fed` (sizes fixed by the engine's geometry, named by `what`):
// the input must be declared with as many dimensions, each fixed one the size fed. Checked at load
// so that a model of another geometry is refused naming it, not at every call.
void requireInputShape(const MLModelDescription& description, std::string_view model, const std::string& input,
                       const Shape& fed, std::string_view what);

// An output whose values are read through a float backing: an integer output would be truncated
// into it without a word, so it is refused at load.
void requireFloatingOutput(const MLModelDescription& description, std::string_view model, const std::string& output);

// A floating output read as half floats, every value checked finite (a prefill cache: hundreds of
// megabytes, too much to copy or widen first). float16 is read as its bits in place, float32 in
// place, float64 converted once; an integer output is refused.
class HalfValues {
public:
    explicit HalfValues(const ModelOutput& output);
    std::int64_t count() const { return halves_ ? halves_->count() : floats_.count(); }
    // Elements [first, first + n) of the row-major order as half bits; the range must lie inside.
    void copyHalves(std::int64_t first, std::int64_t n, std::uint16_t* to) const;
    float value(std::int64_t linear) const;

private:
    OutputName name_;
    std::optional<OutputValues<std::uint16_t>> halves_;
    OutputValues<float> floats_;
};

extern template OutputValues<float> ModelOutput::values<float>(Finite) const;
extern template OutputValues<double> ModelOutput::values<double>(Finite) const;
extern template OutputValues<std::int32_t> ModelOutput::values<std::int32_t>(Finite) const;
extern template OutputValues<std::int64_t> ModelOutput::values<std::int64_t>(Finite) const;
extern template OutputValues<std::uint16_t> ModelOutput::values<std::uint16_t>(Finite) const;

}  // namespace platform::coreml
