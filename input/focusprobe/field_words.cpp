#include "field_words.hpp"

#include "ax_helpers.hpp"
#include "cursor_context.hpp"
#include "json_out.hpp"
#include "probe_env.hpp"
#include "settings.hpp"
#include "target.hpp"
#include "text_units.hpp"

#include <nlohmann/json.hpp>

#include <vector>

#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace focusprobe {

namespace ax = platform::accessibility;

FieldRead readFocusedField(const ProbeEnv& env, pid_t pid, bool unlockChromium) {
    FieldRead read;
    if (!ax::isProcessTrusted()) {
        read.reason = "not-trusted";
        return read;
    }
    if (unlockChromium) enableChromiumAccessibility(env, pid);
    auto element = focusedTextElement(pid);
    if (!element) {
        read.reason = "no-focused-element";
        return read;
    }
    read.ok = true;
    read.role = getStringAttr(*element, "AXRole");
    if (isSecureTextField(*element)) {
        env.debug("read-field: secure text field, value not read");
        return read;
    }
    read.value = getStringAttr(*element, "AXValue").value_or("");
    if (auto range = selectedRange(*element)) {
        read.caretLocation = range->location;
        read.selectionLength = range->length;
    }
    return read;
}

void emitFieldReadJSON(const ProbeEnv& env, const FieldRead& read) {
    emitJson(env, {{"ok", read.ok},
                   {"value", read.value},
                   {"role", orNull(read.role)},
                   {"caretLocation", orNull(read.caretLocation)},
                   {"selectionLength", orNull(read.selectionLength)},
                   {"reason", orNull(read.reason)}});
}

AXUIElement contentRoot(const AXUIElement& element) {
    struct Search {
        static std::optional<AXUIElement> run(const AXUIElement& e, int depth) {
            if (depth > SCREEN_WORDS_WEB_AREA_MAX_DEPTH) return std::nullopt;
            if (getStringAttr(e, "AXRole") == std::optional<std::string>("AXWebArea")) return e;
            for (const auto& child : getElementArrayAttr(e, "AXChildren"))
                if (auto hit = run(child, depth + 1)) return hit;
            return std::nullopt;
        }
    };
    return Search::run(element, 0).value_or(element);
}

bool collectScreenText(const ProbeEnv& env, const AXUIElement& element, int depth, ScreenText& walk) {
    if (depth > SCREEN_WORDS_MAX_DEPTH) return true;
    if (walk.visited >= SCREEN_WORDS_MAX_VISITS) return false;
    if (walk.outChars >= SCREEN_WORDS_MAX_CHARS) return false;
    if (walk.visited % 64 == 0 && env.now() > walk.deadline) return false;
    ++walk.visited;
    const std::string role = getStringAttr(element, "AXRole").value_or("");
    if (contains(SCREEN_WORDS_SKIP_ROLES, role)) return true;
    if (role == "AXTextField" && isSecureTextField(element)) return true;  // never read a secret
    if (contains(SCREEN_WORDS_CONTENT_ROLES, role)) {
        for (auto attr : SCREEN_WORDS_TEXT_ATTRS) {
            auto value = getStringAttr(element, std::string(attr));
            if (!value) continue;
            // Repaired as every text of the walk is, read through ICU.
            std::string piece = tavro::utf8::repaired(tavro::trimmedWhiteSpace(*value));
            if (piece.empty()) continue;
            std::int64_t chars = text::graphemeCount(piece);
            if (chars > SCREEN_WORDS_MAX_NODE_CHARS) {
                piece = text::graphemePrefix(piece, SCREEN_WORDS_MAX_NODE_CHARS);
                chars = SCREEN_WORDS_MAX_NODE_CHARS;
            }
            if (!walk.seen.insert(text::lowercased(piece)).second) continue;
            if (walk.outChars + chars > SCREEN_WORDS_MAX_CHARS) {
                const std::int64_t room = SCREEN_WORDS_MAX_CHARS - walk.outChars;
                walk.out += text::graphemePrefix(piece, room);
                walk.outChars += room;
                return false;
            }
            walk.out += piece;
            walk.out += '\n';
            walk.outChars += chars + 1;
        }
    }
    for (const auto& child : getElementArrayAttr(element, "AXChildren"))
        if (!collectScreenText(env, child, depth + 1, walk)) return false;
    return true;
}

ScreenWordsResult screenWords(const ProbeEnv& env, pid_t pid) {
    ScreenWordsResult result;
    const auto start = env.now();
    ScreenText walk;
    walk.deadline = start + std::chrono::duration_cast<ProbeEnv::Clock::duration>(
                                std::chrono::duration<double>(SCREEN_WORDS_DEADLINE_SECONDS));
    enableChromiumAccessibility(env, pid);
    const auto app = AXUIElement::application(pid);

    std::vector<AXUIElement> roots;
    if (auto w = getElementAttr(app, "AXFocusedWindow")) roots.push_back(*w);
    if (auto w = getElementAttr(app, "AXMainWindow")) roots.push_back(*w);
    if (roots.empty()) roots.push_back(app);
    result.title = getStringAttr(roots.front(), "AXTitle").value_or("");

    bool goOn = true;
    for (const auto& root : roots) {
        goOn = collectScreenText(env, contentRoot(root), 0, walk);
        if (!goOn || !walk.out.empty()) break;
    }
    const auto end = env.now();
    result.text = walk.out;
    result.visited = walk.visited;
    result.truncated = !goOn;
    result.timedOut = end > walk.deadline;
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    return result;
}

void emitScreenWordsJSON(const ProbeEnv& env, const ScreenWordsResult& r, bool ok,
                         const std::optional<std::string>& reason) {
    emitJson(env, {{"ok", ok},
                   {"text", r.text},
                   {"title", r.title},
                   {"truncated", r.truncated},
                   {"timedOut", r.timedOut},
                   {"visited", r.visited},
                   {"elapsedMs", r.elapsedMs},
                   {"reason", orNull(reason)}});
}

}  // namespace focusprobe
