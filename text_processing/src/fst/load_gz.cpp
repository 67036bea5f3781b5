// Reading a bundled grammar: gzip, then the OpenFST binary image.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include <fst/arcsort.h>

#include "fst/GrammarImpl.hpp"

namespace text_processing::fst {

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;

namespace {

constexpr std::size_t kReadBuffer = 32 * 1024;
constexpr std::int32_t kFstMagic = 0x7EB2FDD6;

std::optional<std::string> inflate_gzip(const std::uint8_t* data, std::size_t size) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  std::string out;
  std::uint8_t buf[kReadBuffer];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buf), sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // truncated member
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// The library's reader trusts state numbers in arcs; a damaged image must not reach composition.
bool well_formed(const ::fst::StdVectorFst& m) {
  const auto n = m.NumStates();
  if (n > 0 && (m.Start() < 0 || m.Start() >= n)) return false;
  for (::fst::StdArc::StateId s = 0; s < n; ++s) {
    for (::fst::ArcIterator<::fst::StdVectorFst> it(m, s); !it.Done(); it.Next()) {
      const auto& a = it.Value();
      if (a.nextstate < 0 || a.nextstate >= n) return false;
    }
  }
  return true;
}

void report(const char* what) { std::fprintf(stderr, "text_processing: %s\n", what); }

}  // namespace

std::unique_ptr<const Grammar> load_gz(const std::uint8_t* compressed, std::size_t size) {
  auto image = inflate_gzip(compressed, size);
  if (!image) {
    report("bundled grammar is not valid gzip");
    return nullptr;
  }
  // Checked here so that a foreign file is turned away before the library's reader logs about it.
  std::int32_t magic = 0;
  if (image->size() < sizeof magic || (std::memcpy(&magic, image->data(), sizeof magic), magic != kFstMagic)) {
    report("bundled grammar is not valid OpenFST binary");
    return nullptr;
  }
  std::istringstream in(std::move(*image));
  ::fst::FstReadOptions opts("grammar");
  std::unique_ptr<::fst::StdVectorFst> m(::fst::StdVectorFst::Read(in, opts));
  if (!m || m->Properties(::fst::kError, false) || !well_formed(*m)) {
    report("bundled grammar is not valid OpenFST binary");
    return nullptr;
  }
  auto impl = std::make_unique<Grammar::Impl>();
  impl->machine = std::move(*m);
  // Composition looks arcs up by input label; the stored grammars are sorted already.
  ::fst::ArcSort(&impl->machine, ::fst::ILabelCompare<::fst::StdArc>());
  return std::make_unique<const Grammar>(std::move(impl));
}

}  // namespace text_processing::fst
