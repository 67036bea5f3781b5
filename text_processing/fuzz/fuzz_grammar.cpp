// Feeds arbitrary transducer images (gzip-wrapped here, as the library stores them) to the grammar
// loader, and runs whatever loads over a few short texts.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fst/grammar.hpp"
#include "fst/engine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  std::string gz(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(gz.data());
  z.avail_out = static_cast<uInt>(gz.size());
  const int rc = deflate(&z, Z_FINISH);
  gz.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return 0;

  auto grammar = text_processing::fst::load_gz(reinterpret_cast<const std::uint8_t*>(gz.data()), gz.size());
  if (grammar) {
    for (const char* text : {"", "a", "ab", "ac", "b", "abc"})
      (void)text_processing::fst::engine::apply(grammar.get(), text);
  }
  return 0;
}
