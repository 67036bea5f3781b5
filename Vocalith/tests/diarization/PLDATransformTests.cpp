#include <gtest/gtest.h>

#include <cmath>

#include "DiarizationTestSupport.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/PLDATransform.hpp"

using namespace vocalith;

namespace {

std::vector<float> embedding(int seed) {
    std::vector<float> e(256);
    for (int i = 0; i < 256; ++i) e[i] = std::sin(0.37f * static_cast<float>(i * (seed + 1)) + static_cast<float>(seed));
    return e;
}

std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const OfflineDiarizationError& e) {
        return e.what();
    }
    return "";
}

double norm(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

}  // namespace

TEST(PLDATransformTest, BatchesKeepInputOrder) {
    PLDATransform plda(diartest::model("PldaRho.mlmodelc"), std::vector<double>(128, 30.0));
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    std::vector<std::vector<float>> list;
    for (int i = 0; i < 33; ++i) list.push_back(embedding(i));
    const auto rows = plda.transform(list);
    ASSERT_EQ(rows.size(), 33u);
    for (int i : {0, 17, 31, 32}) {
        const auto single = plda.transform(list[i]);
        ASSERT_EQ(single.size(), 128u);
        for (int d = 0; d < 128; ++d) EXPECT_NEAR(rows[i][d], single[d], 1e-4) << i;
    }
    // Length-normalised, then projected onto eight unit directions times 10; the rest is zero.
    for (const auto& r : rows) {
        EXPECT_LE(norm(r), 10.0 * std::sqrt(8.0) + 1e-3);
        EXPECT_EQ(r[8], 0.0);
    }
    EXPECT_GT(norm(rows[0]), 1.0);
    EXPECT_EQ(plda.phiParameters(), std::vector<double>(128, 30.0));
}

TEST(PLDATransformTest, WrongLengthsAndBrokenOutputs) {
    PLDATransform plda(diartest::model("PldaRho.mlmodelc"), {});
    auto list = std::vector<std::vector<float>>{embedding(0), std::vector<float>(255, 1.0f), embedding(1)};
    EXPECT_EQ(failure([&] { plda.transform(list); }), "Invalid configuration: Expected 256-dim embeddings, got 255");
    EXPECT_EQ(failure([&] { plda.transform(std::vector<float>(128, 1.0f)); }),
              "Invalid configuration: Expected 256-dim embedding, got 128");
    PLDATransform noRho(diartest::model("PldaRhoNoRho.mlmodelc"), {});
    EXPECT_EQ(failure([&] { noRho.transform(embedding(0)); }), "Processing failed: PldaRho model did not produce rho output");
    PLDATransform shortRho(diartest::model("PldaRhoShort.mlmodelc"), {});
    EXPECT_EQ(failure([&] { shortRho.transform(embedding(0)); }),
              "Processing failed: PldaRho: output \"rho\" has [1, 64] float32, needed shape [1, 128]");
}

TEST(PLDATransformTest, HalfPrecisionOutputIsConverted) {
    PLDATransform full(diartest::model("PldaRho.mlmodelc"), {});
    PLDATransform half(diartest::model("PldaRhoHalf.mlmodelc"), {});
    const auto a = full.transform(embedding(3)), b = half.transform(embedding(3));
    ASSERT_EQ(b.size(), 128u);
    for (int d = 0; d < 128; ++d) EXPECT_NEAR(a[d], b[d], 0.01 + 0.002 * std::fabs(a[d]));
}

TEST(PLDATransformTest, Score) {
    PLDATransform plda(diartest::model("PldaRho.mlmodelc"), {});
    std::vector<double> v(128, 0.5), zero(128, 0.0);
    EXPECT_NEAR(plda.score(v, v), 1.0, 1e-12);
    EXPECT_EQ(plda.score(v, zero), 0.0);
    EXPECT_EQ(plda.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
}
