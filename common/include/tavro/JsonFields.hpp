#pragma once
// The one reader of the JSON files that describe a model or configure an engine (metadata.json,
// config.json, vocabularies, tokenizers). A field is typed input: present with a value of another
// JSON type, not whole where a count is needed, or outside its range, it is refused with an error
// that names the file, the field and the value, e.g.
//   metadata.json: "chunk_mel_frames": expected an integer, got "16"
// A fallback is used only where the field is absent (or null, which JSON writers emit for "not
// set"); it is never a replacement for a value that is there and wrong.
//
// Every JSON text from outside is parsed by parseJsonText: under a nesting ceiling checked while
// the text is read (a deeper value is never built), and with a key given twice in one object
// refused naming it, where the JSON library would keep the last value silently.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavro/InputFile.hpp"
#include "tavro/JsonFields.hpp"

namespace tavro {

class JsonFileError : public std::runtime_error {
public:
    // `unreadable`: the file could not be read (missing, a folder, a pipe, too large, no memory
    // left to read it): nothing is known about its content. Every other reason is a fault of the
    // content itself; `tooLarge` is JSON whose value would take more memory than any real file of
    // its size needs.
    enum class Reason { unreadable, empty, notJson, field, tooLarge };
    JsonFileError(Reason reason, std::string file, std::string field, const std::string& message)
        : std::runtime_error(message), reason_(reason), file_(std::move(file)), field_(std::move(field)) {}
    Reason reason() const { return reason_; }
    bool contentDamaged() const { return reason_ != Reason::unreadable; }
    const std::string& file() const { return file_; }    // the name errors use ("metadata.json")
    const std::string& field() const { return field_; }  // "encoder.d_model"; empty for the whole file

private:
    Reason reason_;
    std::string file_;
    std::string field_;
};

// Inclusive bounds of a whole-number field.
struct IntRange {
    std::int64_t min = std::numeric_limits<std::int64_t>::min();
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
};
constexpr IntRange intAtLeast(std::int64_t lo) { return {lo, std::numeric_limits<std::int64_t>::max()}; }
constexpr IntRange intBetween(std::int64_t lo, std::int64_t hi) { return {lo, hi}; }

// Inclusive bounds of a number field; always finite.
struct NumberRange {
    double min = -std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::max();
};
constexpr NumberRange numberBetween(double lo, double hi) { return {lo, hi}; }

class JsonFields;

// The most arrays and objects inside each other in a JSON text from outside: far above what any
// model file, configuration or answer holds, and low enough that the library's copies, dumps and
// comparisons, which recurse per level, stay shallow.
inline constexpr std::size_t kMaxJsonDepth = 512;
// The longest JSON text read, and what its value may take in memory: `kJsonMemoryFactor` times the
// text's size and `kJsonMemorySlack` more. Every real model file and table holds well under a tenth
// of the factor (a vocabulary, a merge list of string pairs, a flat array of numbers), so that only a
// text made to fill memory is refused, and the largest text still fits an ordinary desktop.
inline constexpr std::size_t kMaxJsonTextBytes = std::size_t{64} << 20;
inline constexpr std::uint64_t kJsonMemoryFactor = 24;
inline constexpr std::uint64_t kJsonMemorySlack = std::uint64_t{64} << 20;

// The one value of `text`, white space around it allowed (anything else after it, a NUL byte
// included, is refused). A text that is not JSON, nests deeper than `maxDepth`, gives a key twice
// in one object or is too large is a JsonFileError naming `name` (a repeated key also as its
// field); so is running out of memory while building it. Parses and
// builds without recursing per level; a caller that may hold a large value frees it with freeJson.
nlohmann::json parseJsonText(std::string_view text, std::string_view name, std::size_t maxDepth = kMaxJsonDepth);
// The same for a reader that passes over text it cannot take (a line of another program's
// output): nullopt for every refusal.
std::optional<nlohmann::json> tryParseJsonText(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// Frees what `value` holds, innermost first, without recursing or allocating (the JSON library's
// own destructor gathers a container's items into a new array as long), leaving it null. What lies
// deeper than kMaxJsonDepth (only a caller that asked for deeper values holds it) is left to the
// library's destructor, which does not recurse either.
void freeJson(nlohmann::json& value) noexcept;

// A parsed JSON file and the name its refusals use. Its value is freed with freeJson.
class JsonDocument {
public:
    // Reads `path` with readInputFile (a regular file, within the kind's ceiling) and parses it. An
    // empty file or text that is not JSON is refused naming the file.
    static JsonDocument read(const std::filesystem::path& path, const InputKind& kind);
    // The same for text already in memory; `name` is what the refusals call it.
    static JsonDocument parse(std::string_view text, std::string name);

    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    const std::string& name() const { return name_; }
    const nlohmann::json& root() const { return *root_; }
    // The top level as an object of fields; anything else is refused.
    JsonFields fields() const;

private:
    JsonDocument(std::string name, std::unique_ptr<nlohmann::json> root);
    std::string name_;
    std::unique_ptr<nlohmann::json> root_;
};

// The fields of one JSON object of a file. A view: the document it comes from must outlive it.
class JsonFields {
public:
    // `object` must be a JSON object (refused otherwise); `at` is its dotted path in the file.
    JsonFields(const nlohmann::json& object, std::string file, std::string at = {});

    const std::string& file() const { return file_; }
    const nlohmann::json& raw() const { return *object_; }
    // "encoder.d_model" for key "d_model" of object "encoder".
    std::string path(std::string_view key) const;

    // Present with a value other than null.
    bool has(std::string_view key) const;
    // The raw value, or null when absent; for structures the typed readers do not cover.
    const nlohmann::json* find(std::string_view key) const;

    std::optional<std::int64_t> integer(std::string_view key, IntRange range = {}) const;
    std::int64_t integerOr(std::string_view key, std::int64_t fallback, IntRange range = {}) const;
    std::int64_t requireInteger(std::string_view key, IntRange range = {}) const;

    std::optional<double> number(std::string_view key, NumberRange range = {}) const;
    double numberOr(std::string_view key, double fallback, NumberRange range = {}) const;
    double requireNumber(std::string_view key, NumberRange range = {}) const;

    std::optional<bool> boolean(std::string_view key) const;
    bool booleanOr(std::string_view key, bool fallback) const;

    std::optional<std::string> string(std::string_view key) const;
    std::string stringOr(std::string_view key, std::string fallback) const;
    std::string requireString(std::string_view key) const;

    // Arrays of one element type, each element checked like a field; at most `maxCount` elements.
    std::optional<std::vector<std::int64_t>> integers(std::string_view key, IntRange range = {},
                                                      std::size_t maxCount = kMaxArray) const;
    std::optional<std::vector<double>> numbers(std::string_view key, NumberRange range = {},
                                               std::size_t maxCount = kMaxArray) const;
    std::optional<std::vector<std::string>> strings(std::string_view key, std::size_t maxCount = kMaxArray) const;

    std::optional<JsonFields> object(std::string_view key) const;
    JsonFields requireObject(std::string_view key) const;
    // An array value (of anything), for callers that walk its elements with the element readers.
    const nlohmann::json* array(std::string_view key) const;
    const nlohmann::json& requireArray(std::string_view key) const;

    // One value checked as a field named `field` (an array element: "vocab[3]", an object's member).
    std::int64_t integerValue(const nlohmann::json& value, const std::string& field, IntRange range = {}) const;
    double numberValue(const nlohmann::json& value, const std::string& field, NumberRange range = {}) const;
    std::string stringValue(const nlohmann::json& value, const std::string& field) const;

    // A refusal of `key` (its path in the file) for a reason the caller found.
    [[noreturn]] void fail(std::string_view key, std::string_view why) const;
    JsonFileError error(std::string_view key, std::string_view why) const;

    static constexpr std::size_t kMaxArray = std::size_t{1} << 24;

private:
    const nlohmann::json* object_;
    std::string file_;
    std::string at_;
};

// One value of `file` checked as the field `field` names, for values outside any object (the
// elements of a top-level array, the members of a table walked by the caller).
std::int64_t jsonInteger(const nlohmann::json& value, std::string_view file, const std::string& field,
                         IntRange range = {});
double jsonNumber(const nlohmann::json& value, std::string_view file, const std::string& field, NumberRange range = {});
std::string jsonString(const nlohmann::json& value, std::string_view file, const std::string& field);

// A field's value as the refusals show it: compact JSON, cut short past a few dozen characters.
// Writes only that much, whatever the size or depth of the value.
std::string jsonValueText(const nlohmann::json& value);
// "metadata.json: \"chunk_mel_frames\": " + why, the form every field refusal takes.
std::string jsonFieldMessage(std::string_view file, std::string_view field, std::string_view why);

}  // namespace tavro
