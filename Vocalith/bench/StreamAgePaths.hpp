#pragma once
// The streaming paths the stream-age bench drives, each behind one small interface.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

namespace platform::avfoundation {
class AVAudioPCMBuffer;
}

namespace streamage {

// The samples as a 16 kHz mono float buffer.
std::shared_ptr<platform::avfoundation::AVAudioPCMBuffer> pcmBuffer(std::span<const float> samples);

class Stream {
public:
    virtual ~Stream() = default;
    // The next buffer of 16 kHz mono samples.
    virtual void feed(std::span<const float> samples) = 0;
    // Returns once the work of every buffer fed so far is done (for paths that decode on a thread of their own).
    virtual void settle() {}
    virtual void finish() {}
    // What the stream made, to show that it worked throughout (its text's size, say).
    virtual std::string made() const { return {}; }
};

using Paths = std::map<std::string, std::function<std::unique_ptr<Stream>()>>;
// Every path, by name.
const Paths& paths();

// Each group of paths adds its own.
void addNemotronPaths(Paths& paths);
void addParakeetPaths(Paths& paths);
void addDiarizationPaths(Paths& paths);

}  // namespace streamage
