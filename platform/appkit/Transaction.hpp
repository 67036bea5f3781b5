#pragma once
// Groups the animations added between begin() and commit(); a completion given to the group runs
// once every animation of it has finished or been removed (at once after commit when it has none).
// Completions run on the main run loop, from update().
#include <cstdint>
#include <functional>
#include <memory>

namespace appkit {

class Layer;

class Transaction {
public:
    static void begin();
    static void setCompletion(std::function<void()> completion);
    static void commit();

    // The group the next animation joins (0 outside any transaction with a completion).
    static std::uint64_t currentGroup();
    static void animationAdded(std::uint64_t group, const std::shared_ptr<Layer>& layer);
    static void animationEnded(std::uint64_t group);

    // The media time of the main run loop.
    static double now();
    // Retires finished animations and runs due completions.
    static void update();
    // The earliest end of a running finite animation, or a negative value.
    static double nextDeadline();
    static bool animating();
};

}  // namespace appkit
