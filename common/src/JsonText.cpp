// The parse of outside JSON. A first pass over the text, without building anything, reckons what
// the value will take in memory and how many elements each large array holds; a text whose value
// would take more than a fixed multiple of its size is refused before anything is built. Then the
// library's own parser drives an event handler of ours that builds the value with an explicit
// stack of open containers (large arrays reserved at their exact size, so no array is ever held
// twice while it grows), so that nesting past the ceiling stops the parse before anything deeper
// is built, and a key already in its object stops it too.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"

namespace tavro {

using json = nlohmann::json;

namespace {

// What the library's values cost: a value slot, a string's own block, an array's and an object's
// block, an object member's tree node with its key. A string longer than the short-string buffer
// has a block of its own. Allocator overhead is counted with each block.
struct Cost {
    static constexpr std::uint64_t slot = sizeof(json);
    static constexpr std::uint64_t block = 16;
    static constexpr std::uint64_t stringObject = sizeof(std::string) + block;
    static constexpr std::uint64_t arrayObject = sizeof(json::array_t) + block;
    static constexpr std::uint64_t objectObject = sizeof(json::object_t) + block;
    static constexpr std::uint64_t memberNode = 32 + sizeof(std::string) + sizeof(json) + block;
    static constexpr std::size_t shortString = 15;
    // Arrays with at least this many elements are reserved whole; smaller ones are trimmed when closed.
    static constexpr std::uint64_t reservedArray = 64;
    static std::uint64_t heapText(std::uint64_t length) { return length > shortString ? length + 1 + block : 0; }
};

struct Shape {
    std::uint64_t bytes = Cost::slot;  // the root's slot
    std::optional<std::size_t> nulAt;
    // (index of the container in the order the text opens them, element count), by index.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> largeArrays;
};

// One pass, no recursion, no allocation beyond one entry per large array and one per open
// container (at most `maxDepth` + 1: deeper text is left to the parser, which refuses it). The text
// need not be valid JSON: a wrong guess only sizes a reservation, and the parse refuses the text.
Shape measure(std::string_view text, std::size_t maxDepth) {
    struct Open {
        bool object;
        bool expectKey;
        bool nonEmpty;
        std::uint64_t commas;
        std::uint64_t index;
    };
    Shape shape;
    std::vector<Open> open;
    std::uint64_t opened = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char* q = p + 1;
            while (q < end && *q != '"') {
                if (*q == '\\' && q + 1 < end && q[1] != '\0') ++q;
                if (*q == '\0') {
                    shape.nulAt = static_cast<std::size_t>(q - text.data());
                    return shape;
                }
                ++q;
            }
            const std::uint64_t length = static_cast<std::uint64_t>(std::min(q, end) - p) - 1;
            if (!open.empty() && open.back().object && open.back().expectKey) {
                shape.bytes += Cost::heapText(length);
                open.back().expectKey = false;
            } else {
                shape.bytes += Cost::stringObject + Cost::heapText(length);
            }
            if (!open.empty()) open.back().nonEmpty = true;
            p = q + 1;
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                if (!open.empty()) open.back().nonEmpty = true;
                if (open.size() > maxDepth) return shape;
                open.push_back({c == '{', c == '{', false, 0, opened++});
                break;
            case ']':
            case '}':
                if (!open.empty()) {
                    const Open& o = open.back();
                    const std::uint64_t count = o.nonEmpty ? o.commas + 1 : 0;
                    if (o.object) {
                        shape.bytes += Cost::objectObject + count * Cost::memberNode;
                    } else {
                        shape.bytes += Cost::arrayObject + count * Cost::slot;
                        if (count >= Cost::reservedArray) shape.largeArrays.emplace_back(o.index, count);
                    }
                    open.pop_back();
                }
                break;
            case ',':
                if (!open.empty()) {
                    ++open.back().commas;
                    open.back().expectKey = open.back().object;
                }
                break;
            case '\0':
                shape.nulAt = static_cast<std::size_t>(p - text.data());
                return shape;
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ':':
                break;
            default:
                if (!open.empty()) open.back().nonEmpty = true;
                break;
        }
        ++p;
    }
    std::sort(shape.largeArrays.begin(), shape.largeArrays.end());
    return shape;
}

class BoundedBuilder {
public:
    BoundedBuilder(std::size_t maxDepth, const Shape& shape) : maxDepth_(maxDepth), shape_(shape) {}
    BoundedBuilder(const BoundedBuilder&) = delete;
    BoundedBuilder& operator=(const BoundedBuilder&) = delete;
    // A value left half built by a refusal is freed as a whole one is.
    ~BoundedBuilder() { freeJson(root); }

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        ++opened_;
        return open(json::object());
    }
    bool start_array(std::size_t) {
        const std::uint64_t index = opened_++;
        if (!open(json::array())) return false;
        const auto& large = shape_.largeArrays;
        const auto at = std::lower_bound(large.begin(), large.end(), std::pair<std::uint64_t, std::uint64_t>{index, 0});
        if (at != large.end() && at->first == index) open_.back()->get_ref<json::array_t&>().reserve(at->second);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() {
        auto& items = open_.back()->get_ref<json::array_t&>();
        if (items.size() < Cost::reservedArray) items.shrink_to_fit();
        return close();
    }

    bool key(json::string_t& k) {
        auto& members = open_.back()->get_ref<json::object_t&>();
        const auto [at, added] = members.emplace(k, nullptr);
        if (!added) {
            repeatedKey_ = pathOfInnermost(k);
            return false;
        }
        member_ = &at->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        syntax_ = e.what();
        return false;
    }

    json root;
    bool tooDeep = false;
    std::optional<std::string> syntax_;
    std::optional<std::string> repeatedKey_;

private:
    // Where a value goes: the top level, the end of the innermost array, or the member whose key
    // came last. Returns the placed value.
    json* place(json&& v) {
        if (open_.empty()) {
            root = std::move(v);
            return &root;
        }
        json* top = open_.back();
        if (top->is_array()) {
            auto& items = top->get_ref<json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool put(json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(json&& container) {
        if (open_.size() >= maxDepth_) {
            tooDeep = true;
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    // "a.b[2].key": the members and items that lead to the innermost open object, found only now
    // that a fault needs them, then the key itself.
    std::string pathOfInnermost(const std::string& key) const {
        std::string path;
        for (std::size_t i = 1; i < open_.size(); ++i) {
            const json& parent = *open_[i - 1];
            if (parent.is_array()) {
                path += "[" + std::to_string(parent.size() - 1) + "]";
                continue;
            }
            for (const auto& [name, value] : parent.get_ref<const json::object_t&>()) {
                if (&value != open_[i]) continue;
                if (!path.empty()) path += ".";
                path += name;
                break;
            }
        }
        if (!path.empty()) path += ".";
        return path + key;
    }

    std::size_t maxDepth_;
    const Shape& shape_;
    std::uint64_t opened_ = 0;
    std::vector<json*> open_;
    json* member_ = nullptr;
};

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

JsonFileError refusal(JsonFileError::Reason reason, std::string_view name, const std::string& why) {
    const std::string file(name);
    return JsonFileError(reason, file, {}, jsonFieldMessage(file, {}, why));
}

// The value of `text`, or the refusal that says why there is none.
std::variant<json, JsonFileError> build(std::string_view text, std::string_view name, std::size_t maxDepth) {
    if (text.size() > kMaxJsonTextBytes)
        return refusal(JsonFileError::Reason::tooLarge, name,
                       "larger than " + mebibytes(kMaxJsonTextBytes) + " of JSON");
    try {
        const Shape shape = measure(text, maxDepth);
        if (shape.nulAt) {
            return refusal(JsonFileError::Reason::notJson, name,
                           "not valid JSON: a NUL byte at offset " + std::to_string(*shape.nulAt));
        }
        const std::uint64_t allowed = kJsonMemoryFactor * text.size() + kJsonMemorySlack;
        if (shape.bytes > allowed) {
            return refusal(JsonFileError::Reason::tooLarge, name,
                           "its value would take " + mebibytes(shape.bytes) + " in memory, more than " +
                               std::to_string(kJsonMemoryFactor) + " times its size");
        }
        BoundedBuilder builder(maxDepth, shape);
        if (json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
        if (builder.repeatedKey_) {
            const std::string file(name);
            return JsonFileError(JsonFileError::Reason::field, file, *builder.repeatedKey_,
                                 jsonFieldMessage(file, *builder.repeatedKey_, "the key is given twice"));
        }
        if (builder.tooDeep) {
            return refusal(JsonFileError::Reason::notJson, name,
                           "arrays and objects nested more than " + std::to_string(maxDepth) + " deep");
        }
        return refusal(JsonFileError::Reason::notJson, name,
                       "not valid JSON: " + builder.syntax_.value_or("cut short"));
    } catch (const std::bad_alloc&) {
        // The half-built value is already freed, without allocating, by the builder's destructor.
        return refusal(JsonFileError::Reason::unreadable, name,
                       "not enough memory to read its " + std::to_string(text.size()) + " bytes");
    }
}

}  // namespace

void freeJson(json& value) noexcept {
    // Innermost first, from the back: every container is empty when it is destroyed, so the
    // library's destructor, which gathers a container's items into a new array of their count,
    // never allocates. The stack holds one entry per level of what the reader builds.
    std::array<json*, kMaxJsonDepth + 1> stack;
    std::size_t depth = 0;
    stack[depth++] = &value;
    const auto nonEmpty = [](const json& v) { return v.is_structured() && !v.empty(); };
    while (depth > 0) {
        json* top = stack[depth - 1];
        json* next = nullptr;
        if (top->is_array()) {
            auto& items = top->get_ref<json::array_t&>();
            while (!items.empty() && !(nonEmpty(items.back()) && depth < stack.size())) items.pop_back();
            if (!items.empty()) next = &items.back();
        } else if (top->is_object()) {
            auto& members = top->get_ref<json::object_t&>();
            while (!members.empty() && !(nonEmpty(std::prev(members.end())->second) && depth < stack.size()))
                members.erase(std::prev(members.end()));
            if (!members.empty()) next = &std::prev(members.end())->second;
        }
        if (next) {
            stack[depth++] = next;
        } else {
            --depth;
        }
    }
    value = nullptr;
}

json parseJsonText(std::string_view text, std::string_view name, std::size_t maxDepth) {
    auto built = build(text, name, maxDepth);
    if (auto* value = std::get_if<json>(&built)) return std::move(*value);
    throw std::get<JsonFileError>(std::move(built));
}

std::optional<json> tryParseJsonText(std::string_view text, std::size_t maxDepth) {
    auto built = build(text, {}, maxDepth);
    if (auto* value = std::get_if<json>(&built)) return std::move(*value);
    return std::nullopt;
}

std::string jsonValueText(const json& value) {
    constexpr std::size_t kMax = 48;
    std::string out;
    // A string's text only as far as the message shows it; a cut sequence is replaced, not kept.
    const auto quoted = [&](const std::string& s) {
        out += json(s.size() > kMax ? s.substr(0, kMax + 1) : s).dump(-1, ' ', false, json::error_handler_t::replace);
    };
    struct Open {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::vector<Open> open;
    const auto emit = [&](const json& v) {
        if (v.is_string()) {
            quoted(v.get_ref<const std::string&>());
        } else if (v.is_array() || v.is_object()) {
            out += v.is_array() ? '[' : '{';
            open.push_back({&v, v.cbegin(), true});
        } else {
            out += v.dump(-1, ' ', false, json::error_handler_t::replace);
        }
    };
    emit(value);
    while (!open.empty() && out.size() <= kMax) {
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            out += top.container->is_array() ? ']' : '}';
            open.pop_back();
            continue;
        }
        if (!top.first) out += ',';
        top.first = false;
        const auto item = top.next++;
        if (top.container->is_object()) {
            quoted(item.key());
            out += ':';
        }
        emit(*item);  // may grow `open`: `top` is not used after this
    }
    if (out.size() > kMax) out = out.substr(0, kMax) + "...";
    return out;
}

}  // namespace tavro
