// Feeds arbitrary bytes to the readers of the Mandarin tables. The first byte picks the reader:
// 0 singles, 1 phrases, 2 HMM emissions, 3 polyphone catalogue, 4 custom lexicon; the rest is the
// file. Only the readers' own errors are expected.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tts/g2p/MandarinCustomLexicon.hpp"
#include "tts/g2p/MandarinJiebaHmm.hpp"
#include "tts/g2p/MandarinPinyinDict.hpp"
#include "tts/g2p/MandarinPolyphoneCatalog.hpp"
#include "runtime/StringUtils.hpp"
#include "tts/kokoro/KokoroAneError.hpp"

using namespace vocalith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    const std::string text(body.begin(), body.end());
    try {
        switch (data[0] % 5) {
            case 0: (void)MandarinPinyinDict::parseSingles(body); break;
            case 1: (void)MandarinPinyinDict::parsePhrases(body); break;
            case 2: {
                const std::vector<std::uint8_t> start(16, 0), trans(64, 0);
                const MandarinJiebaHmm hmm(MandarinJiebaHmmTables(start, trans, body));
                const auto [s, t, e] = hmm.tables().encoded();
                (void)MandarinJiebaHmmTables(s, t, e);
                break;
            }
            case 3:
                if (StringUtils::isValidUtf8(text)) (void)MandarinPolyphoneCatalog(text);
                break;
            default:
                if (StringUtils::isValidUtf8(text)) (void)MandarinCustomLexicon::parse(text);
                break;
        }
    } catch (const MandarinPinyinDict::LoadError&) {
    } catch (const MandarinJiebaHmmTables::LoadError&) {
    } catch (const MandarinPolyphoneCatalog::LoadError&) {
    } catch (const KokoroAneError&) {
    }
    return 0;
}
