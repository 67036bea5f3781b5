// Vocabulary files come from the model folder: any bytes must give a tokenizer or a
// TokenizerError, and decoding and script checks of whatever pieces it holds must not fail.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asr/TokenLanguageFilter.hpp"
#include "asr/Tokenizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        char name[] = "/tmp/vocalith-vocab-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        vocalith::Tokenizer tokenizer(path);
        std::vector<int> ids;
        for (const auto& [id, piece] : tokenizer.vocabulary()) {
            ids.push_back(id);
            (void)vocalith::TokenLanguageFilter::matches(piece, vocalith::Script::cyrillic);
        }
        (void)tokenizer.decode(ids);
    } catch (const vocalith::TokenizerError&) {
    }
    return 0;
}
