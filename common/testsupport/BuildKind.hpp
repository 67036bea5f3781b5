#pragma once
// What a test can know of the build it runs in.

namespace tavro::testsupport {

// Built with ThreadSanitizer: every run is several times slower and its shadow memory grows with
// what the program touches, so a run's time and memory say nothing of the program's own cost.
inline constexpr bool kThreadSanitizer =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

}  // namespace tavro::testsupport
