#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "models/ConcurrentProgress.hpp"
#include "models/ProgressEmitter.hpp"
#include "models/ProgressReporter.hpp"

using namespace vocalith;

namespace {
struct Sink {
    std::vector<DownloadProgress> seen;
    ProgressHandler handler() {
        return [this](const DownloadProgress& p) { seen.push_back(p); };
    }
};
}  // namespace

TEST(ConcurrentProgress, AggregatesFilesAndNeverGoesBackwards) {
    for (double weight : {1.0, 0.5}) {
        Sink sink;
        auto progress = ConcurrentProgress::make({sink.handler(), weight}, 1000, 2);
        (*progress->liveBytesCallback(0))(250, -1);
        EXPECT_EQ(progress->markFileCompleted(0, 600), 1);
        auto file1 = *progress->liveBytesCallback(1);
        file1(100, -1);
        file1(300, -1);
        file1(50, -1);  // the transfer started over
        file1(350, -1);
        ASSERT_EQ(sink.seen.size(), 6u);
        const double expected[] = {0.25, 0.6, 0.7, 0.9, 0.9, 0.95};
        for (std::size_t i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(sink.seen[i].fractionCompleted, expected[i] * weight) << i;
        EXPECT_EQ(sink.seen[0].phase, DownloadPhase::downloading(0, 2));
        EXPECT_EQ(sink.seen[1].phase, DownloadPhase::downloading(1, 2));
    }
}

TEST(ConcurrentProgress, WithoutSizesOnlyFinishedFilesCount) {
    Sink sink;
    auto progress = ConcurrentProgress::make({sink.handler(), 1.0}, 0, 4);
    (*progress->liveBytesCallback(0))(500, -1);
    EXPECT_TRUE(sink.seen.empty());
    for (int i = 0; i < 4; ++i) progress->markFileCompleted(i, i == 2 ? -5 : 10);
    ASSERT_EQ(sink.seen.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(sink.seen[static_cast<std::size_t>(i)].fractionCompleted, 0.25 * (i + 1));

    Sink none;
    auto empty = ConcurrentProgress::make({none.handler(), 0.5}, 100, 0);
    empty->markFileCompleted(0, 1);
    EXPECT_DOUBLE_EQ(none.seen.back().fractionCompleted, 0.5);
    EXPECT_FALSE(ConcurrentProgress::make({{}, 1.0}, 100, 1)->liveBytesCallback(0));
}

TEST(ProgressReporter, SingleFileCallbackScalesByTheDownloadShare) {
    Sink sink;
    ProgressReporter reporter{sink.handler(), 0.5};
    (*reporter.liveBytesCallback(100, 0, 0, 1))(400, -1);
    EXPECT_TRUE(sink.seen.empty());
    auto cb = *reporter.liveBytesCallback(100, 1000, 2, 5);
    cb(400, 1000);
    cb(5000, 1000);
    ASSERT_EQ(sink.seen.size(), 2u);
    EXPECT_DOUBLE_EQ(sink.seen[0].fractionCompleted, 0.25);
    EXPECT_EQ(sink.seen[0].phase, DownloadPhase::downloading(2, 5));
    EXPECT_DOUBLE_EQ(sink.seen[1].fractionCompleted, 0.5);
    EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 1, 0, 1));
}

TEST(ProgressEmitter, SessionsStreamClampedFractionsBetweenZeroAndOne) {
    ProgressEmitter emitter;
    emitter.report(0.3);  // no session: dropped
    auto stream = emitter.ensureSession();
    EXPECT_EQ(emitter.ensureSession(), stream);
    emitter.report(1.7);
    emitter.report(-0.2);
    emitter.report(0.5);
    emitter.finishSession();
    emitter.finishSession();
    std::vector<double> got;
    while (auto v = stream->next()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<double>{0.0, 1.0, 0.0, 0.5, 1.0}));

    auto second = emitter.ensureSession();
    EXPECT_NE(second, stream);
    emitter.failSession(std::make_exception_ptr(std::runtime_error("boom")));
    emitter.report(0.4);
    EXPECT_EQ(second->next(), 0.0);
    EXPECT_THROW(second->next(), std::runtime_error);
    EXPECT_FALSE(emitter.isActive());
}
