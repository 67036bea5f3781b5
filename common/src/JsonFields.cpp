#include "tavro/JsonFields.hpp"

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tavro {

using json = nlohmann::json;

namespace {

std::string numberText(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

std::string rangeText(IntRange r) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (r.min == lo && r.max == hi) return "a 64-bit integer";
    if (r.max == hi) return "at least " + std::to_string(r.min);
    if (r.min == lo) return "at most " + std::to_string(r.max);
    return std::to_string(r.min) + " to " + std::to_string(r.max);
}

std::string rangeText(NumberRange r) {
    const bool noLo = r.min <= -std::numeric_limits<double>::max();
    const bool noHi = r.max >= std::numeric_limits<double>::max();
    if (noLo && noHi) return "a finite number";
    if (noHi) return "a number of at least " + numberText(r.min);
    if (noLo) return "a number of at most " + numberText(r.max);
    return "a number from " + numberText(r.min) + " to " + numberText(r.max);
}

const char* typeName(const json& v) {
    if (v.is_number_integer()) return "an integer";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "a boolean";
    if (v.is_array()) return "an array";
    if (v.is_object()) return "an object";
    return "null";
}

}  // namespace

std::string jsonFieldMessage(std::string_view file, std::string_view field, std::string_view why) {
    std::string out(file);
    out += ": ";
    if (!field.empty()) {
        out += "\"";
        out += field;
        out += "\": ";
    }
    out += why;
    return out;
}

JsonDocument::JsonDocument(std::string name, std::unique_ptr<json> root)
    : name_(std::move(name)), root_(std::move(root)) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        if (root_) freeJson(*root_);
        name_ = std::move(other.name_);
        root_ = std::move(other.root_);
    }
    return *this;
}
JsonDocument::~JsonDocument() {
    if (root_) freeJson(*root_);
}

JsonDocument JsonDocument::read(const std::filesystem::path& path, const InputKind& kind) {
    const std::string name = path.filename().string();
    std::string text;
    try {
        text = readInputFile(path, kind);
    } catch (const InputFileError& e) {
        throw JsonFileError(JsonFileError::Reason::unreadable, name, {}, e.what());
    } catch (const std::bad_alloc&) {
        throw JsonFileError(JsonFileError::Reason::unreadable, name, {},
                            jsonFieldMessage(name, {}, "not enough memory to read it"));
    }
    return parse(text, name);
}

JsonDocument JsonDocument::parse(std::string_view text, std::string name) {
    std::size_t blank = 0;
    while (blank < text.size() &&
           (text[blank] == ' ' || text[blank] == '\t' || text[blank] == '\n' || text[blank] == '\r'))
        ++blank;
    if (blank == text.size()) {
        throw JsonFileError(JsonFileError::Reason::empty, name, {}, jsonFieldMessage(name, {}, "the file is empty"));
    }
    auto root = std::make_unique<json>();
    *root = parseJsonText(text, name);
    return JsonDocument(std::move(name), std::move(root));
}

JsonFields JsonDocument::fields() const { return JsonFields(*root_, name_); }

JsonFields::JsonFields(const json& object, std::string file, std::string at)
    : object_(&object), file_(std::move(file)), at_(std::move(at)) {
    if (!object.is_object()) {
        throw JsonFileError(JsonFileError::Reason::field, file_, at_,
                            jsonFieldMessage(file_, at_, std::string("expected an object, got ") + typeName(object)));
    }
}

std::string JsonFields::path(std::string_view key) const {
    if (at_.empty()) return std::string(key);
    return at_ + "." + std::string(key);
}

JsonFileError JsonFields::error(std::string_view key, std::string_view why) const {
    const std::string field = key.empty() ? at_ : path(key);
    return JsonFileError(JsonFileError::Reason::field, file_, field, jsonFieldMessage(file_, field, why));
}

void JsonFields::fail(std::string_view key, std::string_view why) const { throw error(key, why); }

const json* JsonFields::find(std::string_view key) const {
    const auto it = object_->find(key);
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

bool JsonFields::has(std::string_view key) const { return find(key) != nullptr; }

std::int64_t jsonInteger(const json& v, std::string_view file, const std::string& field, IntRange range) {
    const auto refuse = [&](const std::string& why) {
        return JsonFileError(JsonFileError::Reason::field, std::string(file), field,
                             jsonFieldMessage(file, field, why));
    };
    const auto outOfRange = [&] { return refuse("expected " + rangeText(range) + ", got " + jsonValueText(v)); };
    std::int64_t out = 0;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw outOfRange();
        out = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        out = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) throw refuse("expected a whole number, got " + jsonValueText(v));
        // 2^63 itself is out of range; every whole double below it converts exactly.
        if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) throw outOfRange();
        out = static_cast<std::int64_t>(d);
    } else {
        throw refuse("expected an integer, got " + jsonValueText(v));
    }
    if (out < range.min || out > range.max) throw outOfRange();
    return out;
}

double jsonNumber(const json& v, std::string_view file, const std::string& field, NumberRange range) {
    if (!v.is_number()) {
        throw JsonFileError(JsonFileError::Reason::field, std::string(file), field,
                            jsonFieldMessage(file, field, "expected a number, got " + jsonValueText(v)));
    }
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < range.min || d > range.max) {
        throw JsonFileError(
            JsonFileError::Reason::field, std::string(file), field,
            jsonFieldMessage(file, field, "expected " + rangeText(range) + ", got " + jsonValueText(v)));
    }
    return d;
}

std::string jsonString(const json& v, std::string_view file, const std::string& field) {
    if (!v.is_string()) {
        throw JsonFileError(JsonFileError::Reason::field, std::string(file), field,
                            jsonFieldMessage(file, field, "expected a string, got " + jsonValueText(v)));
    }
    return v.get<std::string>();
}

std::int64_t JsonFields::integerValue(const json& v, const std::string& field, IntRange range) const {
    return jsonInteger(v, file_, field, range);
}

double JsonFields::numberValue(const json& v, const std::string& field, NumberRange range) const {
    return jsonNumber(v, file_, field, range);
}

std::string JsonFields::stringValue(const json& v, const std::string& field) const {
    return jsonString(v, file_, field);
}

std::optional<std::int64_t> JsonFields::integer(std::string_view key, IntRange range) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return integerValue(*v, path(key), range);
}

std::int64_t JsonFields::integerOr(std::string_view key, std::int64_t fallback, IntRange range) const {
    return integer(key, range).value_or(fallback);
}

std::int64_t JsonFields::requireInteger(std::string_view key, IntRange range) const {
    if (auto v = integer(key, range)) return *v;
    fail(key, "key not found");
}

std::optional<double> JsonFields::number(std::string_view key, NumberRange range) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return numberValue(*v, path(key), range);
}

double JsonFields::numberOr(std::string_view key, double fallback, NumberRange range) const {
    return number(key, range).value_or(fallback);
}

double JsonFields::requireNumber(std::string_view key, NumberRange range) const {
    if (auto v = number(key, range)) return *v;
    fail(key, "key not found");
}

std::optional<bool> JsonFields::boolean(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) fail(key, "expected true or false, got " + jsonValueText(*v));
    return v->get<bool>();
}

bool JsonFields::booleanOr(std::string_view key, bool fallback) const { return boolean(key).value_or(fallback); }

std::optional<std::string> JsonFields::string(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    return stringValue(*v, path(key));
}

std::string JsonFields::stringOr(std::string_view key, std::string fallback) const {
    if (auto v = string(key)) return *v;
    return fallback;
}

std::string JsonFields::requireString(std::string_view key) const {
    if (auto v = string(key)) return *v;
    fail(key, "key not found");
}

const json* JsonFields::array(std::string_view key) const {
    const json* v = find(key);
    if (!v) return nullptr;
    if (!v->is_array()) fail(key, "expected an array, got " + jsonValueText(*v));
    return v;
}

const json& JsonFields::requireArray(std::string_view key) const {
    if (const json* v = array(key)) return *v;
    fail(key, "key not found");
}

namespace {

template <typename T, typename Read>
std::optional<std::vector<T>> readArray(const JsonFields& fields, std::string_view key, std::size_t maxCount,
                                        Read read) {
    const json* v = fields.array(key);
    if (!v) return std::nullopt;
    if (v->size() > maxCount) {
        fields.fail(key,
                    "expected at most " + std::to_string(maxCount) + " elements, got " + std::to_string(v->size()));
    }
    std::vector<T> out;
    out.reserve(v->size());
    const std::string at = fields.path(key);
    for (std::size_t i = 0; i < v->size(); ++i) out.push_back(read((*v)[i], at + "[" + std::to_string(i) + "]"));
    return out;
}

}  // namespace

std::optional<std::vector<std::int64_t>> JsonFields::integers(std::string_view key, IntRange range,
                                                              std::size_t maxCount) const {
    return readArray<std::int64_t>(*this, key, maxCount,
                                   [&](const json& e, const std::string& f) { return integerValue(e, f, range); });
}

std::optional<std::vector<double>> JsonFields::numbers(std::string_view key, NumberRange range,
                                                       std::size_t maxCount) const {
    return readArray<double>(*this, key, maxCount,
                             [&](const json& e, const std::string& f) { return numberValue(e, f, range); });
}

std::optional<std::vector<std::string>> JsonFields::strings(std::string_view key, std::size_t maxCount) const {
    return readArray<std::string>(*this, key, maxCount,
                                  [&](const json& e, const std::string& f) { return stringValue(e, f); });
}

std::optional<JsonFields> JsonFields::object(std::string_view key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_object()) fail(key, "expected an object, got " + jsonValueText(*v));
    return JsonFields(*v, file_, path(key));
}

JsonFields JsonFields::requireObject(std::string_view key) const {
    if (auto v = object(key)) return *v;
    fail(key, "key not found");
}

}  // namespace tavro
