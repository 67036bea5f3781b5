// What reading JSON costs: a value is refused before it is built when it would take more memory
// than its share, freeing a document allocates nothing, and only white space may follow the value.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavro/JsonFields.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

// Allocations made by this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The forms that cannot throw too (std::stable_sort's buffer, say): what one of them allocates
// another of these frees, and a sanitizer holds a block freed by another allocator's free an error.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace tavro {
namespace {

// `count` copies of `item` joined by commas, inside `open` and `close`.
std::string repeated(const std::string& open, const std::string& item, std::size_t count, const std::string& close) {
    std::string out = open;
    out.reserve(open.size() + count * (item.size() + 1) + close.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ',';
        out += item;
    }
    return out + close;
}

// {"k": [1, {"x": [2, 3]}], "0": [0], "1": [1], ...}
std::string membersText(int count) {
    std::string out = "{\"k\": [1, {\"x\": [2, 3]}]";
    for (int i = 0; i < count; ++i) out += ", \"" + std::to_string(i) + "\": [" + std::to_string(i) + "]";
    return out + "}";
}

// What the allocator holds, its own mappings included.
std::size_t heldBytes() {
    const auto info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

JsonFileError refusalOf(const std::string& text, const std::string& name) {
    try {
        (void)JsonDocument::parse(text, name);
    } catch (const JsonFileError& e) {
        return e;
    }
    ADD_FAILURE() << name << " was read";
    return JsonFileError(JsonFileError::Reason::unreadable, name, {}, "(read)");
}

TEST(JsonMemory, FreeingADocumentAllocatesNothingWhateverItsShape) {
    struct Case {
        const char* shape;
        std::string text;
    };
    const std::vector<Case> cases{
        {"flat array", repeated("[", "0.5", 1'000'000, "]")},
        {"array of strings", repeated("[", "\"a longer string than the short buffer\"", 100'000, "]")},
        {"object", membersText(100'000)},
        {"nested", std::string(kMaxJsonDepth - 3, '[') + repeated("[", "{\"a\":[1,2]}", 10'000, "]") +
                       std::string(kMaxJsonDepth - 3, ']')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        std::optional<JsonDocument> doc(JsonDocument::parse(c.text, "tokenizer.json"));
        ASSERT_TRUE(doc->root().is_structured());
        counting = true;
        allocations = 0;
        doc.reset();
        counting = false;
        EXPECT_EQ(allocations, 0u);
    }
}

TEST(JsonMemory, AValueThatWouldTakeMoreThanItsShareIsRefusedBeforeItIsBuilt) {
    // Empty objects cost their block and a slot each for three bytes of text: past the share.
    const std::size_t count = (std::size_t{32} << 20) / 3;
    const std::string objects = repeated("[", "{}", count, "]");
    const auto before = heldBytes();
    const JsonFileError e = refusalOf(objects, "plda-parameters.json");
    EXPECT_EQ(e.reason(), JsonFileError::Reason::tooLarge);
    EXPECT_TRUE(e.contentDamaged());
    EXPECT_EQ(std::string(e.what()).rfind("plda-parameters.json: its value would take ", 0), 0u) << e.what();
    EXPECT_LT(heldBytes(), before + (std::size_t{1} << 20));
    // The same number of numbers is well within it, and every element is there.
    const std::string numbers = repeated("[", "0", count / 4, "]");
    const JsonDocument doc = JsonDocument::parse(numbers, "plda-parameters.json");
    EXPECT_EQ(doc.root().size(), count / 4);
    // A text past the reader's ceiling is refused whole.
    const std::string huge = "[" + std::string(kMaxJsonTextBytes, ' ') + "]";
    EXPECT_EQ(refusalOf(huge, "vocab.json").reason(), JsonFileError::Reason::tooLarge);
}

TEST(JsonMemory, ALargeArrayIsHeldOnceNotGrownThroughCopies) {
    const std::size_t count = 4'000'000;
    const std::string text = repeated("[", "1", count, "]");
    const auto before = heldBytes();
    const JsonDocument doc = JsonDocument::parse(text, "vocab.json");
    const auto held = heldBytes() - before;
    EXPECT_EQ(doc.root().size(), count);
    // One slot per element, not the next power of two.
    EXPECT_LT(held, count * sizeof(nlohmann::json) + (std::size_t{1} << 20));
}

TEST(JsonMemory, OnlyWhiteSpaceMayFollowTheValue) {
    using namespace std::string_literals;
    const std::vector<std::string> refused{
        "{\"a\": 1}\0garbage"s, "[1]\0"s, "\0{}"s,  "{\"a\": \"x\0y\"}"s,
        "[1, 2]\n\0\n"s,        "[1] x"s, "{} {}"s, "[1]\x1a"s,
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        const JsonFileError e = refusalOf(text, "vocab.json");
        EXPECT_EQ(e.reason(), JsonFileError::Reason::notJson);
        EXPECT_EQ(std::string(e.what()).rfind("vocab.json: not valid JSON", 0), 0u) << e.what();
        EXPECT_FALSE(tryParseJsonText(text).has_value());
    }
    EXPECT_EQ(JsonDocument::parse(" [1]\r\n\t ", "vocab.json").root(), nlohmann::json::array({1}));
    // Through a file too.
    testsupport::TempDir dir;
    const std::string path = dir.file("tokenizer.json");
    std::ofstream(path, std::ios::binary) << "{\"model\": {}}\0{\"model\": 7}"s;
    EXPECT_THROW((void)JsonDocument::read(path, input_kind::tokenizer), JsonFileError);
}

}  // namespace
}  // namespace tavro
