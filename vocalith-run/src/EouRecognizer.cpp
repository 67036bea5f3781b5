#include "EouRecognizer.hpp"

namespace vocalith_run {

StreamingChunkSize chunkSizeForMilliseconds(std::int64_t chunkMs) {
    if (chunkMs == 160) return StreamingChunkSize::ms160;
    if (chunkMs == 1280) return StreamingChunkSize::ms1280;
    return StreamingChunkSize::ms320;
}

int milliseconds(StreamingChunkSize size) {
    switch (size) {
        case StreamingChunkSize::ms160: return 160;
        case StreamingChunkSize::ms320: return 320;
        case StreamingChunkSize::ms1280: return 1280;
    }
    return 320;
}

std::string_view folderName(StreamingChunkSize size) { return vocalith::modelSubdirectory(size); }

}  // namespace vocalith_run
