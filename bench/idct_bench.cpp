// Inverse DCT speed per kernel and instruction-set level:
//   cmake -S . -B build -DKESTREL_BENCH=ON && cmake --build build --target idct_bench
//   ./build/bench/idct_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "video/idct.h"

namespace {

using kestrel::CpuFeatures;
using kestrel::IdctDsp;
using kestrel::IdctFn;

// The alignment suits aligned SSE loads and stores. A block takes 128 bytes, a multiple of 16, so
// its neighbours in a vector are aligned as well.
struct alignas(16) Block {
  int16_t v[64];
};

// 256 blocks of a kind; rotating through them keeps the branch predictor
// from learning one input.
enum Kind { kSparse, kDense, kDcOnly, kZero };

// The generator starts from the same seed each time, so all kernels get the same blocks of a kind
// and their times can be compared.
std::vector<Block> MakeBlocks(Kind kind) {
  std::mt19937 g(1);
  std::uniform_int_distribution<int> val(-300, 300), pos(0, 20), count(1, 6);
  std::vector<Block> blocks(256);
  for (Block& b : blocks) {
    std::memset(b.v, 0, sizeof b.v);
    switch (kind) {
      case kSparse:  // a few low-frequency coefficients, as most coded blocks
        // A position can be drawn twice and a value can be 0, so the count of 1 to 6 is an upper
        // limit for the nonzero coefficients.
        for (int n = count(g); n > 0; --n) b.v[pos(g)] = int16_t(val(g));
        break;
      case kDense:
        for (auto& x : b.v) x = int16_t(val(g));
        break;
      // Stays within -2400 .. 2400, well inside int16_t.
      case kDcOnly: b.v[0] = int16_t(val(g) * 8); break;
      case kZero: break;
    }
  }
  return blocks;
}

void Run(benchmark::State& state, IdctFn fn, Kind kind) {
  const std::vector<Block> src = MakeBlocks(kind);
  std::vector<Block> work(src.size());
  size_t i = 0;
  for (auto _ : state) {
    // The kernels work in place, so each call gets a fresh copy; otherwise it would transform an
    // earlier result. The copy is timed too, and copy_only shows its share.
    work[i] = src[i];
    fn(work[i].v);
    benchmark::DoNotOptimize(work[i]);
    // The mask wraps 255 to 0 and relies on MakeBlocks returning exactly 256 blocks.
    i = (i + 1) & 255;
  }
  state.SetItemsProcessed(state.iterations());
}

// Throughput without the per-call copy: 256 blocks transformed again and
// again in place (only meaningful for the branch-free fixed-point kernels).
void RunInPlace(benchmark::State& state, IdctFn fn) {
  std::vector<Block> work = MakeBlocks(kDense);
  for (auto _ : state) {
    for (Block& b : work) fn(b.v);
    benchmark::ClobberMemory();
  }
  // One iteration transforms 256 blocks; counting them keeps items per second comparable with Run,
  // where an item is one block.
  state.SetItemsProcessed(state.iterations() * work.size());
}

void Copy(benchmark::State& state) {
  const std::vector<Block> src = MakeBlocks(kSparse);
  std::vector<Block> work(src.size());
  size_t i = 0;
  for (auto _ : state) {
    work[i] = src[i];
    benchmark::DoNotOptimize(work[i]);
    i = (i + 1) & 255;
  }
}

void RegisterAll() {
  const unsigned real = kestrel::CpuFlagsOf(kestrel::QueryCpuFeatures());
  struct Level {
    const char* name;
    unsigned cpu;
    bool available;
  };
  // The sse2 row passes that flag alone, the avx2 row all the flags found. A level the processor
  // does not reach is skipped below, as its kernels could not run.
  const Level levels[] = {{"c", 0, true},
                          {"sse2", kestrel::kCpuSse2, kestrel::CpuReaches(real, kestrel::kCpuSse2)},
                          {"avx2", real, kestrel::CpuReaches(real, kestrel::kCpuAvx2)}};
  struct Slot {
    const char* name;
    // A pointer to member, so that one list of slots can pick from the table of each level.
    IdctFn IdctDsp::*fn;
  };
  const Slot slots[] = {{"fixed", &IdctDsp::fixed},
                        {"fixed_v5", &IdctDsp::fixed_v5},
                        {"float", &IdctDsp::flt},
                        {"reference", &IdctDsp::ref}};
  const std::pair<const char*, Kind> kinds[] = {
      {"sparse", kSparse}, {"dense", kDense}, {"dc", kDcOnly}, {"zero", kZero}};
  // Done once, before any benchmark can call the float or reference kernels.
  kestrel::InitIdctFloat();
  kestrel::InitIdctReference();
  benchmark::RegisterBenchmark("copy_only", Copy);
  for (const Level& l : levels) {
    if (!l.available) continue;
    IdctDsp dsp;
    kestrel::InitIdctDsp(dsp, l.cpu);
    // 4 slots by 4 kinds give 16 names a level, such as "fixed/sse2/dense". The function pointer
    // is passed by value, so dsp may go out of scope afterwards.
    for (const Slot& s : slots)
      for (const auto& [kname, kind] : kinds) {
        const std::string name = std::string(s.name) + "/" + l.name + "/" + kname;
        benchmark::RegisterBenchmark(name.c_str(), Run, dsp.*s.fn, kind);
      }
    for (const Slot& s : slots) {
      if (s.fn != &IdctDsp::fixed && s.fn != &IdctDsp::fixed_v5) continue;
      const std::string name = std::string(s.name) + "/" + l.name + "/in_place_x256";
      benchmark::RegisterBenchmark(name.c_str(), RunInPlace, dsp.*s.fn);
    }
  }
  // IdctFixedDcOnly is registered once, outside the levels, and only with blocks that have nothing
  // beyond the first coefficient.
  for (const auto& [kname, kind] : kinds) {
    if (kind != kDcOnly && kind != kZero) continue;
    const std::string name = std::string("fixed_dc_only/") + kname;
    benchmark::RegisterBenchmark(name.c_str(), Run, kestrel::IdctFixedDcOnly, kind);
  }
}

}  // namespace

// Written out because the benchmarks depend on the processor: they must be registered after
// Initialize has taken its flags and before the run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
