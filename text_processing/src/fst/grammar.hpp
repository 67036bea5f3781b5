// A compiled grammar: one weighted transducer over UTF-8 bytes, immutable once loaded.
// The transducer library stays behind this header; only the engine's sources include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace text_processing::fst {

class Grammar {
 public:
  struct Impl;
  explicit Grammar(std::unique_ptr<Impl> impl);
  ~Grammar();
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Built with -std=gnu++17 like every source that includes the transducer library (its headers
// predate C++20), so nothing here may need C++20.

// Inflates a gzip member holding an OpenFST binary "const" or "vector" transducer of "standard" arcs.
// Nothing (with one line on standard error) when the bytes are not valid gzip or not such a
// transducer: a broken grammar must cost its language, never the host process.
std::unique_ptr<const Grammar> load_gz(const std::uint8_t* compressed, std::size_t size);

}  // namespace text_processing::fst
