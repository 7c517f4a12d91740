// Motion compensation speed per kernel and instruction-set level, and per
// macroblock for the common prediction shapes:
//   cmake -S . -B build -DKESTREL_BENCH=ON && cmake --build build --target mc_bench
//   ./build/bench/mc_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/cpu_features.h"
#include "video/mc.h"
#include "video/motion.h"

namespace {

using kestrel::CpuFeatures;
using kestrel::McDsp;

constexpr int kW = 720, kH = 576;

struct Planes {
  std::vector<uint8_t> ref, dst;
  std::vector<std::pair<int, int>> pos;  // block origins, rotated through
  // Origins within a 160 x 48 window: the kernels' own cost, not cache misses.
  Planes() : ref(size_t(kW) * kH), dst(size_t(kW) * kH) {
    std::mt19937 g(1);
    for (auto& b : ref) b = uint8_t(g());
    for (int i = 0; i < 256; ++i) pos.push_back({int(g() % 160), int(g() % 48)});
  }
};

const Planes& SharedPlanes() {
  static const Planes p;
  return p;
}

McDsp TableFor(int level) {
  McDsp d{};
  kestrel::InitMcDsp(d, kestrel::CpuKernelFlags(level >= 2 ? kestrel::kCpuKernelLevelCount : level));
  return d;
}

// args: level (0 C, 1 SSE2, 2 AVX2), width index, mode, average
void BM_Kernel(benchmark::State& state) {
  const int level = int(state.range(0)), wi = int(state.range(1)), mode = int(state.range(2));
  const bool avg = state.range(3) != 0;
  if (level == 2 && !kestrel::QueryCpuFeatures().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  const McDsp dsp = TableFor(level);
  const kestrel::McKernel k = (avg ? dsp.avg : dsp.put)[wi][mode];
  const int h = wi == kestrel::kMcW16 ? 16 : 8;
  Planes p = SharedPlanes();
  size_t i = 0;
  for (auto _ : state) {
    auto [x, y] = p.pos[i++ & 255];
    k(p.dst.data() + y * kW + x, kW, p.ref.data() + y * kW + x + 1, kW, h);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void KernelArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"isa", "w8", "mode", "avg"});
  for (int level = 0; level < 3; ++level)
    for (int wi = 0; wi < 2; ++wi)
      for (int mode = 0; mode < 4; ++mode)
        for (int avg = 0; avg < 2; ++avg) b->Args({level, wi, mode, avg});
}
BENCHMARK(BM_Kernel)->Apply(KernelArgs);

// One 4:2:0 macroblock: 0 P frame prediction, 1 B bidirectional frame
// prediction, 2 P field prediction in a frame picture, 3 P dual prime in a
// frame picture. All vectors half-sample in both directions.
void BM_Macroblock(benchmark::State& state) {
  const int kind = int(state.range(0));
  std::vector<uint8_t> planes[3][3];
  for (auto& pic : planes) {
    pic[0].assign(size_t(kW) * kH, 0);
    pic[1].assign(size_t(kW / 2) * (kH / 2), 0);
    pic[2].assign(size_t(kW / 2) * (kH / 2), 0);
    std::mt19937 g(2);
    for (auto& pl : pic)
      for (auto& b : pl) b = uint8_t(g());
  }
  kestrel::McPicture pic;
  for (int c = 0; c < 3; ++c) {
    pic.forward.plane[c] = planes[0][c].data();
    pic.backward.plane[c] = planes[1][c].data();
    pic.current.plane[c] = planes[2][c].data();
  }
  pic.geometry = kestrel::MakeMcGeometry(kW, kH, 1);
  pic.picture_coding_type = kind == 1 ? kestrel::PictureCodingType::kB : kestrel::PictureCodingType::kP;
  pic.dsp = &kestrel::GetMcDsp();
  kestrel::McMacroblock mb;
  mb.motion_forward = true;
  mb.motion_backward = kind == 1;
  mb.motion_type = kind == 2   ? kestrel::MotionType::kField
                   : kind == 3 ? kestrel::MotionType::kDualPrime
                               : kestrel::MotionType::kFrame;
  for (auto& r : mb.pmv)
    for (auto& s : r) s[0] = 7, s[1] = kind == 2 || kind == 3 ? 6 : 5;
  mb.mvfs[1][0] = 1;
  mb.dmvector[1] = 1;
  size_t i = 0;
  const int mbw = kW / 16 - 2, mbh = kH / 16 - 2;
  for (auto _ : state) {
    mb.bx = 16 * (1 + int(i % mbw));
    mb.by = 16 * (1 + int((i / mbw) % mbh));
    ++i;
    benchmark::DoNotOptimize(kestrel::FormPredictions(pic, mb));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kind == 0 ? "P frame" : kind == 1 ? "B bidir frame" : kind == 2 ? "P field" : "P dual prime");
}
BENCHMARK(BM_Macroblock)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
