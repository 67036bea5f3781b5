#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "RefusalText.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/ModelOutput.hpp"

using namespace platform::coreml;
using platform::coreml::testing::refusalText;

namespace {

// A [rows, cols] array filled with row * 10 + col, in the given element type.
MLMultiArrayPtr gridArray(std::int64_t rows, std::int64_t cols, MLMultiArrayDataType type) {
    auto a = MLMultiArray::make({rows, cols}, type);
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < cols; ++c) a->setValue(r * cols + c, static_cast<double>(r * 10 + c));
    return a;
}

}  // namespace

TEST(ModelOutputShape, RulesRefuseWrongRankZeroDimsAndWrongSizes) {
    struct ModelOutputShapeRow {
        Shape shape;
        std::vector<DimRule> rules;
        bool accepted;
    };
    const ModelOutputShapeRow rows[] = {
        {{1, 5, 4}, {1, anyDim, 4}, true},
        {{0, 5, 4}, {1, anyDim, 4}, false},         // zero batch
        {{1, 0, 4}, {1, anyDim, 4}, false},         // zero time where it is read
        {{1, 0, 4}, {1, anyOrEmpty, 4}, true},      // a dimension the caller tolerates empty
        {{1, 5, 4, 1}, {1, anyDim, 4}, false},      // one dimension more
        {{5, 4}, {1, anyDim, 4}, false},            // one less
        {{2, 5, 4}, {1, anyDim, 4}, false},         // an extra row
        {{1, 5, 3}, {1, anyDim, atLeast(4)}, false},
        {{1, 5, 9}, {1, between(2, 8), atLeast(4)}, true},
        {{1, 9, 9}, {1, between(2, 8), atLeast(4)}, false},
    };
    for (const auto& row : rows) {
        ModelOutput out(MLMultiArray::make(row.shape, MLMultiArrayDataType::float32), "Encoder", "logits");
        auto check = [&] { out.require(std::span<const DimRule>(row.rules)); };
        if (row.accepted) EXPECT_NO_THROW(check()) << shapeText(row.shape);
        else EXPECT_THROW(check(), ModelOutputError) << shapeText(row.shape);
    }
}

TEST(ModelOutputShape, RefusalNamesModelOutputShapeGotAndNeeded) {
    ModelOutput out(MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float16), "CTC encoder", "ctc_logits");
    try {
        out.values<float>({1, anyDim, 4});
        FAIL() << "a zero time dimension was read";
    } catch (const ModelOutputError& e) {
        EXPECT_EQ(e.model(), "CTC encoder");
        EXPECT_EQ(e.output(), "ctc_logits");
        EXPECT_EQ(std::string(e.what()),
                  "CTC encoder: output \"ctc_logits\" has [1, 0, 4] float16, needed shape [1, >=1, 4]");
    }
    MLDictionaryFeatureProvider empty;
    EXPECT_EQ(refusalText([&] { ModelOutput(empty, "Joint", "logits"); }), "Joint: output \"logits\" is missing");
}

TEST(ModelOutputTypes, FloatWidthsConvertAndIntegersOnlyWhereAsked) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        ModelOutput out(gridArray(2, 3, type), "M", "y");
        auto v = out.values<float>({2, 3});
        EXPECT_EQ(v(1, 2), 12.0f) << dataTypeName(type);
        EXPECT_EQ(out.values<double>()(1, 1), 11.0) << dataTypeName(type);
        EXPECT_EQ(out.floats(6), (std::vector<float>{0, 1, 2, 10, 11, 12})) << dataTypeName(type);
        // Float elements are never read as integers: an id must go through checkedIndex.
        EXPECT_THROW(out.values<std::int32_t>(), ModelOutputError) << dataTypeName(type);
    }
    ModelOutput ids(gridArray(2, 3, MLMultiArrayDataType::int32), "M", "ids");
    EXPECT_EQ(ids.values<std::int32_t>()(1, 0), 10);
    EXPECT_EQ(ids.integers(6), (std::vector<std::int64_t>{0, 1, 2, 10, 11, 12}));
    EXPECT_NE(refusalText([&] { ids.values<float>(); }).find("has [2, 3] int32, needed a float element type"),
              std::string::npos);
    EXPECT_THROW(ids.floats(), ModelOutputError);
}

TEST(ModelOutputLayout, StridedViewsReadTheRightElementsAndStayInside) {
    // [2, 3] over rows padded to 8, and a transposed view: both must read the logical elements.
    std::vector<float> padded(16, -1.0f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) padded[r * 8 + c] = static_cast<float>(r * 10 + c);
    auto paddedArray = std::make_shared<MLMultiArray>(padded.data(), Shape{2, 3}, MLMultiArrayDataType::float32,
                                                      Shape{8, 1});
    std::vector<float> columnMajor{0, 10, 1, 11, 2, 12};
    auto transposed = std::make_shared<MLMultiArray>(columnMajor.data(), Shape{2, 3}, MLMultiArrayDataType::float32,
                                                     Shape{1, 2});
    for (const auto& array : {paddedArray, transposed}) {
        ModelOutput out(array, "M", "y");
        auto v = out.values<float>({2, 3});
        EXPECT_FALSE(v.isDense());
        EXPECT_EQ(v(1, 2), 12.0f);
        EXPECT_EQ(v.flat(4), 11.0f);
        EXPECT_EQ(v.dense(), (std::vector<float>{0, 1, 2, 10, 11, 12}));
        EXPECT_EQ(v.range(2, 2), (std::vector<float>{2, 10}));
        EXPECT_THROW(v.contiguous(), ModelOutputError);
        // Reads outside the shape are refused, not served from the padding or past the buffer.
        EXPECT_THROW(v(0, 3), ModelOutputError);
        EXPECT_THROW(v(2, 0), ModelOutputError);
        EXPECT_THROW(v(-1, 0), ModelOutputError);
        EXPECT_THROW(v(0), ModelOutputError);
        EXPECT_THROW(v.flat(6), ModelOutputError);
        EXPECT_THROW(v.range(5, 2), ModelOutputError);
        EXPECT_THROW(out.floats(7), ModelOutputError);
    }
    ModelOutput dense(gridArray(2, 3, MLMultiArrayDataType::float32), "M", "y");
    auto span = dense.values<float>().contiguous();
    ASSERT_EQ(span.size(), 6u);
    EXPECT_EQ(span[5], 12.0f);
}

TEST(ModelOutputValues, NonFiniteValuesAreRefusedWhenFiniteIsRequired) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        for (float value : bad) {
            auto a = gridArray(2, 3, type);
            a->setValue(4, value);
            ModelOutput out(a, "Wordloom", "logits");
            EXPECT_NO_THROW(out.values<float>());
            auto text = refusalText([&] { out.values<float>({2, 3}, Finite::required); });
            EXPECT_NE(text.find("Wordloom: output \"logits\" holds a value that is not finite"), std::string::npos)
                << text;
            EXPECT_NE(text.find("element 4"), std::string::npos) << text;
            EXPECT_THROW(out.floats(1, Finite::required), ModelOutputError);
        }
    }
    // Large finite float64 values that become infinite as float are refused too.
    auto big = gridArray(1, 2, MLMultiArrayDataType::float64);
    big->setValue(1, 1e300);
    EXPECT_THROW(ModelOutput(big, "M", "y").values<float>(Finite::required), ModelOutputError);
    EXPECT_NO_THROW(ModelOutput(big, "M", "y").values<double>(Finite::required));
}

TEST(ModelOutputValues, CheckedIndexAndCountRefuseWhatCannotIndexOrCount) {
    struct ModelOutputIndexRow {
        double value;
        std::int64_t bound;
        bool index;  // index: [0, bound); count: [0, bound]
        bool accepted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const ModelOutputIndexRow rows[] = {
        {0, 5, true, true},       {4, 5, true, true},     {5, 5, true, false},   {-1, 5, true, false},
        {nan, 5, true, false},    {inf, 5, true, false},  {2.5, 5, true, false}, {1e30, 5, true, false},
        {5, 5, false, true},      {0, 5, false, true},    {6, 5, false, false},  {-inf, 5, false, false},
        {nan, 5, false, false},   {0, 0, true, false},    {0, 0, false, true},
    };
    ModelOutput out(gridArray(1, 1, MLMultiArrayDataType::float32), "Duration", "durations");
    for (const auto& row : rows) {
        auto call = [&] {
            return row.index ? out.checkedIndex(row.value, row.bound, "duration")
                             : out.checkedCount(row.value, row.bound, "duration");
        };
        auto free = [&] {
            return row.index ? checkedIndex(row.value, row.bound, "token id")
                             : checkedCount(row.value, row.bound, "token id");
        };
        if (row.accepted) {
            EXPECT_EQ(call(), static_cast<std::int64_t>(row.value));
            EXPECT_EQ(free(), static_cast<std::int64_t>(row.value));
        } else {
            EXPECT_THROW(call(), ModelOutputError) << row.value << " " << row.bound;
            EXPECT_THROW(free(), ModelOutputError) << row.value << " " << row.bound;
        }
    }
    EXPECT_EQ(refusalText([&] { out.checkedCount(nan, 10, "frame count"); }),
              "Duration: frame count from output \"durations\": NaN is not finite");
    EXPECT_EQ(refusalText([] { checkedIndex(7, 3, "speaker slot"); }), "speaker slot: 7.000000 is outside [0, 3)");
}

TEST(ModelOutputMetadata, OutputDimensionMustMatchTheField) {
    MLModelDescription description;
    MLFeatureDescription feature;
    feature.name = "embedding";
    feature.type = MLFeatureType::multiArray;
    feature.multiArrayConstraint = MLMultiArrayConstraint{{1, 192}, MLMultiArrayDataType::float32};
    description.outputDescriptionsByName["embedding"] = feature;
    feature.name = "frames";
    feature.multiArrayConstraint = MLMultiArrayConstraint{{1, -1}, MLMultiArrayDataType::float32};
    description.outputDescriptionsByName["frames"] = feature;

    EXPECT_NO_THROW(requireOutputDimension(description, "Embedder", "embedding", 1, 192, "output_dim"));
    EXPECT_EQ(refusalText([&] { requireOutputDimension(description, "Embedder", "embedding", 1, 256, "output_dim"); }),
              "Embedder: metadata \"output_dim\" is 256 but output \"embedding\" has shape [1, 192]");
    EXPECT_THROW(requireOutputDimension(description, "Embedder", "embedding", 2, 1, "output_dim"), ModelOutputError);
    EXPECT_NO_THROW(requireOutputDimension(description, "Embedder", "frames", 1, 10, "frames"));
    EXPECT_THROW(requireOutputDimension(description, "Embedder", "other", 0, 1, "x"), ModelOutputError);

    EXPECT_NO_THROW(requireFloatingOutput(description, "Embedder", "frames"));
    feature.multiArrayConstraint->dataType = MLMultiArrayDataType::int32;
    description.outputDescriptionsByName["frames"] = feature;
    EXPECT_EQ(refusalText([&] { requireFloatingOutput(description, "Embedder", "frames"); }),
              "Embedder: output \"frames\" is int32, not floating point");
    EXPECT_THROW(requireFloatingOutput(description, "Embedder", "other"), ModelOutputError);
}

TEST(ModelOutputValues, NumbersReadLengthsOfAnyElementType) {
    for (auto type : allMLMultiArrayDataTypes) {
        auto a = gridArray(1, 2, type);
        ModelOutput out(a, "Mel", "mel_length");
        EXPECT_EQ(out.checkedCount(out.numbers({1, 2})(0, 1), 10, "mel length"), 1) << dataTypeName(type);
        EXPECT_THROW(out.numbers({1}), ModelOutputError) << dataTypeName(type);
    }
}

TEST(ModelOutputTypes, HalfBitsReadInPlaceFromFloat16Only) {
    auto halves = MLMultiArray::make({2, 2}, MLMultiArrayDataType::float16);
    const std::uint16_t bits[] = {0x3C00, 0x8001, 0x7BFF, 0x0000};  // 1, the smallest negative subnormal, the largest
    for (int i = 0; i < 4; ++i) halves->mutableData<std::uint16_t>()[i] = bits[i];
    const ModelOutput out(halves, "LM", "kv");
    const auto v = out.values<std::uint16_t>({2, 2}, Finite::required);
    ASSERT_TRUE(v.isDense());
    const auto span = v.contiguous();
    EXPECT_EQ(span.data(), static_cast<const std::uint16_t*>(std::as_const(*halves).dataPointer()));  // no copy
    EXPECT_EQ(std::vector<std::uint16_t>(span.begin(), span.end()), std::vector<std::uint16_t>(bits, bits + 4));
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64, MLMultiArrayDataType::int32})
        EXPECT_THROW((void)ModelOutput(MLMultiArray::make({2}, type), "LM", "kv").values<std::uint16_t>(),
                     ModelOutputError);
    for (std::uint16_t bad : {std::uint16_t{0x7C00}, std::uint16_t{0xFE00}}) {  // infinity, no number
        halves->mutableData<std::uint16_t>()[3] = bad;
        EXPECT_NO_THROW((void)out.values<std::uint16_t>());
        EXPECT_THROW((void)out.values<std::uint16_t>(Finite::required), ModelOutputError);
    }
}

namespace {

// Allocations made on this thread while a count is running: the reads of a per-step path must
// make none.
thread_local std::int64_t* allocationCount = nullptr;

struct CountAllocations {
    std::int64_t n = 0;
    CountAllocations() { allocationCount = &n; }
    ~CountAllocations() { allocationCount = nullptr; }
};

// A [rows, cols] float output in the given element type over rows padded to `pitch` elements
// (pitch == cols is dense), or its transpose when `transposed`; the padding holds NaN, which no
// read may see.
struct LaidOut {
    std::vector<std::uint8_t> memory;
    MLMultiArrayPtr array;
};

LaidOut laidOut(std::int64_t rows, std::int64_t cols, std::int64_t pitch, bool transposed, MLMultiArrayDataType type) {
    LaidOut l;
    const std::int64_t size = static_cast<std::int64_t>(elementSize(type));
    const std::int64_t span = transposed ? cols * rows : rows * pitch;
    l.memory.resize(static_cast<std::size_t>(span * size));
    Shape strides = transposed ? Shape{1, rows} : Shape{pitch, 1};
    auto whole = std::make_shared<MLMultiArray>(l.memory.data(), Shape{span}, type, Shape{1});
    for (std::int64_t i = 0; i < span; ++i) whole->setValue(i, std::numeric_limits<double>::quiet_NaN());
    l.array = std::make_shared<MLMultiArray>(l.memory.data(), Shape{rows, cols}, type, strides);
    for (std::int64_t i = 0; i < rows * cols; ++i) l.array->setValue(i, static_cast<double>(i % 1000) / 8);
    return l;
}

}  // namespace

// Kept out of line: the compiler would otherwise pair the malloc inside with the deletes it sees.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (allocationCount) ++*allocationCount;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(ModelOutputValues, FiniteCheckFindsTheFirstBadValueWhereverItLies) {
    struct Layout {
        std::int64_t rows, cols, pitch;
        bool transposed;
    };
    // Dense and long enough for whole blocks and a rest; rows padded to a multiple of 16; a
    // transposed view read across its strides; one short row; a per-step state of 640 values.
    const Layout layouts[] = {{3, 700, 700, false}, {5, 300, 304, false}, {40, 30, 30, true}, {1, 7, 16, false},
                              {1, 640, 640, false}};
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        for (const auto& layout : layouts) {
            const std::int64_t count = layout.rows * layout.cols;
            auto fine = laidOut(layout.rows, layout.cols, layout.pitch, layout.transposed, type);
            const ModelOutput clean(fine.array, "Encoder", "cache");
            // NaN in the padding is not the output's: nothing is refused.
            EXPECT_NO_THROW((void)clean.values<float>(Finite::required)) << dataTypeName(type) << " " << layout.cols;
            if (type == MLMultiArrayDataType::float16) {
                EXPECT_NO_THROW((void)clean.values<std::uint16_t>(Finite::required));
            }
            // The first, a middle and the last value, and one just past the whole blocks of 256.
            const std::int64_t pastBlocks = std::min(count - 1, count / 256 * 256 + 3);
            for (const std::int64_t at : {std::int64_t{0}, count / 2, count - 1, pastBlocks}) {
                for (const double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()}) {
                    auto l = laidOut(layout.rows, layout.cols, layout.pitch, layout.transposed, type);
                    l.array->setValue(at, bad);
                    const ModelOutput out(l.array, "Encoder", "cache");
                    const std::string where = "at element " + std::to_string(at) + ")";
                    const auto text = refusalText([&] { (void)out.values<float>(Finite::required); });
                    EXPECT_NE(text.find(where), std::string::npos) << text << " " << dataTypeName(type);
                    if (type == MLMultiArrayDataType::float16) {
                        EXPECT_NE(refusalText([&] { (void)out.values<std::uint16_t>(Finite::required); }).find(where),
                                  std::string::npos);
                    }
                    if (type == MLMultiArrayDataType::float64) {
                        EXPECT_NE(refusalText([&] { (void)out.values<double>(Finite::required); }).find(where),
                                  std::string::npos);
                    }
                }
            }
        }
    }
}

TEST(ModelOutputLayout, CopiedRangesFollowTheRowMajorOrderOfAnyLayout) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        for (const bool transposed : {false, true}) {
            auto l = laidOut(4, 5, transposed ? 5 : 8, transposed, type);
            const ModelOutput out(l.array, "M", "y");
            const auto v = out.values<float>();
            // From inside one row across two row ends, and the whole of it.
            for (const auto& [first, n] : {std::pair<std::int64_t, std::int64_t>{3, 9}, {0, 20}, {19, 1}, {7, 0}}) {
                std::vector<float> got(static_cast<std::size_t>(n), -1.0f);
                v.copyRange(first, n, got.data());
                for (std::int64_t i = 0; i < n; ++i) {
                    EXPECT_EQ(got[static_cast<std::size_t>(i)], static_cast<float>(first + i) / 8)
                        << dataTypeName(type) << " " << first << "+" << i;
                }
                EXPECT_EQ(v.range(first, n), got);
            }
            std::vector<float> sink(3);
            EXPECT_THROW(v.copyRange(18, 3, sink.data()), ModelOutputError);
            EXPECT_THROW(v.copyRange(-1, 1, sink.data()), ModelOutputError);
        }
    }
}

TEST(ModelOutputValues, ReadsInPlaceAllocateNothing) {
    const OutputName name("EOU encoder", "new_cache_last_channel");
    auto dense = MLMultiArray::make({17, 1, 70, 64}, MLMultiArrayDataType::float32);
    auto padded = laidOut(6, 30, 32, false, MLMultiArrayDataType::float32);
    auto ids = gridArray(1, 1, MLMultiArrayDataType::int32);
    {
        CountAllocations count;
        for (int i = 0; i < 3; ++i) {
            const ModelOutput out(dense, name);
            const auto v = out.values<float>({17, 1, 70, anyDim}, Finite::required);
            EXPECT_EQ(v.storage().data(), dense->data<float>());
            const ModelOutput strided(padded.array, name);
            const auto s = strided.values<float>({6, 30}, Finite::required);
            EXPECT_EQ(s.storage().data(), padded.array->data<float>());
            EXPECT_EQ(ModelOutput(ids, name).number(), 0.0);
        }
        EXPECT_EQ(count.n, 0);
    }
    // Another element type is a converted copy, and still checked.
    auto halves = laidOut(2, 3, 3, false, MLMultiArrayDataType::float16);
    EXPECT_EQ(ModelOutput(halves.array, name).values<float>(Finite::required).flat(5), 5.0f / 8);
}

TEST(ModelOutputValues, OneNumberReadsWhereItLiesInAnyElementType) {
    for (auto type : allMLMultiArrayDataTypes) {
        auto l = laidOut(2, 3, 4, false, type == MLMultiArrayDataType::int32 ? MLMultiArrayDataType::float32 : type);
        const ModelOutput out(type == MLMultiArrayDataType::int32 ? gridArray(2, 3, type) : l.array, "Joint", "token_id");
        const double expected = type == MLMultiArrayDataType::int32 ? 11.0 : 4.0 / 8;
        EXPECT_EQ(out.number(4), expected) << dataTypeName(type);
        EXPECT_EQ(refusalText([&] { (void)out.number(6); }), "Joint: element 6 of output \"token_id\" is past its 6 elements");
        EXPECT_THROW((void)out.number(-1), ModelOutputError);
    }
}

TEST(ModelOutputLayout, CopiedLinesFollowTheirAxisInAnyLayout) {
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32}) {
        for (const bool transposed : {false, true}) {
            // Element (r, c) holds (r * 5 + c) / 8 in every layout.
            auto l = laidOut(4, 5, transposed ? 5 : 8, transposed, type);
            const auto v = ModelOutput(l.array, "M", "y").values<float>();
            // A row from inside it, a whole column, and a column into every other slot.
            std::vector<float> row(3, -1.0f), column(4, -1.0f), spread(7, -1.0f);
            v.copyLine({2, 1}, 1, 3, row.data());
            EXPECT_EQ(row, (std::vector<float>{11.0f / 8, 12.0f / 8, 13.0f / 8})) << dataTypeName(type);
            v.copyLine({0, 3}, 0, 4, column.data());
            EXPECT_EQ(column, (std::vector<float>{3.0f / 8, 8.0f / 8, 13.0f / 8, 18.0f / 8}));
            v.copyLine({0, 4}, 0, 4, spread.data(), 2);
            EXPECT_EQ(spread, (std::vector<float>{4.0f / 8, -1, 9.0f / 8, -1, 14.0f / 8, -1, 19.0f / 8}));
            // Past the end of the axis, outside the shape, or with indices of another rank.
            std::vector<float> sink(6);
            EXPECT_EQ(refusalText([&] { v.copyLine({1, 2}, 1, 4, sink.data()); }),
                      "M: 4 elements along dimension 1 of output \"y\" of shape [4, 5] do not fit from index 2");
            EXPECT_THROW(v.copyLine({4, 0}, 1, 1, sink.data()), ModelOutputError);
            EXPECT_THROW(v.copyLine({0, -1}, 1, 1, sink.data()), ModelOutputError);
            EXPECT_THROW(v.copyLine({0}, 0, 1, sink.data()), ModelOutputError);
            EXPECT_THROW(v.copyLine({0, 0}, 2, 1, sink.data()), ModelOutputError);
        }
    }
}

TEST(ModelOutputValues, AStateFedBackIsCheckedLikeTheOneItReplacesWithoutACopy) {
    const OutputName name("EOU encoder", "new_cache_last_time");
    for (auto type : {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        auto previous = MLMultiArray::make({4, 5}, MLMultiArrayDataType::float32);
        for (const bool transposed : {false, true}) {
            auto next = laidOut(4, 5, transposed ? 5 : 8, transposed, type);
            {
                CountAllocations count;
                EXPECT_NO_THROW((void)ModelOutput(next.array, name).requireLike(*previous)) << dataTypeName(type);
                EXPECT_EQ(count.n, 0) << dataTypeName(type);
            }
            next.array->setValue(13, std::numeric_limits<double>::quiet_NaN());
            const auto text = refusalText([&] { (void)ModelOutput(next.array, name).requireLike(*previous); });
            EXPECT_NE(text.find("not finite"), std::string::npos) << text;
            EXPECT_NE(text.find("at element 13)"), std::string::npos) << text;
        }
    }
    // Another shape, or integers where floats went in (and floats where integers did), is refused.
    auto floats = MLMultiArray::make({4, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(refusalText([&] { (void)ModelOutput(MLMultiArray::make({4, 6}, MLMultiArrayDataType::float32), name).requireLike(*floats); }),
              "EOU encoder: output \"new_cache_last_time\" has [4, 6] float32, needed [4, 5] floats, like the one it replaces");
    EXPECT_THROW((void)ModelOutput(gridArray(4, 5, MLMultiArrayDataType::int32), name).requireLike(*floats), ModelOutputError);
    auto lengths = gridArray(1, 1, MLMultiArrayDataType::int32);
    EXPECT_NO_THROW((void)ModelOutput(gridArray(1, 1, MLMultiArrayDataType::int32), name).requireLike(*lengths));
    EXPECT_THROW((void)ModelOutput(MLMultiArray::make({1, 1}, MLMultiArrayDataType::float32), name).requireLike(*lengths),
                 ModelOutputError);
}
