// The parse of outside JSON: the library's own parser drives an event handler of ours that builds
// the value with an explicit stack of open containers, so that nesting past the ceiling stops the
// parse before anything deeper is built, and a key already in its object stops it too.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"

namespace tavro {

using json = nlohmann::json;

namespace {

class BoundedBuilder {
public:
    explicit BoundedBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(json(v)); }
    bool string(json::string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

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
    std::vector<json*> open_;
    json* member_ = nullptr;
};

}  // namespace

json parseJsonText(std::string_view text, std::string_view name, std::size_t maxDepth) {
    BoundedBuilder builder(maxDepth);
    if (json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
    const std::string file(name);
    if (builder.repeatedKey_) {
        throw JsonFileError(JsonFileError::Reason::field, file, *builder.repeatedKey_,
                            jsonFieldMessage(file, *builder.repeatedKey_, "the key is given twice"));
    }
    if (builder.tooDeep) {
        throw JsonFileError(JsonFileError::Reason::notJson, file, {},
                            jsonFieldMessage(file, {}, "arrays and objects nested more than " +
                                                           std::to_string(maxDepth) + " deep"));
    }
    throw JsonFileError(JsonFileError::Reason::notJson, file, {},
                        jsonFieldMessage(file, {}, "not valid JSON: " + builder.syntax_.value_or("cut short")));
}

std::optional<json> tryParseJsonText(std::string_view text, std::size_t maxDepth) {
    BoundedBuilder builder(maxDepth);
    if (json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root);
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
