#include "coreml/ModelOutput.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "accelerate/WideVectors.hpp"
#include "coreml/ArrayRuns.hpp"
#include "coreml/Float16.hpp"
#include "tavro/FiniteBits.hpp"

namespace platform::coreml {

std::string shapeRuleText(std::span<const DimRule> rules) {
    constexpr auto unbounded = std::numeric_limits<std::int64_t>::max();
    std::string s = "[";
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i) s += ", ";
        const auto& r = rules[i];
        if (r.min == r.max) s += std::to_string(r.min);
        else if (r.max == unbounded) s += ">=" + std::to_string(r.min);
        else s += std::to_string(r.min) + ".." + std::to_string(r.max);
    }
    return s + "]";
}

namespace detail {

const Shape& noShape() {
    static const Shape none;
    return none;
}

namespace {

template <typename E>
void copyRuns(const E* data, const Shape& shape, const Shape& strides, std::int64_t first, std::int64_t n, E* to) {
    const RunLayout layout = runLayout(shape, strides);
    std::int64_t skip = first % layout.length;  // into the first run
    forEachRun(
        shape, strides,
        [&](std::int64_t offset, std::int64_t length, std::int64_t step) {
            const std::int64_t take = std::min(length - skip, n);
            const E* from = data + offset + skip * step;
            if (step == 1) {
                std::memcpy(to, from, static_cast<std::size_t>(take) * sizeof(E));
            } else {
                for (std::int64_t k = 0; k < take; ++k) to[k] = from[k * step];
            }
            to += take;
            n -= take;
            skip = 0;
            return n > 0;
        },
        first / layout.length);
}

}  // namespace

void copyRowMajor(const void* data, std::size_t size, const Shape& shape, const Shape& strides, std::int64_t first,
                  std::int64_t n, void* to) {
    if (n <= 0) return;
    switch (size) {
        case 2:
            copyRuns(static_cast<const std::uint16_t*>(data), shape, strides, first, n, static_cast<std::uint16_t*>(to));
            break;
        case 4:
            copyRuns(static_cast<const std::uint32_t*>(data), shape, strides, first, n, static_cast<std::uint32_t*>(to));
            break;
        default:
            copyRuns(static_cast<const std::uint64_t*>(data), shape, strides, first, n, static_cast<std::uint64_t*>(to));
            break;
    }
}

}  // namespace detail

OutputName::OutputName(std::string model, std::string output)
    : names_(std::make_shared<const detail::OutputNames>(detail::OutputNames{std::move(model), std::move(output)})) {}

const std::string& OutputName::model() const {
    static const std::string none;
    return names_ ? names_->model : none;
}

const std::string& OutputName::output() const {
    static const std::string none;
    return names_ ? names_->output : none;
}

namespace {

std::string describeArray(const MLMultiArray& a) {
    return shapeText(a.shape()) + " " + std::string(dataTypeName(a.dataType()));
}

MLMultiArrayPtr outputArray(const MLFeatureProvider& outputs, const OutputName& name) {
    auto value = outputs.featureValue(name.output());
    if (!value) {
        throw ModelOutputError(name.model(), name.output(), name.model() + ": output \"" + name.output() + "\" is missing");
    }
    auto array = value->multiArrayValue();
    if (!array) {
        throw ModelOutputError(name.model(), name.output(),
                               name.model() + ": output \"" + name.output() + "\" is not a multi-array");
    }
    return array;
}

template <typename T>
constexpr bool isFloating = std::is_same_v<T, float> || std::is_same_v<T, double>;

template <typename T>
constexpr bool isHalfBits = std::is_same_v<T, std::uint16_t>;

template <typename T>
constexpr MLMultiArrayDataType nativeType() {
    if constexpr (std::is_same_v<T, float>) return MLMultiArrayDataType::float32;
    else if constexpr (std::is_same_v<T, double>) return MLMultiArrayDataType::float64;
    else if constexpr (isHalfBits<T>) return MLMultiArrayDataType::float16;
    else return MLMultiArrayDataType::int32;
}

template <typename T>
constexpr const char* wantedTypeText() {
    if constexpr (isFloating<T>) return "a float element type";
    else if constexpr (isHalfBits<T>) return "float16 elements";
    else return "an integer element type";
}

using tavro::ExponentBits;
using tavro::notFinite;

constexpr std::int64_t kBlock = 256;
// The rest after the whole blocks, in blocks of one or two vectors: a per-step state of 640 values
// would otherwise leave a fifth of itself to the one-at-a-time loop.
constexpr std::int64_t kShortBlock = 16;

// Whole blocks of `Block` values, judged a block at a time: the number of leading blocks that are
// all finite. The inner loop has a fixed length, so the compiler vectorizes it whole with no scalar
// rest to guard.
template <std::int64_t Block, typename E>
[[gnu::always_inline]] inline std::int64_t finiteBlocksOf(const E* p, std::int64_t blocks) {
    using X = ExponentBits<E>;
    using Bits = typename X::Bits;
    for (std::int64_t b = 0; b < blocks; ++b) {
        Bits any = 0;
        for (std::int64_t k = 0; k < Block; ++k)
            any |= static_cast<Bits>((std::bit_cast<Bits>(p[b * Block + k]) & X::mask) + X::low);
        if (any & X::top) return b;
    }
    return blocks;
}

// The one pass every finiteness check of a dense run makes.
TAVRO_WIDE_VECTORS std::int64_t finiteBlocks(const float* p, std::int64_t blocks) {
    return finiteBlocksOf<kBlock>(p, blocks);
}
TAVRO_WIDE_VECTORS std::int64_t finiteBlocks(const double* p, std::int64_t blocks) {
    return finiteBlocksOf<kBlock>(p, blocks);
}
TAVRO_WIDE_VECTORS std::int64_t finiteBlocks(const std::uint16_t* p, std::int64_t blocks) {
    return finiteBlocksOf<kBlock>(p, blocks);
}
TAVRO_WIDE_VECTORS std::int64_t finiteShortBlocks(const float* p, std::int64_t blocks) {
    return finiteBlocksOf<kShortBlock>(p, blocks);
}
TAVRO_WIDE_VECTORS std::int64_t finiteShortBlocks(const double* p, std::int64_t blocks) {
    return finiteBlocksOf<kShortBlock>(p, blocks);
}
TAVRO_WIDE_VECTORS std::int64_t finiteShortBlocks(const std::uint16_t* p, std::int64_t blocks) {
    return finiteBlocksOf<kShortBlock>(p, blocks);
}

// Index of the first value that is not finite in run p[0], p[step], ... of n values, or -1.
template <typename E>
std::int64_t firstNotFiniteInRun(const E* p, std::int64_t n, std::int64_t step) {
    std::int64_t i = 0;
    if (step == 1) {
        // A block with a bad value, and the last few values, are searched one at a time.
        const std::int64_t whole = n / kBlock * kBlock;
        i = finiteBlocks(p, n / kBlock) * kBlock;
        if (i == whole) i += finiteShortBlocks(p + i, (n - i) / kShortBlock) * kShortBlock;
        for (; i < n; ++i) {
            if (notFinite(p[i])) return i;
        }
        return -1;
    }
    for (; i < n; ++i) {
        if (notFinite(p[i * step])) return i;
    }
    return -1;
}

// Row-major index of the first value that is not finite, or -1: one pass over the storage, run by
// run, without touching the padding between runs.
template <typename E>
std::int64_t firstNotFinite(const E* data, const Shape& shape, const Shape& strides) {
    std::int64_t found = -1;
    std::int64_t before = 0;  // elements in the runs already passed
    detail::forEachRun(shape, strides, [&](std::int64_t offset, std::int64_t length, std::int64_t step) {
        const std::int64_t at = firstNotFiniteInRun(data + offset, length, step);
        if (at >= 0) {
            found = before + at;
            return false;
        }
        before += length;
        return true;
    });
    return found;
}

// Every element converted to T, densely in row-major order.
template <typename T, typename From>
void convertRuns(const From* data, const MLMultiArray& a, T* out) {
    detail::forEachRun(a.shape(), a.strides(), [&](std::int64_t offset, std::int64_t length, std::int64_t step) {
        const From* p = data + offset;
        for (std::int64_t k = 0; k < length; ++k) {
            if constexpr (std::is_same_v<From, std::uint16_t>) {
                out[k] = static_cast<T>(halfToFloat(p[k * step]));
            } else {
                out[k] = static_cast<T>(p[k * step]);
            }
        }
        out += length;
        return true;
    });
}

template <typename T>
void convertInto(const MLMultiArray& a, T* out) {
    const void* p = a.dataPointer();
    switch (a.dataType()) {
        case MLMultiArrayDataType::float16: convertRuns(static_cast<const std::uint16_t*>(p), a, out); break;
        case MLMultiArrayDataType::float32: convertRuns(static_cast<const float*>(p), a, out); break;
        case MLMultiArrayDataType::float64: convertRuns(static_cast<const double*>(p), a, out); break;
        case MLMultiArrayDataType::int32: convertRuns(static_cast<const std::int32_t*>(p), a, out); break;
    }
}

}  // namespace

ModelOutput::ModelOutput(const MLFeatureProvider& outputs, std::string model, std::string output)
    : ModelOutput(outputs, OutputName(std::move(model), std::move(output))) {}

ModelOutput::ModelOutput(MLMultiArrayPtr array, std::string model, std::string output)
    : ModelOutput(std::move(array), OutputName(std::move(model), std::move(output))) {}

ModelOutput::ModelOutput(const MLMultiArray& array, std::string model, std::string output)
    : ModelOutput(array, OutputName(std::move(model), std::move(output))) {}

ModelOutput::ModelOutput(const MLFeatureProvider& outputs, const OutputName& name)
    : array_(outputArray(outputs, name)), name_(name) {}

ModelOutput::ModelOutput(MLMultiArrayPtr array, const OutputName& name) : array_(std::move(array)), name_(name) {
    if (!array_) {
        throw ModelOutputError(model(), output(), model() + ": output \"" + output() + "\" is missing");
    }
}

ModelOutput::ModelOutput(const MLMultiArray& array, const OutputName& name)
    : array_(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&array)), name_(name) {}

ModelOutputError ModelOutput::refusal(const std::string& needed) const {
    return ModelOutputError(model(), output(),
                            model() + ": output \"" + output() + "\" has " + describeArray(*array_) + ", needed " + needed);
}

const ModelOutput& ModelOutput::require(std::initializer_list<DimRule> rules) const {
    return require(std::span<const DimRule>(rules.begin(), rules.size()));
}

const ModelOutput& ModelOutput::require(std::span<const DimRule> rules) const {
    const auto& shape = array_->shape();
    bool ok = shape.size() == rules.size();
    for (std::size_t d = 0; ok && d < rules.size(); ++d) ok = shape[d] >= rules[d].min && shape[d] <= rules[d].max;
    if (!ok) throw refusal("shape " + shapeRuleText(rules));
    return *this;
}

const ModelOutput& ModelOutput::requireCount(std::int64_t n) const {
    if (array_->count() < n) throw refusal("at least " + std::to_string(n) + " elements");
    return *this;
}

const ModelOutput& ModelOutput::requireLike(const MLMultiArray& previous) const {
    const bool integer = dataType() == MLMultiArrayDataType::int32;
    const bool wasInteger = previous.dataType() == MLMultiArrayDataType::int32;
    if (shape() != previous.shape() || integer != wasInteger) {
        throw refusal(shapeText(previous.shape()) + (wasInteger ? " integers" : " floats") +
                      ", like the one it replaces");
    }
    switch (dataType()) {
        case MLMultiArrayDataType::float16: (void)values<std::uint16_t>(Finite::required); break;
        case MLMultiArrayDataType::float32: (void)values<float>(Finite::required); break;
        case MLMultiArrayDataType::float64: (void)values<double>(Finite::required); break;
        case MLMultiArrayDataType::int32: requireStorage(); break;
    }
    return *this;
}

void ModelOutput::requireStorage() const {
    // The array checks its shape against its strides when built; its memory must be there too.
    const MLMultiArray& a = *array_;
    if (a.count() > 0 && (a.dataPointer() == nullptr || a.storageElementCount() < a.count())) {
        throw refusal("storage for " + std::to_string(a.count()) + " elements");
    }
}

template <typename T>
OutputValues<T> ModelOutput::values(Finite finite) const {
    return read<T>(finite, false);
}

OutputValues<double> ModelOutput::numbers() const { return read<double>(Finite::notChecked, true); }

double ModelOutput::number(std::int64_t linear) const {
    requireStorage();
    const MLMultiArray& a = *array_;
    if (linear < 0 || linear >= a.count()) {
        throw ModelOutputError(model(), output(),
                               model() + ": element " + std::to_string(linear) + " of output \"" + output() +
                                   "\" is past its " + std::to_string(a.count()) + " elements");
    }
    const std::int64_t at = a.isContiguous() ? linear : a.storageOffset(linear);
    const void* p = a.dataPointer();
    switch (a.dataType()) {
        case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(p)[at]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(p)[at];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(p)[at];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(p)[at];
    }
    return 0;
}

std::vector<float> ModelOutput::numberFloats() const { return read<float>(Finite::notChecked, true).dense(); }

template <typename T>
OutputValues<T> ModelOutput::read(Finite finite, bool anyElementType) const {
    const MLMultiArray& a = *array_;
    const bool sourceFloating = a.dataType() != MLMultiArrayDataType::int32;
    if constexpr (isHalfBits<T>) {
        // Half bits are never converted: another element type would be read as something else.
        if (a.dataType() != MLMultiArrayDataType::float16) throw refusal(wantedTypeText<T>());
    } else if (!anyElementType && sourceFloating != isFloating<T>) {
        throw refusal(wantedTypeText<T>());
    }
    requireStorage();
    OutputValues<T> v;
    v.name_ = name_;
    v.shape_ = &a.shape();
    v.count_ = a.count();
    v.array_ = array_;
    if (a.dataType() == nativeType<T>() && !std::is_same_v<T, std::int64_t>) {
        v.data_ = static_cast<const T*>(a.dataPointer());
        v.strides_ = &a.strides();
        v.dense_ = a.isContiguous();
        v.storageCount_ = a.storageElementCount();
    } else {
        auto converted = std::make_shared<detail::ConvertedValues<T>>();
        converted->values.resize(static_cast<std::size_t>(a.count()));
        convertInto(a, converted->values.data());
        converted->strides = MLMultiArray::denseStrides(a.shape());
        v.data_ = converted->values.data();
        v.strides_ = &converted->strides;
        v.dense_ = true;
        v.storageCount_ = v.count_;
        v.converted_ = std::move(converted);
    }
    if constexpr (isFloating<T> || isHalfBits<T>) {
        if (finite == Finite::required) {
            const std::int64_t bad = v.dense_ ? firstNotFiniteInRun(v.data_, v.count_, 1)
                                              : firstNotFinite(v.data_, *v.shape_, *v.strides_);
            if (bad >= 0) {
                std::string what;
                if constexpr (isFloating<T>) what = std::to_string(v.flat(bad)) + " ";
                throw ModelOutputError(model(), output(),
                                       model() + ": output \"" + output() + "\" holds a value that is not finite (" +
                                           what + "at element " + std::to_string(bad) + ")");
            }
        }
    }
    return v;
}

template OutputValues<float> ModelOutput::values<float>(Finite) const;
template OutputValues<double> ModelOutput::values<double>(Finite) const;
template OutputValues<std::int32_t> ModelOutput::values<std::int32_t>(Finite) const;
template OutputValues<std::int64_t> ModelOutput::values<std::int64_t>(Finite) const;
template OutputValues<std::uint16_t> ModelOutput::values<std::uint16_t>(Finite) const;

std::vector<float> ModelOutput::floats(std::int64_t minCount, Finite finite) const {
    requireCount(minCount);
    return values<float>(finite).dense();
}

std::vector<std::int64_t> ModelOutput::integers(std::int64_t minCount) const {
    requireCount(minCount);
    return values<std::int64_t>().dense();
}

namespace {

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "infinity" : "-infinity";
    return std::to_string(value);
}

// Empty when fine, otherwise why not.
std::string indexProblem(double value, std::int64_t lo, std::int64_t hiExclusive, bool inclusiveMax) {
    if (!std::isfinite(value)) return numberText(value) + " is not finite";
    if (value != std::floor(value)) return numberText(value) + " is not a whole number";
    const double hi = static_cast<double>(hiExclusive);
    if (value < static_cast<double>(lo) || (inclusiveMax ? value > hi : value >= hi)) {
        return numberText(value) + " is outside [" + std::to_string(lo) + ", " + std::to_string(hiExclusive) +
               (inclusiveMax ? "]" : ")");
    }
    return {};
}

}  // namespace

std::int64_t checkedIndex(double value, std::int64_t bound, std::string_view what) {
    auto problem = indexProblem(value, 0, bound, false);
    if (!problem.empty()) throw ModelOutputError({}, {}, std::string(what) + ": " + problem);
    return static_cast<std::int64_t>(value);
}

std::int64_t checkedCount(double value, std::int64_t max, std::string_view what) {
    auto problem = indexProblem(value, 0, max, true);
    if (!problem.empty()) throw ModelOutputError({}, {}, std::string(what) + ": " + problem);
    return static_cast<std::int64_t>(value);
}

std::int64_t ModelOutput::checkedIndex(double value, std::int64_t bound, std::string_view what) const {
    auto problem = indexProblem(value, 0, bound, false);
    if (!problem.empty()) {
        throw ModelOutputError(model(), output(),
                               model() + ": " + std::string(what) + " from output \"" + output() + "\": " + problem);
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t ModelOutput::checkedCount(double value, std::int64_t max, std::string_view what) const {
    auto problem = indexProblem(value, 0, max, true);
    if (!problem.empty()) {
        throw ModelOutputError(model(), output(),
                               model() + ": " + std::string(what) + " from output \"" + output() + "\": " + problem);
    }
    return static_cast<std::int64_t>(value);
}

namespace {

// A declared dimension that a metadata field sizes: `kind` is "input" or "output".
void requireDeclaredDimension(const std::map<std::string, MLFeatureDescription>& declared, const char* kind,
                              std::string_view model, const std::string& name, std::size_t dim, std::int64_t expected,
                              std::string_view field) {
    const std::string modelName(model);
    auto it = declared.find(name);
    if (it == declared.end() || !it->second.multiArrayConstraint) {
        throw ModelOutputError(modelName, name, modelName + ": " + kind + " \"" + name + "\" is missing");
    }
    const Shape& shape = it->second.multiArrayConstraint->shape;
    // A dynamic dimension cannot contradict the field here; the read checks it against the field.
    if (dim >= shape.size() || (shape[dim] >= 0 && shape[dim] != expected)) {
        throw ModelOutputError(modelName, name,
                               modelName + ": metadata \"" + std::string(field) + "\" is " + std::to_string(expected) +
                                   " but " + kind + " \"" + name + "\" has shape " + shapeText(shape));
    }
}

}  // namespace

void requireOutputDimension(const MLModelDescription& description, std::string_view model, const std::string& output,
                            std::size_t dim, std::int64_t expected, std::string_view field) {
    requireDeclaredDimension(description.outputDescriptionsByName, "output", model, output, dim, expected, field);
}

void requireInputDimension(const MLModelDescription& description, std::string_view model, const std::string& input,
                           std::size_t dim, std::int64_t expected, std::string_view field) {
    requireDeclaredDimension(description.inputDescriptionsByName, "input", model, input, dim, expected, field);
}

void requireInputShape(const MLModelDescription& description, std::string_view model, const std::string& input,
                       const Shape& fed, std::string_view what) {
    const std::string modelName(model);
    auto it = description.inputDescriptionsByName.find(input);
    if (it == description.inputDescriptionsByName.end() || !it->second.multiArrayConstraint) {
        throw ModelOutputError(modelName, input, modelName + ": input \"" + input + "\" is missing");
    }
    const Shape& shape = it->second.multiArrayConstraint->shape;
    bool same = shape.size() == fed.size();
    for (std::size_t d = 0; same && d < shape.size(); ++d) same = shape[d] < 0 || shape[d] == fed[d];
    if (!same) {
        throw ModelOutputError(modelName, input,
                               modelName + ": input \"" + input + "\" has shape " + shapeText(shape) + " but " +
                                   std::string(what) + " fills it as " + shapeText(fed));
    }
}

void requireFloatingOutput(const MLModelDescription& description, std::string_view model, const std::string& output) {
    const std::string modelName(model);
    auto it = description.outputDescriptionsByName.find(output);
    if (it == description.outputDescriptionsByName.end() || !it->second.multiArrayConstraint) {
        throw ModelOutputError(modelName, output, modelName + ": output \"" + output + "\" is missing");
    }
    const auto type = it->second.multiArrayConstraint->dataType;
    if (type == MLMultiArrayDataType::int32) {
        throw ModelOutputError(modelName, output,
                               modelName + ": output \"" + output + "\" is " + std::string(dataTypeName(type)) +
                                   ", not floating point");
    }
}

HalfValues::HalfValues(const ModelOutput& output) : name_(output.name()) {
    // Attention over a value that is no number poisons every later step.
    if (output.dataType() == MLMultiArrayDataType::float16)
        halves_ = output.values<std::uint16_t>(Finite::required);
    else
        floats_ = output.values<float>(Finite::required);
}

void HalfValues::copyHalves(std::int64_t first, std::int64_t n, std::uint16_t* to) const {
    const std::int64_t total = count();
    if (first < 0 || n < 0 || first > total || n > total - first) {
        throw ModelOutputError(name_.model(), name_.output(),
                               name_.model() + ": elements " + std::to_string(first) + "+" + std::to_string(n) +
                                   " of output \"" + name_.output() + "\" are past its " + std::to_string(total) +
                                   " elements");
    }
    if (halves_) {
        halves_->copyRange(first, n, to);
        return;
    }
    // Narrowed a block at a time from where the floats lie.
    constexpr std::int64_t block = 1024;
    float scratch[block];
    for (std::int64_t done = 0; done < n; done += block) {
        const std::int64_t take = std::min(block, n - done);
        const float* from = scratch;
        if (floats_.isDense()) {
            from = floats_.contiguous().data() + first + done;
        } else {
            floats_.copyRange(first + done, take, scratch);
        }
        for (std::int64_t i = 0; i < take; ++i) to[done + i] = floatToHalf(from[i]);
    }
}

float HalfValues::value(std::int64_t linear) const {
    return halves_ ? halfToFloat(halves_->flat(linear)) : floats_.flat(linear);
}

}  // namespace platform::coreml
