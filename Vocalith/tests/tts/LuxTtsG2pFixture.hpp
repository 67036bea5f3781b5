#pragma once
// A small lexicon and rules file of our own for the LuxTTS converter tests, written to a scratch folder.
#include <fstream>
#include <stdexcept>
#include <string>

#include "tavro/RawDeflate.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace luxtts_fixture {

using tavro::deflateRaw;

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// key, mid, final, unstr, vowel, pause, start, rvar
inline const char* const kLexicon =
    "cat\tk\u02C8\u00E6t\t\t\t\tk\u02C8\u00E6\u0294\n"
    "dog\td\u02C8\u0254\u0261\td\u02C8\u0254\u02D0\u0261\n"
    "bus\tb\u02C8\u028Cs\n"
    "the\t\u00F0\u0259\t\t\t\u00F0i\n"
    "to\tt\u02C8u\u02D0\t\tt\u0259\n"
    "for\tf\u02C8\u0254\u02D0\t\t\t\t\t\tf\u02C8\u0254\u02D0\u0279\n"
    "red\t\u0279\u02C8\u025Bd\n"
    "so\ts\u02C8o\u028A\t\t\t\t\ts\u02CCo\u028A\n"
    "were\tw\u02C8\u025C\t\tw\u025C\tw\u02C8\u025C\u0279\n"
    "at\t\u02C8\u00E6t\t\t\u0259t\t\u02C8\u00E6\u027E\n"
    "of\t\u0259v\n"
    "apple\t\u02C8\u00E6p\u0259l\n"
    "read\t\u0279\u02C8i\u02D0d\n"
    "record\t\u0279\u02C8\u025Bk\u0254\u02D0\u0279d\n"
    "records\t\u0279\u02C8\u025Bk\u0254\u02D0\u0279dz\n"
    "have\th\u02C8\u00E6v\n"
    "he\th\u02C8i\u02D0\n"
    "i\t\u02C8a\u026A\n"
    "won't\tw\u02C8o\u028Ant\n"
    "didn't\td\u02C8\u026Ad\u0259nt\n"
    "it's\t\u02C8\u026Ats\n"
    "don't\td\u02C8o\u028Ant\n"
    "and\t\u02C8\u00E6nd\n"
    "but\tb\u02C8\u028Ct\n"
    "really\t\u0279\u02C8i\u0259li\n"
    "nasa\tn\u02C8\u00E6s\u0259\n"
    "us\t\u02C8\u028Cs\n"
    "US\tju\u02D0\u025Bs\n"
    "x-ray\t\u02C8\u025Bks\u0279\u02CCe\u026A\n"
    "new\tn\u02C8u\u02D0\n"
    "york\tj\u02C8\u0254\u02D0\u0279k\n"
    "city\ts\u02C8\u026A\u027Ei\n"
    "Paris\tp\u02C8\u00E6\u0279\u026As\n"
    "box\tb\u02C8\u0251\u02D0ks\n"
    "church\tt\u0283\u02C8\u025C\u02D0t\u0283\n"
    "thank\t\u03B8\u02C8\u00E6\u014Bk\n"
    "you\tj\u02C8u\u02D0\n"
    "good\t\u0261\u02C8\u028Ad\n"
    "morning\tm\u02C8\u0254\u02D0\u0279n\u026A\u014B\n"
    // Loader edge cases.
    "lonely\n"
    "blank\t\n"
    "full\tm\tf\tu\tv\tp\ts\tr\textra\n"
    "gaps\tm\t\tu\n"
    "dup\tfirst\n"
    "dup\tsecond\n"
    "crlf\tk\r\n"
    "\n";

inline const char* const kAux = R"({
  "phrases": {
    "new york": {"mid": "n\u02CCu\u02D0j\u02C8\u0254\u02D0\u0279k", "midcap": "n\u02C8u\u02D0 j\u02C8\u0254\u02D0\u0279k",
                 "startcap": "n\u02C8u\u02D0j\u0254\u02D0\u0279k"},
    "new york city": {"mid": "n\u02CCu\u02D0j\u02CC\u0254\u02D0\u0279ks\u02C8\u026A\u027Ei"},
    "thank you": {"final": "\u03B8\u02C8\u00E6\u014Bkju\u02D0"},
    "good morning": {"start": "\u0261\u028Adm\u02C8\u0254\u02D0\u0279n\u026A\u014B", "flags": ["$atend", "x"]},
    "odd  phrase": {"mid": 5, "flags": "$atend"}
  },
  "homographs": {
    "read": {"verb": "\u0279\u02C8i\u02D0d", "past": "\u0279\u02C8\u025Bd"},
    "record": {"noun": "\u0279\u02C8\u025Bk\u025Ad", "verb": "\u0279\u1D7Bk\u02C8\u0254\u02D0\u0279d"},
    "records": {"verb": "\u0279\u1D7Bk\u02C8\u0254\u02D0\u0279dz"}
  },
  "flag_sets": {
    "verbf": ["to", "will", "did", "i"], "verbsf": ["he"], "nounf": ["the"], "pastf": ["have", "is"],
    "pause": ["and"], "brk": ["but"], "allcaps": ["nasa", "us"], "abbrev": ["us"]
  },
  "letters": {
    "a": "\u02C8e\u026A", "b": "b\u02C8i\u02D0", "c": "s\u02C8i\u02D0", "d": "d\u02C8i\u02D0", "e": "\u02C8i\u02D0",
    "f": "\u02C8\u025Bf", "g": "d\u0292\u02C8i\u02D0", "h": "\u02C8e\u026At\u0283", "i": "\u02C8a\u026A",
    "j": "d\u0292\u02C8e\u026A", "k": "k\u02C8e\u026A", "l": "\u02C8\u025Bl", "m": "\u02C8\u025Bm", "n": "\u02C8\u025Bn",
    "o": "\u02C8o\u028A", "p": "p\u02C8i\u02D0", "r": "\u02C8\u0251\u02D0\u0279", "s": "\u02C8\u025Bs",
    "t": "t\u02C8i\u02D0", "u": "j\u02C8u\u02D0", "v": "v\u02C8i\u02D0", "w": "d\u02C8\u028Cb\u0259lju\u02D0",
    "x": "\u02C8\u025Bks", "y": "w\u02C8a\u026A", "z": "z\u02C8i\u02D0"
  }
})";

// The two resource files in a scratch folder removed with the fixture.
struct Files {
    tavro::testsupport::TempDir dir;
    std::string lexicon = dir.file("luxtts_en_us_lexicon.tsv.zz");
    std::string aux = dir.file("luxtts_en_us_g2p_aux.json");

    explicit Files(const std::string& lexiconText = kLexicon, const std::string& auxJson = kAux) {
        writeFile(lexicon, deflateRaw(lexiconText));
        writeFile(aux, auxJson);
    }
};

}  // namespace luxtts_fixture
