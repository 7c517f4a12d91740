#pragma once

// Every kernel of every instruction-set level against its portable form.
//
// Each family's check runs once per level, lowest first, with the CPU mask
// set to that level. For each table entry it calls Begin(name, fn): true
// when fn was not yet checked at a lower level, so a kernel is checked at
// the first level that installs it. The check then gives the same random
// and extreme inputs to the portable form and to fn, compares the outputs
// byte for byte, and checks the guard bytes around every output buffer.
// With --bench it also times fn against the portable form.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrel::checkasm {

// Deterministic and independent of the standard library's distributions, so
// a seed gives the same inputs on every build.
class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return uint32_t((Next() >> 32) * n >> 32); }
  int Range(int lo, int hi) { return lo + int(Below(uint32_t(hi - lo + 1))); }  // inclusive
  bool Coin() { return Next() >> 63; }
  uint8_t Byte() { return uint8_t(Next() >> 56); }
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  template <typename T, size_t N>
  T Pick(const T (&values)[N]) {
    return values[Below(uint32_t(N))];
  }

 private:
  uint64_t s_;
};

// n elements of T, 64-byte aligned, between two runs of guard bytes. The
// guards hold a fixed pattern; GuardsIntact() tells whether anything wrote
// over them.
template <typename T>
class Buffer {
 public:
  static constexpr size_t kGuard = 64;
  explicit Buffer(size_t n) : n_(n), raw_(new uint8_t[Bytes() + 2 * kGuard + 64]) {
    base_ = raw_.get() + (64 - reinterpret_cast<uintptr_t>(raw_.get()) % 64) % 64;
    for (size_t i = 0; i < kGuard; ++i) base_[i] = base_[kGuard + Bytes() + i] = Canary(i);
    std::memset(base_ + kGuard, 0, Bytes());
  }
  T* data() { return reinterpret_cast<T*>(base_ + kGuard); }
  const T* data() const { return reinterpret_cast<const T*>(base_ + kGuard); }
  size_t size() const { return n_; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (base_[i] != Canary(i) || base_[kGuard + Bytes() + i] != Canary(i)) return false;
    return true;
  }
  bool SameBytes(const Buffer& o) const { return n_ == o.n_ && std::memcmp(data(), o.data(), Bytes()) == 0; }
  void CopyFrom(const Buffer& o) { std::memcpy(data(), o.data(), Bytes() < o.Bytes() ? Bytes() : o.Bytes()); }
  void CopyFrom(const T* src) { std::memcpy(data(), src, Bytes()); }

 private:
  size_t Bytes() const { return n_ * sizeof(T); }
  static uint8_t Canary(size_t i) { return uint8_t(0xA5 ^ (i * 29)); }
  size_t n_;
  std::unique_ptr<uint8_t[]> raw_;
  uint8_t* base_;
};

struct Options {
  uint64_t seed = 0x4B455354ull;
  bool bench = false;
  int max_level = 99;  // highest level to check (capped by the processor)
  std::string only;    // run only kernels whose name contains this
  bool verbose = false;
};

class Checker {
 public:
  explicit Checker(const Options& o) : options_(o) {}

  // Called by the driver before each family at each level.
  void StartFamily(const char* family, int level, unsigned flags);
  void EndFamily();
  void EndLevel();

  unsigned flags() const { return flags_; }
  int level() const { return level_; }
  bool benching() const { return options_.bench; }

  // Starts the check of table entry `name` holding `fn`. False (skip) when
  // the same fn was checked at a lower level or the name is filtered out.
  bool Begin(const std::string& name, const void* fn);
  // The current kernel failed; the first few messages are printed.
  void Fail(const std::string& message);
  // Finishes the current kernel (ok / FAILED line in verbose mode).
  void End();
  // The family's table as the dispatch hands it out under the current mask
  // must be the one Init fills for this level.
  template <typename Table>
  void CheckTable(const Table& dispatched, const Table& filled) {
    RecordTable(std::memcmp(&dispatched, &filled, sizeof(Table)) == 0);
  }
  bool failing() const { return current_failures_ > 0; }

  // A generator for the current kernel, from the seed, the kernel's name
  // and the level: the same inputs on every run with the same seed.
  Rng& rng() { return rng_; }

  // Times call(ref) and call(fn); each call makes one kernel invocation.
  template <typename Fn, typename Call>
  void Bench(Fn ref, Fn fn, Call call) {
    if (!options_.bench || !bench_pending_ || level_ == 0) return;  // the portable forms against themselves
    bench_pending_ = false;
    const double ref_ns = NsPerCall([&] { call(ref); });
    const double new_ns = NsPerCall([&] { call(fn); });
    benches_.push_back({current_, level_, ref_ns, new_ns});
  }

  int passed() const { return passed_; }
  int failed() const { return failed_; }
  void PrintBenchTable() const;

 private:
  template <typename F>
  static double NsPerCall(F f) {
    using Clock = std::chrono::steady_clock;
    auto time = [&](long n) {
      const auto t0 = Clock::now();
      for (long i = 0; i < n; ++i) f();
      return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    };
    long n = 16;
    while (time(n) < 2e6 && n < (1L << 30)) n *= 2;  // about 2 ms per run
    double best = 1e300;
    for (int rep = 0; rep < 7; ++rep) best = std::min(best, time(n) / double(n));
    return best;
  }

  struct BenchLine {
    std::string name;
    int level;
    double ref_ns, new_ns;
  };

  void RecordTable(bool same);

  Options options_;
  std::string family_;
  int level_ = 0;
  unsigned flags_ = 0;
  std::map<std::string, const void*> checked_;  // name -> last fn checked
  std::string current_;
  bool in_kernel_ = false;
  bool bench_pending_ = false;
  int current_failures_ = 0;
  int family_checked_ = 0, family_failed_ = 0;
  bool table_ok_ = true;
  std::string quiet_;  // families of this level with nothing new, all well
  int passed_ = 0, failed_ = 0;
  Rng rng_{0};
  std::vector<BenchLine> benches_;
};

// Runs call(want, out) and call(fn, out) into fresh guarded outputs of `n`
// bytes and compares them.
template <typename Fn, typename Call>
void CompareOutputs(Checker& c, Fn want, Fn fn, size_t n, const std::string& what, Call call) {
  Buffer<uint8_t> a(n), b(n);
  call(want, a.data());
  call(fn, b.data());
  if (!a.SameBytes(b)) c.Fail("output differs, " + what);
  if (!b.GuardsIntact()) c.Fail("wrote outside the output, " + what);
}

template <typename F>
const void* Address(F fn) {
  return reinterpret_cast<const void*>(fn);
}

// A table entry with a check of its own, given the portable table and the
// table of the current level.
template <typename Table>
struct Entry {
  const char* name;
  const void* fn;
  void (*check)(Checker&, const Table& ref, const Table& dsp);
};

template <typename Table, size_t N>
void CheckEntries(Checker& c, const Table& ref, const Table& dsp, const Entry<Table> (&entries)[N]) {
  for (const Entry<Table>& e : entries) {
    if (!c.Begin(e.name, e.fn)) continue;
    e.check(c, ref, dsp);
    c.End();
  }
}

// The families, one function each, run at every level.
void CheckIdct(Checker& c);
void CheckMc(Checker& c);
void CheckColour(Checker& c);
void CheckResize(Checker& c);
void CheckResample(Checker& c);
void CheckImdct(Checker& c);

}  // namespace kestrel::checkasm
