#include "coreml/ModelOutput.hpp"

#include <cmath>
#include <cstring>

#include "coreml/Float16.hpp"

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

namespace {

std::string describeArray(const MLMultiArray& a) {
    return shapeText(a.shape()) + " " + std::string(dataTypeName(a.dataType()));
}

MLMultiArrayPtr outputArray(const MLFeatureProvider& outputs, const std::string& model, const std::string& output) {
    auto value = outputs.featureValue(output);
    if (!value) throw ModelOutputError(model, output, model + ": output \"" + output + "\" is missing");
    auto array = value->multiArrayValue();
    if (!array) throw ModelOutputError(model, output, model + ": output \"" + output + "\" is not a multi-array");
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

double elementAt(const MLMultiArray& a, std::int64_t offset) {
    const void* p = a.dataPointer();
    switch (a.dataType()) {
        case MLMultiArrayDataType::float16: return halfToFloat(static_cast<const std::uint16_t*>(p)[offset]);
        case MLMultiArrayDataType::float32: return static_cast<const float*>(p)[offset];
        case MLMultiArrayDataType::float64: return static_cast<const double*>(p)[offset];
        case MLMultiArrayDataType::int32: return static_cast<const std::int32_t*>(p)[offset];
    }
    return 0;
}

}  // namespace

ModelOutput::ModelOutput(const MLFeatureProvider& outputs, std::string model, std::string output)
    : array_(outputArray(outputs, model, output)), model_(std::move(model)), output_(std::move(output)) {}

ModelOutput::ModelOutput(MLMultiArrayPtr array, std::string model, std::string output)
    : array_(std::move(array)), model_(std::move(model)), output_(std::move(output)) {
    if (!array_) throw ModelOutputError(model_, output_, model_ + ": output \"" + output_ + "\" is missing");
}

ModelOutput::ModelOutput(const MLMultiArray& array, std::string model, std::string output)
    : array_(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&array)), model_(std::move(model)), output_(std::move(output)) {}

ModelOutputError ModelOutput::refusal(const std::string& needed) const {
    return ModelOutputError(model_, output_,
                            model_ + ": output \"" + output_ + "\" has " + describeArray(*array_) + ", needed " + needed);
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

template <typename T>
OutputValues<T> ModelOutput::values(Finite finite) const {
    return read<T>(finite, false);
}

OutputValues<double> ModelOutput::numbers() const { return read<double>(Finite::notChecked, true); }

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
    // The array checks its shape against its strides when built; its memory must be there too.
    if (a.count() > 0 && (a.dataPointer() == nullptr || a.storageElementCount() < a.count())) {
        throw refusal("storage for " + std::to_string(a.count()) + " elements");
    }
    OutputValues<T> v;
    v.model_ = model_;
    v.output_ = output_;
    v.shape_ = a.shape();
    v.count_ = a.count();
    v.array_ = array_;
    if (a.dataType() == nativeType<T>() && !std::is_same_v<T, std::int64_t>) {
        v.data_ = static_cast<const T*>(a.dataPointer());
        v.strides_ = a.strides();
        v.dense_ = a.isContiguous();
        v.storageCount_ = a.storageElementCount();
    } else {
        auto converted = std::make_shared<std::vector<T>>(static_cast<std::size_t>(a.count()));
        const bool contiguous = a.isContiguous();
        for (std::int64_t i = 0; i < a.count(); ++i) {
            (*converted)[static_cast<std::size_t>(i)] =
                static_cast<T>(elementAt(a, contiguous ? i : a.storageOffset(i)));
        }
        v.data_ = converted->data();
        v.converted_ = std::move(converted);
        v.strides_ = MLMultiArray::denseStrides(v.shape_);
        v.dense_ = true;
        v.storageCount_ = v.count_;
    }
    if constexpr (isHalfBits<T>) {
        if (finite == Finite::required) {
            for (std::int64_t i = 0; i < v.count_; ++i) {
                if ((v.flat(i) & 0x7C00u) == 0x7C00u) {  // all exponent bits: infinity or no number
                    throw ModelOutputError(model_, output_,
                                           model_ + ": output \"" + output_ + "\" holds a value that is not finite (at element " +
                                               std::to_string(i) + ")");
                }
            }
        }
    }
    if constexpr (isFloating<T>) {
        if (finite == Finite::required) {
            for (std::int64_t i = 0; i < v.count_; ++i) {
                if (!std::isfinite(v.flat(i))) {
                    throw ModelOutputError(model_, output_,
                                           model_ + ": output \"" + output_ + "\" holds a value that is not finite (" +
                                               std::to_string(v.flat(i)) + " at element " + std::to_string(i) + ")");
                }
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
        throw ModelOutputError(model_, output_,
                               model_ + ": " + std::string(what) + " from output \"" + output_ + "\": " + problem);
    }
    return static_cast<std::int64_t>(value);
}

std::int64_t ModelOutput::checkedCount(double value, std::int64_t max, std::string_view what) const {
    auto problem = indexProblem(value, 0, max, true);
    if (!problem.empty()) {
        throw ModelOutputError(model_, output_,
                               model_ + ": " + std::string(what) + " from output \"" + output_ + "\": " + problem);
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

HalfValues::HalfValues(const ModelOutput& output) : model_(output.model()), output_(output.output()) {
    // Attention over a value that is no number poisons every later step.
    if (output.dataType() == MLMultiArrayDataType::float16)
        halves_ = output.values<std::uint16_t>(Finite::required);
    else
        floats_ = output.values<float>(Finite::required);
}

void HalfValues::copyHalves(std::int64_t first, std::int64_t n, std::uint16_t* to) const {
    const std::int64_t total = count();
    if (first < 0 || n < 0 || first > total || n > total - first) {
        throw ModelOutputError(model_, output_,
                               model_ + ": elements " + std::to_string(first) + "+" + std::to_string(n) +
                                   " of output \"" + output_ + "\" are past its " + std::to_string(total) +
                                   " elements");
    }
    if (halves_) {
        if (halves_->isDense()) {
            std::memcpy(to, halves_->contiguous().data() + first, static_cast<std::size_t>(n) * sizeof(std::uint16_t));
        } else {
            for (std::int64_t i = 0; i < n; ++i) to[i] = halves_->flat(first + i);
        }
        return;
    }
    if (floats_.isDense()) {
        const float* from = floats_.contiguous().data() + first;
        for (std::int64_t i = 0; i < n; ++i) to[i] = floatToHalf(from[i]);
    } else {
        for (std::int64_t i = 0; i < n; ++i) to[i] = floatToHalf(floats_.flat(first + i));
    }
}

float HalfValues::value(std::int64_t linear) const {
    return halves_ ? halfToFloat(halves_->flat(linear)) : floats_.flat(linear);
}

}  // namespace platform::coreml
