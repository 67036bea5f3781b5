// A library planted where hushkeeper runs, in place of tunesense: when anything loads it, it leaves a
// line in the file TAVRO_TEST_PLANTED_MARK names, so a test can tell that it ran.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark() {
    const char* mark = std::getenv("TAVRO_TEST_PLANTED_MARK");
    if (!mark) return;
    if (std::FILE* f = std::fopen(mark, "a")) {
        std::fputs("library\n", f);
        std::fclose(f);
    }
    std::printf("__TAVRO_APPSTATE__{\"pid\":4242,\"playing\":true}\n");
    std::fflush(stdout);
}

}  // namespace
