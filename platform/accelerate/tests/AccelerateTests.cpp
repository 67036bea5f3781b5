#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "accelerate/vDSP.hpp"
#include "accelerate/vForce.hpp"
#include "accelerate/vImage.hpp"

using namespace platform::accelerate;

namespace {
void directDft(const std::vector<float>& re, const std::vector<float>& im, std::vector<double>& outRe,
               std::vector<double>& outIm, int sign) {
    const std::size_t n = re.size();
    outRe.assign(n, 0.0);
    outIm.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t t = 0; t < n; ++t) {
            const double a = sign * 2.0 * std::numbers::pi * double(k * t % n) / double(n);
            outRe[k] += re[t] * std::cos(a) - im[t] * std::sin(a);
            outIm[k] += re[t] * std::sin(a) + im[t] * std::cos(a);
        }
}
}  // namespace

TEST(vDSP, DftMatchesTheDirectSumForRealAndComplexInputAndOddLengths) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    struct Case { std::size_t n; bool complexInput; vDSP_DFT_Direction dir; };
    for (const Case c : {Case{512, false, vDSP_DFT_Direction::FORWARD}, Case{512, true, vDSP_DFT_Direction::FORWARD},
                         Case{400, false, vDSP_DFT_Direction::FORWARD}, Case{15, true, vDSP_DFT_Direction::FORWARD},
                         Case{64, true, vDSP_DFT_Direction::INVERSE}}) {
        std::vector<float> re(c.n), im(c.n, 0.0f), oRe(c.n), oIm(c.n);
        for (auto& v : re) v = u(rng);
        if (c.complexInput)
            for (auto& v : im) v = u(rng);
        vDSP_DFT_Setup setup = vDSP_DFT_zop_CreateSetup(nullptr, c.n, c.dir);
        ASSERT_NE(setup, nullptr);
        vDSP_DFT_Execute(setup, re.data(), im.data(), oRe.data(), oIm.data());
        vDSP_DFT_DestroySetup(setup);
        std::vector<double> eRe, eIm;
        directDft(re, im, eRe, eIm, c.dir == vDSP_DFT_Direction::FORWARD ? -1 : 1);
        for (std::size_t k = 0; k < c.n; ++k) {
            EXPECT_NEAR(oRe[k], eRe[k], 2e-4 * std::sqrt(double(c.n))) << c.n << " bin " << k;
            EXPECT_NEAR(oIm[k], eIm[k], 2e-4 * std::sqrt(double(c.n))) << c.n << " bin " << k;
        }
    }
    EXPECT_EQ(vDSP_DFT_zop_CreateSetup(nullptr, 0, vDSP_DFT_Direction::FORWARD), nullptr);
}

TEST(vDSP, VectorArithmeticWithStrides) {
    const std::vector<float> a{1, 2, 3, 4, 5, 6};
    const std::vector<float> b{10, 20, 30, 40, 50, 60};
    std::vector<float> c(6, -1.0f);
    vDSP_vmul(a.data(), 2, b.data(), 2, c.data(), 1, 3);  // a[0,2,4] * b[0,2,4]
    EXPECT_EQ((std::vector<float>{10, 90, 250, -1, -1, -1}), c);
    const float s = -0.5f;
    vDSP_vsma(a.data(), 1, &s, b.data(), 1, c.data(), 1, 6);
    EXPECT_EQ((std::vector<float>{9.5f, 19, 28.5f, 38, 47.5f, 57}), c);
    vDSP_vsq(a.data(), 1, c.data(), 1, 6);
    EXPECT_EQ((std::vector<float>{1, 4, 9, 16, 25, 36}), c);
    vDSP_vadd(a.data(), 1, b.data(), 1, c.data(), 1, 6);
    EXPECT_EQ(c[5], 66.0f);
    vDSP_vclr(c.data(), 2, 3);
    EXPECT_EQ((std::vector<float>{0, 22, 0, 44, 0, 66}), c);
    float out = 0;
    vDSP_dotpr(a.data(), 1, b.data(), 1, &out, 6);
    EXPECT_EQ(out, 910.0f);
    vDSP_sve(a.data(), 1, &out, 6);
    EXPECT_EQ(out, 21.0f);
}

TEST(vDSP, MaxWithIndexReportsTheFirstMaximumInElementsOfTheStride) {
    const std::vector<float> a{1, 9, 3, 9, 9, 0};
    float m = 0;
    vDSP_Length i = 99;
    vDSP_maxvi(a.data(), 1, &m, &i, a.size());
    EXPECT_EQ(m, 9.0f);
    EXPECT_EQ(i, 1u);
    vDSP_maxvi(a.data(), 2, &m, &i, 3);  // 1, 3, 9
    EXPECT_EQ(m, 9.0f);
    EXPECT_EQ(i, 4u);
    vDSP_maxv(a.data(), 1, &m, 0);
    EXPECT_TRUE(std::isinf(m) && m < 0);
}

TEST(vDSP, MatrixProductMatchesLoops) {
    const std::size_t m = 5, n = 3, p = 7;
    std::vector<float> a(m * p), b(p * n), c(m * n), cv(m);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = float(i % 11) - 5.0f;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = float(i % 5) * 0.5f;
    vDSP_mmul(a.data(), 1, b.data(), 1, c.data(), 1, m, n, p);
    for (std::size_t r = 0; r < m; ++r)
        for (std::size_t col = 0; col < n; ++col) {
            float e = 0;
            for (std::size_t k = 0; k < p; ++k) e += a[r * p + k] * b[k * n + col];
            EXPECT_FLOAT_EQ(c[r * n + col], e);
        }
    std::vector<float> column(p);
    for (std::size_t k = 0; k < p; ++k) column[k] = b[k * n];
    vDSP_mmul(a.data(), 1, column.data(), 1, cv.data(), 1, m, 1, p);
    for (std::size_t r = 0; r < m; ++r) EXPECT_FLOAT_EQ(cv[r], c[r * n]);
}

TEST(vForceAndvImage, ExpAndHalfConversion) {
    const std::vector<float> x{0.0f, 1.0f, -2.0f, -200.0f};
    std::vector<float> y(4);
    const int n = 4;
    vvexpf(y.data(), x.data(), &n);
    EXPECT_FLOAT_EQ(y[1], std::exp(1.0f));
    EXPECT_EQ(y[3], 0.0f);

    // 1.0, -2.0, 65504 (largest), smallest subnormal, +inf, NaN
    std::vector<std::uint16_t> half{0x3C00, 0xC000, 0x7BFF, 0x0001, 0x7C00, 0x7E00};
    std::vector<float> out(half.size());
    vImage_Buffer src{half.data(), 1, half.size(), half.size() * 2};
    vImage_Buffer dst{out.data(), 1, out.size(), out.size() * 4};
    ASSERT_EQ(vImageConvert_Planar16FtoPlanarF(&src, &dst, 0), kvImageNoError);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -2.0f);
    EXPECT_EQ(out[2], 65504.0f);
    EXPECT_EQ(out[3], std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(out[4]));
    EXPECT_TRUE(std::isnan(out[5]));
    vImage_Buffer bad{out.data(), 2, out.size(), out.size() * 4};
    EXPECT_EQ(vImageConvert_Planar16FtoPlanarF(&src, &bad, 0), kvImageBufferSizeMismatch);
}

TEST(vForce, LogMatchesTheLibraryAcrossTheRangeAndSpecialValues) {
    std::vector<float> x;
    for (float v = 1e-42f; v < 3e38f; v *= 1.37f) x.push_back(v);
    for (float v = 0.5f; v < 2.0f; v += 0.001f) x.push_back(v);
    const std::size_t regular = x.size();
    x.insert(x.end(), {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(), NAN});
    std::vector<float> y(x.size());
    const int n = int(x.size());
    vvlogf(y.data(), x.data(), &n);
    for (std::size_t i = 0; i < regular; ++i) {
        const double e = std::log(double(x[i]));
        EXPECT_NEAR(y[i], e, 4e-7 * std::max(1.0, std::fabs(e))) << x[i];
    }
    EXPECT_TRUE(std::isinf(y[regular]) && y[regular] < 0);
    EXPECT_TRUE(std::isinf(y[regular + 1]) && y[regular + 1] < 0);
    EXPECT_TRUE(std::isnan(y[regular + 2]));
    EXPECT_TRUE(std::isinf(y[regular + 3]) && y[regular + 3] > 0);
    EXPECT_TRUE(std::isnan(y[regular + 4]));
}

TEST(vDSP, ThresholdClipMeanSquareAndSquareRoot) {
    const std::vector<float> a{-2.0f, 0.5f, 3.0f, 1e-9f, NAN};
    std::vector<float> c(a.size());
    const float floor = 1e-7f;
    vDSP_vthr(a.data(), 1, &floor, c.data(), 1, a.size());
    EXPECT_EQ(c[0], floor);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 3.0f);
    EXPECT_EQ(c[3], floor);
    EXPECT_TRUE(std::isnan(c[4]));
    const float lo = -1.0f, hi = 1.0f;
    vDSP_vclip(a.data(), 1, &lo, &hi, c.data(), 1, 4);
    EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 4), (std::vector<float>{-1.0f, 0.5f, 1.0f, 1e-9f}));
    float ms = -1;
    vDSP_measqv(a.data(), 2, &ms, 2);  // -2 and 3
    EXPECT_FLOAT_EQ(ms, 6.5f);
    vDSP_measqv(a.data(), 1, &ms, 0);
    EXPECT_EQ(ms, 0.0f);
    const std::vector<float> sq{4.0f, 2.25f, 0.0f};
    std::vector<float> r(3);
    const int n = 3;
    vvsqrtf(r.data(), sq.data(), &n);
    EXPECT_EQ(r, (std::vector<float>{2.0f, 1.5f, 0.0f}));
}
