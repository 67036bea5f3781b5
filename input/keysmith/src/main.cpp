// keysmith: inserts text into the focused application, or saves and restores the whole clipboard.
#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <thread>

#include "clipboard_ops.hpp"
#include "macos_writer.hpp"
#include "quartz/Event.hpp"
#include "appkit/Pasteboard.hpp"
#include "tavro/SpoolFile.hpp"
#include "tavro/StdoutWriter.hpp"

namespace {

struct Args {
    std::optional<std::string> text;
    std::uint64_t delay = 0;
    std::uint64_t char_delay = 0;
    std::string method = "clipboard";
    bool no_restore = false;
    bool allow_history = false;
    std::optional<std::string> snapshot;
    std::optional<std::string> restore;
    std::optional<std::string> html;
    bool set_clipboard = false;
};

// The delays are unsigned integers: "-5" or "1.5" is a usage error, not a wrapped or rounded value.
// The value is not repeated: a text to insert given in the wrong place could be it.
const CLI::Validator kUnsignedInteger(
    [](std::string& value) {
        std::uint64_t parsed = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || ec != std::errc() ||
            end != value.data() + value.size())
            return std::string("the value is not a whole number of milliseconds from 0 to 18446744073709551615");
        return std::string();
    },
    "UINT");

// The option a parser's text begins with ("--delay: ..."), when it is one of keysmith's own.
std::optional<std::string> ownOptionOf(const CLI::App& app, const std::string& parserText) {
    const auto colon = parserText.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string name = parserText.substr(0, colon);
    for (const CLI::Option* option : app.get_options())
        if (option->check_name(name) && name.rfind('-', 0) == 0) return name;
    return std::nullopt;
}

// A usage error in words of keysmith's own. The parser's texts quote the arguments they refuse,
// and any argument may be the text to insert (dictated words that begin with "-", given without
// "--" before them): so the error names the problem and at most how long the arguments are.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const auto extras = app.remaining(true);
        std::size_t characters = 0;
        for (const auto& extra : extras) characters += extra.size();
        return "Error: " + std::to_string(extras.size()) + (extras.size() == 1 ? " argument" : " arguments") + " (" +
               std::to_string(characters) +
               " characters) not expected; keysmith takes one text, and a text that begins with \"-\" goes "
               "after \"--\" (keysmith -- TEXT)";
    }
    const auto option = ownOptionOf(app, e.what());
    if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e))
        return "Error: " + option.value_or("an option") +
               " takes a whole number of milliseconds from 0 to 18446744073709551615";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e))
        return "Error: " + option.value_or("an option") + " needs a value";
    std::size_t characters = 0;
    for (int i = 1; i < argc; ++i) characters += std::string_view(argv[i]).size();
    return "Error: the command line (" + std::to_string(argc - 1) + " arguments, " + std::to_string(characters) +
           " characters) could not be read";
}

// A sleep of any unsigned millisecond count (chrono durations overflow for the largest ones).
void sleepMs(std::uint64_t ms) {
    constexpr std::uint64_t kDay = 86'400'000;
    for (; ms > kDay; ms -= kDay) std::this_thread::sleep_for(std::chrono::milliseconds(kDay));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int fail(const std::string& prefix, const std::string& message) {
    tavro::writeStderrLine(prefix, message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    CLI::App app{"A cross-platform text typing utility", "keysmith"};
    app.set_version_flag("-V,--version", "0.1.0");
    app.add_option("text", args.text, "Text to type (not required with --snapshot/--restore)")->option_text("TEXT");
    app.add_option("-d,--delay", args.delay, "Delay before typing (milliseconds)")
        ->option_text("DELAY")
        ->check(kUnsignedInteger);
    app.add_option("-c,--char-delay", args.char_delay, "Delay between characters (milliseconds)")
        ->option_text("CHAR_DELAY")
        ->check(kUnsignedInteger);
    app.add_option("-m,--method", args.method,
                   "Input method: 'clipboard' (paste via Ctrl/Cmd+V) or 'direct' (type character by character)")
        ->option_text("METHOD");
    app.add_flag("--no-restore", args.no_restore, "Skip restoring the original clipboard contents after paste");
    app.add_flag("--allow-history", args.allow_history,
                 "Skip the clipboard-manager opt-out markers, so the paste is recorded in clipboard history");
    app.add_option("--snapshot", args.snapshot, "Capture the full clipboard (every flavor) to PATH and exit")
        ->option_text("PATH");
    app.add_option("--restore", args.restore,
                   "Restore the full clipboard from a PATH written by --snapshot, then delete it")
        ->option_text("PATH");
    app.add_option("--html", args.html, "Rich-text payload to paste alongside the plain text")->option_text("HTML");
    app.add_flag("--set-clipboard", args.set_clipboard,
                 "Write TEXT to the clipboard, marked transient, and exit without pasting");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // help or version
    } catch (const CLI::ParseError& e) {
        tavro::writeStderrLine("", usageProblem(app, e, argc, argv));
        tavro::writeStderrLine("", "Run with --help for more information.");
        return 2;
    }

    using namespace keysmith;
    // Keys a killed run may have left held go up first; this run's own are noted in the same place.
    if (auto folder = restore_guard::pendingDirectory()) {
        quartz::setHeldKeyRecordFolder(*folder);
        for (const auto& skipped : quartz::repairKilledSources()) tavro::writeStderrLine("keysmith: ", skipped);
        restore_guard::remove_stale_siblings();
        tavro::removeLeftoverSpools(*folder, appkit::kLargeValueSpoolPrefix);
    }
    if (args.snapshot) {
        if (auto err = clipboard_ops::snapshot_to_file(*args.snapshot)) return fail("Error: ", *err);
        return 0;
    }
    if (args.restore) {
        if (auto err = clipboard_ops::restore_from_file(*args.restore)) return fail("Error: ", *err);
        return 0;
    }
    if (!args.text || args.text->empty()) return fail("Error: ", "Text cannot be empty");
    // Typed or pasted, control characters go: a text of nothing else has nothing to type.
    if (!args.set_clipboard && typeable_text(*args.text).empty()) return fail("Error: ", "Text cannot be empty");
    if (args.delay > 0) sleepMs(args.delay);
    if (args.set_clipboard) {
        if (auto err = set_clipboard_transient_macos(*args.text)) return fail("Error setting clipboard: ", *err);
        return 0;
    }
    Outcome result = args.method == "direct"
                         ? type_text_macos_direct(*args.text, args.char_delay)
                         : type_text_macos(*args.text, args.html, args.no_restore, args.allow_history);
    if (result) return fail("Error typing text: ", *result);
    return 0;
}
