// Per-frame cost of the colour conversion, luminance filter and resampler on
// a 720 x 480 picture, per instruction-set level (0 C, 1 SSE2, 2 AVX2):
//   cmake -S . -B build -DKESTREL_BENCH=ON && cmake --build build --target frame_convert_bench
//   ./build/bench/frame_convert_bench
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "output/colour_convert.h"
#include "output/luma_filter.h"
#include "output/resize.h"
#include "platform/cpu_features.h"

namespace {

using namespace kestrel;

// Both sizes are even, so the halved chroma planes come out exact: 360 x 240 samples for 4:2:0 and
// 360 x 480 for 4:2:2.
constexpr int kW = 720, kH = 480;

// Inputs and outputs for all the benchmarks. c422 and c444 are results of the upsampling
// benchmarks and inputs of the later ones; their random fill gives them usable content when a
// benchmark runs alone.
struct Buffers {
  std::vector<uint8_t> y, c420, c422, c444, luma, rgb, yuy2, out;
  // out is sized for 3 bytes a pixel of the full picture, which covers the resizer's largest
  // output here: 640 x 480 x 3 = 921,600 of 1,036,800 bytes.
  Buffers()
      : y(kW * kH), c420(kW / 2 * kH / 2), c422(kW / 2 * kH), c444(kW * kH), luma(kW * kH), rgb(kW * kH * 3),
        yuy2(kW * kH * 2), out(kW * kH * 3) {
    std::mt19937 g(1);
    // The fixed seed above gives the same bytes in each run. luma and out are left out because
    // they are only written.
    for (auto* v : {&y, &c420, &c422, &c444, &rgb, &yuy2})
      for (auto& b : *v) b = uint8_t(g());
  }
};

Buffers& Shared() {
  static Buffers b;
  return b;
}

// Limits the dispatch to one level for the benchmark's run.
struct Level {
  // Levels 0 and 1 are passed on as they are, 2 and above become kCpuKernelLevelCount. The mask
  // holds until the destructor clears it, so a Level must live through the timed loop and two must
  // not overlap.
  explicit Level(int level) { SetCpuMaskForTest(CpuKernelFlags(level >= 2 ? kCpuKernelLevelCount : level)); }
  ~Level() { ClearCpuFeaturesOverrideForTest(); }
};

// One iteration is one frame, so the reported items per second read as frames per second.
void Frames(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void BM_Chroma420To422Interlaced(benchmark::State& state) {
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  for (auto _ : state) {
    UpsampleChroma420To422(false, b.c420.data(), kW / 2, b.c422.data(), kW / 2, kW / 2, kH / 2);
    // Makes the compiler treat the written plane as read, so that it cannot drop the stores.
    benchmark::ClobberMemory();
  }
  Frames(state);
}

void BM_Chroma422To444(benchmark::State& state) {
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  for (auto _ : state) {
    UpsampleChroma422To444(b.c422.data(), kW / 2, b.c444.data(), kW, kW / 2, kH);
    benchmark::ClobberMemory();
  }
  Frames(state);
}

void BM_Luminance(benchmark::State& state) {
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  for (auto _ : state) {
    ApplyLuminance(b.y.data(), kW, b.luma.data(), kW, kW, kH, 150, -10);
    benchmark::ClobberMemory();
  }
  Frames(state);
}

// Both fields of a frame, i.e. one whole frame of BGR24.
void BM_Rgb24Frame(benchmark::State& state) {
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  for (auto _ : state) {
    for (Field f : {Field::kTop, Field::kBottom})
      ConvertFieldToRgb24(f, b.y.data(), kW, b.c444.data(), b.c444.data(), kW, kW, kH, kYuvRgbPcScale, b.rgb.data(),
                          kW * 3);
    benchmark::ClobberMemory();
  }
  Frames(state);
}

void BM_Yuy2Frame(benchmark::State& state) {
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  for (auto _ : state) {
    // Two field calls make one iteration, so an item is a whole frame here too. One buffer serves
    // as both chroma planes.
    for (Field f : {Field::kTop, Field::kBottom})
      PackFieldToYuy2(f, b.y.data(), kW, b.c422.data(), b.c422.data(), kW / 2, kW, kH, b.yuy2.data(), kW * 2);
    benchmark::ClobberMemory();
  }
  Frames(state);
}

// args: level, colour space (1 RGB, 2 YUY2), kernel, output width, output height
void BM_Resize(benchmark::State& state) {
  // Set before Build, so that the mask is in force for both the building and the resizing.
  Level level(int(state.range(0)));
  Buffers& b = Shared();
  const auto cs = static_cast<OutputColourSpace>(state.range(1));
  FrameResizer resizer;
  // Built once outside the loop, so only Resize is timed. The kernel is the third benchmark
  // argument but the last one here.
  resizer.Build(cs, kW, kH, int32_t(state.range(3)), int32_t(state.range(4)), int32_t(state.range(2)));
  const uint8_t* frame = cs == OutputColourSpace::kRgb24 ? b.rgb.data() : b.yuy2.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(resizer.Resize(frame, b.out.data()));
    benchmark::ClobberMemory();
  }
  Frames(state);
}

#define KESTREL_LEVELS DenseRange(0, 2)
BENCHMARK(BM_Chroma420To422Interlaced)->KESTREL_LEVELS;
BENCHMARK(BM_Chroma422To444)->KESTREL_LEVELS;
BENCHMARK(BM_Luminance)->KESTREL_LEVELS;
BENCHMARK(BM_Rgb24Frame)->KESTREL_LEVELS;
BENCHMARK(BM_Yuy2Frame)->KESTREL_LEVELS;
// Registers 12 horizontal, 12 vertical and 6 combined runs, 30 in all.
BENCHMARK(BM_Resize)
    ->ArgNames({"level", "cs", "kernel", "wo", "ho"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {0, 2}, {640}, {480}})  // horizontal only
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {0, 2}, {720}, {360}})  // vertical only
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {2}, {640}, {360}});    // both

}  // namespace

BENCHMARK_MAIN();
