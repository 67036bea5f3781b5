// Direct typing: the text goes out as tagged Unicode key events.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "appkit/Workspace.hpp"
#include "injected_event_tag.hpp"
#include "macos_writer.hpp"
#include "quartz/Event.hpp"
#include "quartz/EventTap.hpp"
#include "tavro/Utf8.hpp"
#include "unicode_poster.hpp"

namespace keysmith {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kMaxUnits = 20;
constexpr std::size_t kMaxControlRun = 19;
constexpr std::size_t kSingleChunkBytes = 150;

bool isControl(char32_t c) { return c == U'\t' || c == U'\n' || c == U'\r'; }

// A character that would act as a key (Escape, Backspace, Ctrl-C) or start a terminal sequence.
bool isUntypeable(char32_t c) {
    return (c < 0x20 && !isControl(c)) || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

ArrivalRecord& arrivalRecord() {
    static ArrivalRecord record;
    return record;
}

std::atomic<quartz::EventTap*> ARRIVAL_PORT{nullptr};

void arrival_tap_callback(quartz::CGEventType type, const quartz::Event& event) {
    if (type == quartz::CGEventType::tapDisabledByTimeout || type == quartz::CGEventType::tapDisabledByUserInput) {
        if (auto* tap = ARRIVAL_PORT.load()) tap->enable(true);
        return;
    }
    if (type != quartz::CGEventType::keyDown) return;
    const std::int64_t data = event.getIntegerValueField(quartz::CGEventField::eventSourceUserData);
    if (!input::carriesInjectedTag(data)) return;
    auto& rec = arrivalRecord();
    {
        std::lock_guard lock(rec.mutex);
        rec.highest = std::max<std::int64_t>(rec.highest, input::injectedSequence(data));
    }
    rec.arrived.notify_all();
}

void ArrivalTracker::start(pid_t pid, std::promise<bool> ready) {
    std::thread([pid, ready = std::move(ready)]() mutable {
        auto tap = quartz::EventTap::createForPid(pid, quartz::CGEventTapPlacement::headInsertEventTap,
                                                  quartz::CGEventTapOptions::listenOnly, quartz::kCGEventMaskKeyDown,
                                                  arrival_tap_callback);
        if (!tap) {
            ready.set_value(false);
            return;
        }
        ARRIVAL_PORT.store(tap.get());
        tap->enable(true);
        ready.set_value(true);
        tap->run();
        ARRIVAL_PORT.store(nullptr);
    }).detach();
}

UnicodePoster::UnicodePoster(std::shared_ptr<quartz::EventSource> source, Tracking tracking, ArrivalRecord& record)
    : source_(std::move(source)), tracking_(tracking), record_(record) {}

std::variant<bool, std::string> UnicodePoster::post(const std::u16string& string) {
    if (string.empty()) return false;
    sequence_ = (sequence_ + 1) & static_cast<std::uint32_t>(input::kInjectedSequenceMask);
    const std::int64_t userData = input::injectedUserData(sequence_);

    auto down = quartz::Event::createKeyboardEvent(source_, 0, true);
    if (!down) return std::string("Failed to create keyboard event");
    down->keyboardSetUnicodeString(string);
    down->setFlags(0);
    down->setIntegerValueField(quartz::CGEventField::eventSourceUserData, userData);
    quartz::post(quartz::CGEventTapLocation::hidEventTap, *down);

    if (tracking_ != Tracking::off) {
        std::unique_lock lock(record_.mutex);
        if (record_.highest > 0) {
            tracking_ = Tracking::confirmed;
            unconfirmed_ = false;
        }
        if (!unconfirmed_) {
            const auto deadline = Clock::now() + (tracking_ == Tracking::confirmed ? 5000ms : 250ms);
            const bool arrived = record_.arrived.wait_until(lock, deadline, [&] {
                return record_.highest >= static_cast<std::int64_t>(sequence_);
            });
            if (arrived) {
                tracking_ = Tracking::confirmed;
            } else if (tracking_ == Tracking::armed) {
                unconfirmed_ = true;
            }
        }
    }

    auto up = quartz::Event::createKeyboardEvent(source_, 0, false);
    if (!up) return std::string("Failed to create keyboard event");
    up->setFlags(0);
    up->setIntegerValueField(quartz::CGEventField::eventSourceUserData, userData);
    quartz::post(quartz::CGEventTapLocation::hidEventTap, *up);
    std::this_thread::sleep_for(1ms);
    return true;
}

std::vector<std::u16string> build_event_strings(const std::u32string& text, std::size_t unitLimit) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::u16string s;
        if (isControl(text[i])) {
            s.push_back(u'\u200B');
            for (std::size_t taken = 0; i < n && isControl(text[i]) && taken < kMaxControlRun; ++taken, ++i)
                tavro::utf8::append(s, text[i]);
            out.push_back(std::move(s));
            continue;
        }
        std::size_t width = 0, units = 0;
        while (i < n && (unitLimit == 0 || units < unitLimit)) {
            std::size_t end = i + 1;
            while (end < n && isControl(text[end])) ++end;
            const std::size_t unitWidth = tavro::utf8::utf16Length(text[i]) + (end - i - 1);
            if (width + unitWidth <= kMaxUnits) {
                for (std::size_t k = i; k < end; ++k) tavro::utf8::append(s, text[k]);
                width += unitWidth;
                ++units;
                i = end;
                continue;
            }
            if (units == 0) {  // a unit too wide for one event: as many of its characters as fit
                while (i < end && width + tavro::utf8::utf16Length(text[i]) <= kMaxUnits) {
                    width += tavro::utf8::utf16Length(text[i]);
                    tavro::utf8::append(s, text[i++]);
                }
            }
            break;
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::string typeable_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // Bytes that are not UTF-8 read as U+FFFD here and are kept as they are.
        if (!isUntypeable(tavro::utf8::decodeAt(text, i))) out.append(text, start, i - start);
    }
    return out;
}

std::vector<std::string> split_chunks(const std::string& text) {
    if (text.size() <= kSingleChunkBytes) return {text};
    auto isWs = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::string> chunks;
    const std::size_t length = text.size();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < length) {
        const char byte = text[i];
        std::size_t end = 0;
        if ((byte == '.' || byte == '!' || byte == '?') && i + 1 < length && (text[i + 1] == ' ' || text[i + 1] == '\n'))
            end = i + 2;
        else if (byte == '\n' || byte == '\r')
            end = i + 1;
        else if (byte == ' ' && i - start >= kSingleChunkBytes)
            end = i + 1;
        if (end == 0) {
            ++i;
            continue;
        }
        while (end < length && isWs(text[end])) ++end;
        chunks.push_back(text.substr(start, end - start));
        start = i = end;
    }
    if (start < length) chunks.push_back(text.substr(start));
    return chunks;
}

Outcome type_text_macos_direct(const std::string& given, std::uint64_t charDelayMs) {
    const auto started = Clock::now();
    const std::string text = typeable_text(given);
    auto source = quartz::EventSource::create(quartz::CGEventSourceStateID::combinedSessionState);
    if (!source) return std::string("Failed to create event source");

    UnicodePoster::Tracking tracking = UnicodePoster::Tracking::off;
    if (auto app = appkit::Workspace::frontmostApplication(); app && app->processIdentifier >= 1) {
        std::promise<bool> ready;
        auto reported = ready.get_future();
        ArrivalTracker::start(app->processIdentifier, std::move(ready));
        if (reported.wait_for(200ms) == std::future_status::ready && reported.get())
            tracking = UnicodePoster::Tracking::armed;
    }
    UnicodePoster poster(source, tracking, arrivalRecord());

    std::size_t posted = 0;
    auto postAll = [&](const std::vector<std::u16string>& strings, std::chrono::milliseconds after) -> Outcome {
        for (const auto& s : strings) {
            auto r = poster.post(s);
            if (auto* err = std::get_if<std::string>(&r)) return *err;
            if (std::get<bool>(r)) ++posted;
            if (after.count() > 0) std::this_thread::sleep_for(after);
        }
        return std::nullopt;
    };
    if (charDelayMs == 0) {
        const auto chunks = split_chunks(text);
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            if (auto err = postAll(build_event_strings(decodeUtf8(chunks[c]), 0), 0ms)) return err;
            if (c + 1 < chunks.size()) std::this_thread::sleep_for(3ms);
        }
    } else {
        // Kept within what a clock duration can hold (centuries).
        const auto charDelay = std::chrono::milliseconds(std::min<std::uint64_t>(charDelayMs, std::uint64_t{1} << 40));
        if (auto err = postAll(build_event_strings(decodeUtf8(text), 1), charDelay))
            return err;
    }

    const auto settle = std::max<Clock::duration>(20ms * posted, 300ms) - (Clock::now() - started);
    if (settle > Clock::duration::zero()) std::this_thread::sleep_for(settle);
    return std::nullopt;
}

}  // namespace keysmith
