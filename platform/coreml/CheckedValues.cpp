#include "coreml/CheckedValues.hpp"

#include <cmath>
#include <limits>
#include <sstream>

#include "tavro/VectorDirection.hpp"

namespace platform::coreml {

namespace {

std::string valueText(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "infinity" : "-infinity";
    std::ostringstream out;
    out << v;
    return out.str();
}

[[noreturn]] void refuse(std::string_view model, std::string_view output, std::string_view what, std::int64_t element,
                         const std::string& problem) {
    const std::string m(model);
    const std::string o(output);
    throw ModelOutputError(m, o,
                           m + ": " + std::string(what) + " from output \"" + o + "\" at element " +
                               std::to_string(element) + ": " + problem);
}

std::string rangeText(double lo, double hi) { return "outside [" + valueText(lo) + ", " + valueText(hi) + "]"; }

}  // namespace

IntegerValues::IntegerValues(const ModelOutput& output, std::int64_t min, std::int64_t max, std::string_view what) {
    if (output.dataType() == MLMultiArrayDataType::int32) {
        ints_ = output.values<std::int32_t>();
        const auto& v = *ints_;
        const auto check = [&](std::int64_t i, std::int64_t x) {
            if (x < min || x > max) {
                refuse(output.model(), output.output(), what, i,
                       std::to_string(x) + " is " + rangeText(static_cast<double>(min), static_cast<double>(max)));
            }
        };
        if (v.isDense()) {
            // One pass the compiler vectorizes; the element is looked for only when one is out.
            const auto span = v.contiguous();
            bool inside = true;
            for (const std::int32_t x : span) inside &= (x >= min) & (x <= max);
            if (!inside)
                for (std::size_t i = 0; i < span.size(); ++i) check(static_cast<std::int64_t>(i), span[i]);
        } else {
            for (std::int64_t i = 0; i < v.count(); ++i) check(i, v.flat(i));
        }
        return;
    }
    numbers_ = output.numbers();
    for (std::int64_t i = 0; i < numbers_.count(); ++i) {
        const double x = numbers_.flat(i);
        if (!std::isfinite(x)) refuse(output.model(), output.output(), what, i, valueText(x) + " is not finite");
        if (x != std::floor(x)) refuse(output.model(), output.output(), what, i, valueText(x) + " is not a whole number");
        if (x < static_cast<double>(min) || x > static_cast<double>(max)) {
            refuse(output.model(), output.output(), what, i,
                   valueText(x) + " is " + rangeText(static_cast<double>(min), static_cast<double>(max)));
        }
    }
}

std::int64_t integerWithin(const ModelOutput& output, std::int64_t min, std::int64_t max, std::string_view what) {
    output.requireCount(1);
    return IntegerValues(output, min, max, what).flat(0);
}

void requireWithin(std::span<const float> values, float lo, float hi, std::string_view model, std::string_view output,
                   std::string_view what) {
    // NaN fails both comparisons, so it counts as outside.
    bool inside = true;
    for (const float x : values) inside &= (x >= lo) & (x <= hi);
    if (inside) return;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float x = values[i];
        if (!(x >= lo && x <= hi)) {
            refuse(model, output, what, static_cast<std::int64_t>(i),
                   valueText(x) + (std::isfinite(x) ? " is " + rangeText(lo, hi) : " is not finite"));
        }
    }
}

OutputValues<float> floatsWithin(const ModelOutput& output, float lo, float hi, std::string_view what) {
    auto v = output.values<float>();
    if (v.isDense()) {
        requireWithin(v.contiguous(), lo, hi, output.model(), output.output(), what);
    } else {
        for (std::int64_t i = 0; i < v.count(); ++i) {
            const float x = v.flat(i);
            if (!(x >= lo && x <= hi)) {
                refuse(output.model(), output.output(), what, i,
                       valueText(x) + (std::isfinite(x) ? " is " + rangeText(lo, hi) : " is not finite"));
            }
        }
    }
    return v;
}

OutputValues<float> audioWithin(const ModelOutput& output) {
    return floatsWithin(output, -kAudioBound, kAudioBound, "audio sample");
}

void requireAudio(std::span<const float> samples, std::string_view model, std::string_view output) {
    requireWithin(samples, -kAudioBound, kAudioBound, model, output, "audio sample");
}

void requireDirections(std::span<const float> rows, std::int64_t width, std::string_view model, std::string_view output) {
    if (width <= 0) return;
    const auto n = static_cast<std::int64_t>(rows.size()) / width;
    for (std::int64_t r = 0; r < n; ++r) {
        const auto row = rows.subspan(static_cast<std::size_t>(r * width), static_cast<std::size_t>(width));
        if (tavro::hasDirection(row)) continue;
        refuse(model, output, "embedding", r * width, "row " + std::to_string(r) + " has " + tavro::embeddingFaultText(row));
    }
}

void requireDirections(const ModelOutput& output) {
    const auto v = output.values<float>(Finite::required);
    if (v.rank() == 0 || v.count() == 0) return;
    const std::int64_t width = v.dim(v.rank() - 1);
    if (v.isDense()) {
        requireDirections(v.contiguous(), width, output.model(), output.output());
    } else {
        const auto dense = v.dense();
        requireDirections(dense, width, output.model(), output.output());
    }
}

namespace {

void requireOutput(const MLModelDescription& description, std::string_view model, std::string_view name) {
    const std::string key(name);
    const auto it = description.outputDescriptionsByName.find(key);
    if (it == description.outputDescriptionsByName.end()) {
        const std::string m(model);
        throw ModelOutputError(m, key, m + ": output \"" + key + "\" is missing");
    }
}

}  // namespace

void requireOutputs(const MLModelDescription& description, std::string_view model,
                    std::initializer_list<std::string_view> outputs) {
    for (const auto name : outputs) requireOutput(description, model, name);
}

void requireOutputs(const MLModelDescription& description, std::string_view model, std::span<const std::string> outputs) {
    for (const auto& name : outputs) requireOutput(description, model, name);
}

void requireOutputOneOf(const MLModelDescription& description, std::string_view model,
                        std::initializer_list<std::string_view> names) {
    std::string listed;
    for (const auto name : names) {
        if (description.outputDescriptionsByName.contains(std::string(name))) return;
        listed += (listed.empty() ? "\"" : " or \"") + std::string(name) + "\"";
    }
    const std::string m(model);
    throw ModelOutputError(m, names.size() ? std::string(*names.begin()) : std::string(),
                           m + ": output " + listed + " is missing");
}

}  // namespace platform::coreml
