#pragma once
// The three chunk sizes of the end-of-utterance model and the window geometry each one fixes
// (16 kHz audio). The case, not durationMs, names the nominal size: ms320 analyses 630 ms windows.
#include <array>
#include <string_view>

namespace vocalith {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

inline constexpr std::array<StreamingChunkSize, 3> allStreamingChunkSizes{
    StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280};

struct StreamingChunkGeometry {
    int chunkSamples;    // samples in one analysis window fed to the encoder
    int shiftSamples;    // new audio per chunk: how far the window advances
    int durationMs;      // chunkSamples / 16
    int melFrames;       // (chunkSamples + 512 - 400) / 160 + 1
    int validOutputLen;  // encoder frames of each window that are decoded
    int preCacheSize;    // time length of the encoder's pre-cache
    std::string_view modelSubdirectory;
};

constexpr StreamingChunkGeometry geometry(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return {2560, 1280, 160, 17, 2, 16, "160ms"};
        case StreamingChunkSize::ms320: return {10080, 5120, 630, 64, 4, 9, "320ms"};
        case StreamingChunkSize::ms1280: return {20480, 20480, 1280, 129, 16, 16, "1280ms"};
    }
    return {2560, 1280, 160, 17, 2, 16, "160ms"};
}

constexpr int chunkSamples(StreamingChunkSize s) { return geometry(s).chunkSamples; }
constexpr int shiftSamples(StreamingChunkSize s) { return geometry(s).shiftSamples; }
constexpr int durationMs(StreamingChunkSize s) { return geometry(s).durationMs; }
constexpr int melFrames(StreamingChunkSize s) { return geometry(s).melFrames; }
constexpr int validOutputLen(StreamingChunkSize s) { return geometry(s).validOutputLen; }
constexpr int preCacheSize(StreamingChunkSize s) { return geometry(s).preCacheSize; }
constexpr std::string_view modelSubdirectory(StreamingChunkSize s) { return geometry(s).modelSubdirectory; }

// The case name ("ms160", ...), for log lines and display texts built from the nominal size.
constexpr std::string_view caseName(StreamingChunkSize s) {
    switch (s) {
        case StreamingChunkSize::ms160: return "ms160";
        case StreamingChunkSize::ms320: return "ms320";
        case StreamingChunkSize::ms1280: return "ms1280";
    }
    return "ms160";
}

}  // namespace vocalith
