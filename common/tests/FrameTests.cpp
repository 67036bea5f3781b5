#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tavro/Frame.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint8_t type, std::uint32_t length) {
    return {type, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A real pipe whose write end is fed by a thread in pieces of `piece` bytes (0: all at once),
// with a pause between pieces so the reader sees short reads.
class FedPipe {
public:
    FedPipe(Bytes bytes, std::size_t piece = 0) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        readFd_ = fds[0];
        writeFd_ = fds[1];
        feeder_ = std::thread([this, bytes = std::move(bytes), piece] {
            std::size_t at = 0;
            while (at < bytes.size()) {
                std::size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
                ssize_t w = ::write(writeFd_, bytes.data() + at, n);
                if (w <= 0) break;
                at += static_cast<std::size_t>(w);
                if (piece != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::close(writeFd_);
        });
    }
    ~FedPipe() {
        ::close(readFd_);  // unblocks a feeder stuck on a full pipe (EPIPE; SIGPIPE is ignored below)
        feeder_.join();
    }
    int fd() const { return readFd_; }

private:
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread feeder_;
};

struct IgnoreSigpipe {
    IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignoreSigpipe;

struct ErrorCase {
    const char* name;
    Bytes input;
    tavro::FrameReadError::Kind kind;
    std::string message;  // checked for malformed only
};

TEST(FrameReader, RefusesBadInputWithTheRightError) {
    const std::vector<ErrorCase> cases = {
        {"empty input", {}, tavro::FrameReadError::Kind::eof, ""},
        {"three header bytes", {1, 4, 0}, tavro::FrameReadError::Kind::eof, ""},
        {"body cut short", concat(header(1, 10), Bytes{'{', '"'}), tavro::FrameReadError::Kind::eof, ""},
        {"type 0", header(0, 2), tavro::FrameReadError::Kind::malformed, "Unknown frame type 0"},
        {"type 3", header(3, 2), tavro::FrameReadError::Kind::malformed, "Unknown frame type 3"},
        {"type 255", header(255, 0), tavro::FrameReadError::Kind::malformed, "Unknown frame type 255"},
        // The type is looked at before the length.
        {"type 9 and too large", header(9, 0xFFFFFFFF), tavro::FrameReadError::Kind::malformed,
         "Unknown frame type 9"},
        {"one byte over the cap", header(1, tavro::kMaxFrameLength + 1), tavro::FrameReadError::Kind::malformed,
         "Frame too large: 67108865"},
        {"largest length", header(2, 0xFFFFFFFF), tavro::FrameReadError::Kind::malformed,
         "Frame too large: 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedPipe pipe(c.input);
        try {
            tavro::readFrame(pipe.fd());
            ADD_FAILURE() << "no error";
        } catch (const tavro::FrameReadError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (c.kind == tavro::FrameReadError::Kind::malformed) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(FrameReader, UnknownTypeConsumesOnlyTheHeader) {
    FedPipe pipe(concat(header(7, 3), Bytes{'a', 'b', 'c'}));
    EXPECT_THROW(tavro::readFrame(pipe.fd()), tavro::FrameReadError);
    EXPECT_EQ(tavro::readExact(pipe.fd(), 3), (Bytes{'a', 'b', 'c'}));
}

TEST(FrameReader, ReadsConsecutiveFramesIncludingEmptyOnes) {
    Bytes input = header(1, 0);
    input = concat(input, concat(header(1, 2), Bytes{'{', '}'}));
    input = concat(input, concat(header(2, 4), Bytes{1, 0, 0, 0}));
    FedPipe pipe(input);

    auto first = tavro::readFrame(pipe.fd());
    EXPECT_EQ(first.type, tavro::FrameType::command);
    EXPECT_TRUE(first.body.empty());
    auto second = tavro::readFrame(pipe.fd());
    EXPECT_EQ(second.type, tavro::FrameType::command);
    EXPECT_EQ(second.body, (Bytes{'{', '}'}));
    auto third = tavro::readFrame(pipe.fd());
    EXPECT_EQ(third.type, tavro::FrameType::audio);
    EXPECT_EQ(tavro::audioStreamId(third.body), 1u);
    EXPECT_TRUE(tavro::audioPcm(third.body).empty());
    try {
        tavro::readFrame(pipe.fd());
        ADD_FAILURE() << "expected end of input";
    } catch (const tavro::FrameReadError& e) {
        EXPECT_TRUE(e.isEof());
    }
}

TEST(FrameReader, ReassemblesFramesDeliveredInSmallPieces) {
    Bytes body(1000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
    FedPipe pipe(concat(header(2, 1000), body), 3);  // the header itself arrives split
    auto frame = tavro::readFrame(pipe.fd());
    EXPECT_EQ(frame.type, tavro::FrameType::audio);
    EXPECT_EQ(frame.body, body);
}

TEST(FrameReader, AFrameOfSeveralMegabytesInPiecesIsReadWholeOrNotAtAll) {
    // Pieces that do not divide the reader's room, so that reads end on either side of where it grows.
    Bytes body((std::size_t{2} << 20) + 7);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
    {
        FedPipe pipe(concat(header(2, static_cast<std::uint32_t>(body.size())), body), 65'537);
        EXPECT_EQ(tavro::readFrame(pipe.fd()).body, body);
    }
    const Bytes cut(body.begin(), body.end() - 3);
    FedPipe pipe(concat(header(2, static_cast<std::uint32_t>(body.size())), cut), 65'537);
    try {
        tavro::readFrame(pipe.fd());
        ADD_FAILURE() << "no error";
    } catch (const tavro::FrameReadError& e) {
        EXPECT_TRUE(e.isEof());
    }
}

TEST(FrameReader, AcceptsABodyOfExactlyTheCap) {
    Bytes body(tavro::kMaxFrameLength);
    body.front() = 0xAB;
    body.back() = 0xCD;
    FedPipe pipe(concat(header(1, tavro::kMaxFrameLength), body));
    auto frame = tavro::readFrame(pipe.fd());
    ASSERT_EQ(frame.body.size(), tavro::kMaxFrameLength);
    EXPECT_EQ(frame.body.front(), 0xAB);
    EXPECT_EQ(frame.body.back(), 0xCD);
}

TEST(FrameReader, AFailedReadIsMalformedNotEof) {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY);  // read(2) on a directory fails with EISDIR
    ASSERT_GE(fd, 0);
    try {
        tavro::readFrame(fd);
        ADD_FAILURE() << "no error";
    } catch (const tavro::FrameReadError& e) {
        EXPECT_EQ(e.kind(), tavro::FrameReadError::Kind::malformed);
        EXPECT_EQ(std::string(e.what()).rfind("read failed: ", 0), 0u) << e.what();
    }
    ::close(fd);
}

TEST(AudioBody, StreamIdAndPcmScaling) {
    EXPECT_EQ(tavro::audioStreamId(Bytes{1, 0, 0}), std::nullopt);
    EXPECT_EQ(tavro::audioStreamId(Bytes{1, 0, 0, 0}), 1u);
    EXPECT_EQ(tavro::audioStreamId(Bytes{0x78, 0x56, 0x34, 0x12, 9}), 0x12345678u);
    EXPECT_TRUE(tavro::audioPcm(Bytes{1, 0, 0, 0, 9}).size() == 1);  // odd byte, no sample
    EXPECT_TRUE(tavro::pcm16ToFloat(tavro::audioPcm(Bytes{1, 0, 0, 0, 9})).empty());

    const auto samples = tavro::pcm16ToFloat(Bytes{0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x40, 0x11});
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(samples[0], -1.0f);
    EXPECT_EQ(samples[1], 32767.0f / 32768.0f);
    EXPECT_EQ(samples[2], 0.0f);
    EXPECT_EQ(samples[3], -1.0f / 32768.0f);
    EXPECT_EQ(samples[4], 0.5f);
}

}  // namespace
