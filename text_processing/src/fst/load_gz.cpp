// Reading a bundled grammar: a gzip member holding an OpenFST binary image, inflated as it is read.
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <streambuf>
#include <new>
#include <string>
#include <istream>
#include <memory>

#include <fst/arcsort.h>
#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include "fst/grammar_impl.hpp"

namespace text_processing::fst {

Grammar::Grammar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Grammar::~Grammar() = default;

namespace {

using Arc = ::fst::StdArc;
using StateId = Arc::StateId;
using ConstMachine = ::fst::StdConstFst;
using ConstState = ConstMachine::ConstState;

constexpr std::int32_t kFstMagic = 0x7EB2FDD6;
// The unaligned layout of a "const" image, the only one the builder writes.
constexpr std::int32_t kConstVersion = 2;
// Deflate never expands more than about 1032 to 1: a header promising more data than the member
// can hold is damaged, and must not size an allocation.
constexpr std::uint64_t kMaxInflateRatio = 1040;

// Inflates the member while the transducer reader reads: large reads land straight in the reader's
// own arrays, so the image is never held whole. Bytes already taken out can be handed out again.
class GzipSource final : public std::streambuf {
 public:
  GzipSource(const std::uint8_t* data, std::size_t size) {
    ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    init_ = ok_;
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    setg(buf_, buf_, buf_);
  }
  ~GzipSource() override {
    if (init_) inflateEnd(&z_);
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // The next reads return these bytes (kept alive by the caller) before inflating further.
  void replay(char* bytes, std::size_t n) {
    rest_.assign(gptr(), egptr());
    setg(bytes, bytes, bytes + n);
  }

  // The member is damaged or cut short (as far as it was inflated).
  bool broken() const { return !ok_; }

  // Every byte was read and the member ended with a matching checksum.
  bool finished() {
    if (gptr() < egptr() || !rest_.empty()) return false;
    char extra;
    return inflate_into(&extra, 1) == 0 && ended_;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!rest_.empty()) {
      // What was buffered before a replay comes next.
      const std::size_t n = rest_.size();
      std::memcpy(buf_, rest_.data(), n);
      rest_.clear();
      setg(buf_, buf_, buf_ + n);
      return traits_type::to_int_type(*gptr());
    }
    const std::size_t got = inflate_into(buf_, sizeof buf_);
    if (got == 0) return traits_type::eof();
    setg(buf_, buf_, buf_ + got);
    return traits_type::to_int_type(*gptr());
  }

  std::streamsize xsgetn(char* s, std::streamsize n) override {
    advise_huge_pages(s, static_cast<std::size_t>(n));
    std::streamsize done = 0;
    while (done < n) {
      const std::streamsize buffered = egptr() - gptr();
      if (buffered > 0) {
        const std::streamsize k = std::min(buffered, n - done);
        std::memcpy(s + done, gptr(), static_cast<std::size_t>(k));
        // gbump takes an int; a replayed region may be larger.
        setg(eback(), gptr() + k, egptr());
        done += k;
      } else if (rest_.empty() && n - done >= static_cast<std::streamsize>(sizeof buf_)) {
        const std::size_t got = inflate_into(s + done, static_cast<std::size_t>(n - done));
        if (got == 0) break;
        done += static_cast<std::streamsize>(got);
      } else if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
        break;
      }
    }
    return done;
  }

 private:
  // The arrays a large grammar is read into are fresh memory written once, front to back: on huge
  // pages that costs far fewer page faults.
  static void advise_huge_pages(char* p, std::size_t n) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
  }

  std::size_t inflate_into(char* out, std::size_t n) {
    std::size_t total = 0;
    while (ok_ && !ended_ && total < n) {
      const auto chunk = static_cast<uInt>(std::min<std::size_t>(n - total, UINT_MAX));
      z_.next_out = reinterpret_cast<Bytef*>(out + total);
      z_.avail_out = chunk;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      total += chunk - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK) {
        ok_ = false;  // damaged, or cut short (no progress with input exhausted)
      }
    }
    return total;
  }

  z_stream z_{};
  bool init_ = false;
  bool ok_ = false;
  bool ended_ = false;
  std::string rest_;
  char buf_[32 * 1024];
};

// Claims that would steer composition or epsilon removal onto a path that is sound only when they
// hold, and that the walk below does not confirm. The builder's grammars never make them; an image
// that does is read into a vector machine and the claims are dropped.
constexpr std::uint64_t kUncheckedClaims = ::fst::kAcyclic | ::fst::kInitialAcyclic | ::fst::kTopSorted |
                                           ::fst::kIDeterministic | ::fst::kODeterministic | ::fst::kUnweighted |
                                           ::fst::kString;

// The arcs of one state, each checked as it passes against every claim the image makes of single
// arcs: targets within the machine, label order, acceptor, no epsilons; then its epsilon counts.
class StateArcs {
 public:
  StateArcs(std::uint64_t claims, std::size_t num_states) : claims_(claims), num_states_(num_states) {}
  bool take(const Arc& arc) {
    if (arc.nextstate < 0 || static_cast<std::size_t>(arc.nextstate) >= num_states_) return false;
    if ((claims_ & ::fst::kILabelSorted) && arc.ilabel < last_in_) return false;
    if ((claims_ & ::fst::kOLabelSorted) && arc.olabel < last_out_) return false;
    if ((claims_ & ::fst::kAcceptor) && arc.ilabel != arc.olabel) return false;
    if ((claims_ & ::fst::kNoEpsilons) && arc.ilabel == 0 && arc.olabel == 0) return false;
    if ((claims_ & ::fst::kNoIEpsilons) && arc.ilabel == 0) return false;
    if ((claims_ & ::fst::kNoOEpsilons) && arc.olabel == 0) return false;
    last_in_ = arc.ilabel;
    last_out_ = arc.olabel;
    in_eps_ += arc.ilabel == 0;
    out_eps_ += arc.olabel == 0;
    return true;
  }
  bool counted(std::size_t stated_in_eps, std::size_t stated_out_eps) const {
    return stated_in_eps == in_eps_ && stated_out_eps == out_eps_;
  }

 private:
  std::uint64_t claims_;
  std::size_t num_states_;
  Arc::Label last_in_ = 0;
  Arc::Label last_out_ = 0;
  std::size_t in_eps_ = 0;
  std::size_t out_eps_ = 0;
};

// The library's reader trusts state numbers in arcs, and its algorithms trust the properties an image
// claims; a damaged image must not reach composition. Every claim about single arcs is checked here.
template <class Machine>
bool well_formed(const Machine& machine) {
  const std::uint64_t claims = machine.Properties(::fst::kFstProperties, false);
  if (claims & ::fst::kError) return false;
  const StateId count = machine.NumStates();
  const StateId start = machine.Start();
  if (start != ::fst::kNoStateId && (start < 0 || start >= count)) return false;
  for (StateId state = 0; state < count; ++state) {
    StateArcs arcs(claims, static_cast<std::size_t>(count));
    for (::fst::ArcIterator<Machine> it(machine, state); !it.Done(); it.Next())
      if (!arcs.take(it.Value())) return false;
    if (!arcs.counted(machine.NumInputEpsilons(state), machine.NumOutputEpsilons(state))) return false;
  }
  return true;
}

std::unique_ptr<const ::fst::StdFst> sorted_vector(std::unique_ptr<::fst::StdVectorFst> m) {
  if (!m || !well_formed(*m)) return nullptr;
  m->SetProperties(0, kUncheckedClaims);
  ::fst::ArcSort(m.get(), ::fst::ILabelCompare<Arc>());
  return m;
}

// Serves bytes already in memory.
class MemorySource final : public std::streambuf {
 public:
  explicit MemorySource(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

// The library's reader reserves each state's arcs by the count it reads; walk the layout first
// (final weight, arc count, arcs) so that no count larger than the bytes behind it is believed.
bool vector_layout_fits(const std::string& body, std::int64_t num_states) {
  constexpr std::size_t kStateHead = sizeof(float) + sizeof(std::int64_t);
  constexpr std::size_t kArcBytes = 3 * sizeof(std::int32_t) + sizeof(float);
  std::size_t at = 0;
  for (std::int64_t s = 0; num_states < 0 ? at < body.size() : s < num_states; ++s) {
    if (body.size() - at < kStateHead) return false;
    std::int64_t narcs = 0;
    std::memcpy(&narcs, body.data() + at + sizeof(float), sizeof narcs);
    at += kStateHead;
    if (narcs < 0 || static_cast<std::uint64_t>(narcs) > (body.size() - at) / kArcBytes) return false;
    at += static_cast<std::size_t>(narcs) * kArcBytes;
  }
  return at == body.size();
}

// Images of the "vector" kind (not what the builder writes) are inflated whole, checked, then read.
std::unique_ptr<const ::fst::StdFst> read_vector(GzipSource& source, const ::fst::FstHeader& header) {
  if (header.GetFlags() != 0) return nullptr;  // symbol tables would sit before the states
  std::string body;
  char chunk[64 * 1024];
  for (std::streamsize got; (got = source.sgetn(chunk, sizeof chunk)) > 0;)
    body.append(chunk, static_cast<std::size_t>(got));
  if (source.broken() || !vector_layout_fits(body, header.NumStates())) return nullptr;
  MemorySource memory(body);
  std::istream in(&memory);
  ::fst::FstReadOptions opts("grammar");
  opts.header = &header;
  return sorted_vector(std::unique_ptr<::fst::StdVectorFst>(::fst::StdVectorFst::Read(in, opts)));
}

std::unique_ptr<Grammar::Impl> copied(const ::fst::StdFst* m) {
  if (m == nullptr) return nullptr;
  auto impl = std::make_unique<Grammar::Impl>();
  if (!engine::prepare(*impl, *m)) return nullptr;
  return impl;
}

// The image's state records, mapped on their own: freeing a block this large from malloc raises
// its mapping threshold, after which the loader's tables stay in the heap once freed.
class StateRecords {
 public:
  explicit StateRecords(std::size_t bytes) : bytes_(bytes) {
    if (bytes_ == 0) return;
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
  }
  StateRecords(const StateRecords&) = delete;
  StateRecords& operator=(const StateRecords&) = delete;
  ~StateRecords() { reset(); }
  char* get() const { return data_; }
  void reset() {
    if (data_ != nullptr) munmap(data_, bytes_);
    data_ = nullptr;
  }

 private:
  std::size_t bytes_;
  char* data_ = nullptr;
};

// A sorted image (input labels claimed sorted) that makes no unchecked claim is copied arc by arc as
// it is inflated, checked as well_formed() checks a machine, so that it is never held whole beside
// its copy.
std::unique_ptr<Grammar::Impl> copy_const(GzipSource& source, const ::fst::FstHeader& header, StateRecords& states,
                                          std::size_t num_states, std::size_t num_arcs) {
  const char* raw = states.get();
  const std::uint64_t claims = header.Properties();
  const std::int64_t start = header.Start();
  if (start != ::fst::kNoStateId && (start < 0 || static_cast<std::uint64_t>(start) >= num_states)) return nullptr;
  auto impl = std::make_unique<Grammar::Impl>();
  engine::Builder builder(*impl, num_states, num_arcs);
  constexpr std::size_t kChunk = 4096;
  std::unique_ptr<Arc[]> arcs(new Arc[kChunk]);
  for (std::size_t s = 0; s < num_states; ++s) {
    ConstState st;
    std::memcpy(&st, raw + s * sizeof(ConstState), sizeof st);
    builder.state(st.final_weight.Value());
    StateArcs checked(claims, num_states);
    for (std::size_t left = st.narcs; left > 0;) {
      const std::size_t k = std::min(left, kChunk);
      const auto bytes = static_cast<std::streamsize>(k * sizeof(Arc));
      if (source.sgetn(reinterpret_cast<char*>(arcs.get()), bytes) != bytes) return nullptr;
      for (std::size_t j = 0; j < k; ++j) {
        const Arc& a = arcs[j];
        if (!checked.take(a)) return nullptr;
        builder.arc(a.ilabel, a.olabel, a.weight.Value(), a.nextstate);
      }
      left -= k;
    }
    if (!checked.counted(st.niepsilons, st.noepsilons)) return nullptr;
  }
  // The image's states are all copied: let them go before finishing needs its own tables.
  states.reset();
  if (!builder.finish(start)) return nullptr;
  return impl;
}

std::unique_ptr<Grammar::Impl> read_const(GzipSource& source, const ::fst::FstHeader& header, std::uint64_t limit) {
  // No symbol tables and no alignment padding: the states read here are the ones the reader keeps.
  if (header.Version() != kConstVersion || header.GetFlags() != 0) return nullptr;
  const std::int64_t num_states = header.NumStates();
  const std::int64_t num_arcs = header.NumArcs();
  if (num_states < 0 || num_states > INT_MAX || num_arcs < 0 || num_arcs > UINT32_MAX) return nullptr;
  const auto states_bytes = static_cast<std::uint64_t>(num_states) * sizeof(ConstState);
  const auto arcs_bytes = static_cast<std::uint64_t>(num_arcs) * sizeof(Arc);
  if (states_bytes + arcs_bytes > limit) return nullptr;

  // The reader trusts each state's place in the arc array; check the states before it sees them.
  StateRecords raw(static_cast<std::size_t>(states_bytes));
  if (source.sgetn(raw.get(), static_cast<std::streamsize>(states_bytes)) !=
      static_cast<std::streamsize>(states_bytes)) {
    return nullptr;
  }
  std::uint64_t pos = 0;
  for (std::uint64_t at = 0; at < states_bytes; at += sizeof(ConstState)) {
    ConstState s;
    std::memcpy(&s, raw.get() + at, sizeof s);
    if (s.pos != pos || s.niepsilons > s.narcs || s.noepsilons > s.narcs) return nullptr;
    pos += s.narcs;
  }
  if (pos != static_cast<std::uint64_t>(num_arcs)) return nullptr;
  // The builder stores its grammars sorted, which spares both the library's machine and the sort.
  const std::uint64_t claims = header.Properties();
  if (!(claims & ::fst::kError) && (claims & (::fst::kILabelSorted | kUncheckedClaims)) == ::fst::kILabelSorted) {
    return copy_const(source, header, raw, static_cast<std::size_t>(num_states), static_cast<std::size_t>(num_arcs));
  }
  source.replay(raw.get(), static_cast<std::size_t>(states_bytes));

  std::istream in(&source);
  ::fst::FstReadOptions opts("grammar");
  opts.header = &header;
  std::unique_ptr<ConstMachine> m(ConstMachine::Read(in, opts));
  if (!m || !well_formed(*m)) return nullptr;
  if (m->Properties(::fst::kILabelSorted | kUncheckedClaims, false) == ::fst::kILabelSorted) return copied(m.get());
  return copied(sorted_vector(std::make_unique<::fst::StdVectorFst>(*m)).get());
}

// The header opens with the magic number and two names (machine type, arc type), each a 32-bit
// length and its bytes.
constexpr std::size_t kMaxTypeName = 32;
constexpr std::size_t kHeadNames = 3 * sizeof(std::int32_t) + 2 * kMaxTypeName;

// Reads the magic number and both names into `head` and hands them back to the source to be read again.
bool read_head_names(GzipSource& source, char (&head)[kHeadNames]) {
  std::size_t used = 0;
  auto take = [&](std::size_t n) {
    const bool ok = source.sgetn(head + used, static_cast<std::streamsize>(n)) == static_cast<std::streamsize>(n);
    used += n;
    return ok;
  };
  auto length = [&](std::int32_t& value) {
    if (!take(sizeof value)) return false;
    std::memcpy(&value, head + used - sizeof value, sizeof value);
    return true;
  };
  std::int32_t value = 0;
  if (!length(value) || value != kFstMagic) return false;
  for (int name = 0; name < 2; ++name) {
    if (!length(value) || value < 0 || static_cast<std::size_t>(value) > kMaxTypeName) return false;
    if (!take(static_cast<std::size_t>(value))) return false;
  }
  source.replay(head, used);
  return true;
}

void report(const char* what) { std::fprintf(stderr, "text_processing: %s\n", what); }

}  // namespace

std::unique_ptr<const Grammar> load_gz(const std::uint8_t* compressed, std::size_t size) {
  GzipSource source(compressed, size);
  // Checked first so that a foreign file is turned away before the library's reader logs about it,
  // and so that a damaged name length never sizes the reader's strings.
  char head[kHeadNames];
  if (!read_head_names(source, head)) {
    report(source.broken() ? "bundled grammar is not valid gzip" : "bundled grammar is not valid OpenFST binary");
    return nullptr;
  }

  std::unique_ptr<Grammar::Impl> impl;
  try {
    std::istream in(&source);
    ::fst::FstHeader header;
    if (header.Read(in, "grammar") && header.ArcType() == Arc::Type()) {
      const std::uint64_t limit = kMaxInflateRatio * static_cast<std::uint64_t>(size) + 4096;
      if (header.FstType() == "const") {
        impl = read_const(source, header, limit);
      } else if (header.FstType() == "vector") {
        impl = copied(read_vector(source, header).get());
      }
    }
  } catch (const std::exception&) {
    impl.reset();  // an allocation sized by a damaged count
  }
  if (!impl || !source.finished()) {
    report(source.broken() ? "bundled grammar is not valid gzip" : "bundled grammar is not valid OpenFST binary");
    return nullptr;
  }
  return std::make_unique<const Grammar>(std::move(impl));
}

}  // namespace text_processing::fst
