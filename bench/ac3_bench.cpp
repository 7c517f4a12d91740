// AC-3 decoding speed.
//   ac3_bench IN.ac3 [REPEATS] [PAYLOAD_BYTES] [KERNELS]
// Decodes the whole stream from memory in payloads of PAYLOAD_BYTES (2048,
// as the demultiplexers hand them over), REPEATS times (default 5), with each
// inverse-transform kernel this processor runs (KERNELS: all, avx2 or sse2), and
// prints for the best run
//   kernel=<k> seconds=<s> xrt=<audio seconds / s> frames=<n> checksum=<x>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/ac3.h"
#include "platform/cpu_features.h"

using namespace kestrel;

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

void Measure(const char* kernel, const std::vector<uint8_t>& in, int repeats, size_t payload) {
  double best = 1e30;
  uint64_t frames = 0, checksum = 0;
  uint32_t rate = 48000;
  for (int r = 0; r < repeats; ++r) {
    Ac3Decoder dec;
    uint64_t sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < in.size(); i += payload) {
      const size_t n = std::min(payload, in.size() - i);
      const uint32_t bytes = dec.Decode(std::span<const uint8_t>(in.data() + i, n), 0);
      // a cheap use of the output so that nothing is optimised away
      if (bytes) sum += static_cast<uint16_t>(dec.pcm().samples()[bytes / 2 - 1]);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
    frames = dec.stats().frames_decoded;
    checksum = sum;
    rate = dec.sample_rate() ? dec.sample_rate() : rate;
  }
  const double audio_s = static_cast<double>(frames) * 1536.0 / rate;
  std::printf("kernel=%s seconds=%.4f xrt=%.1f frames=%llu checksum=%llx\n", kernel, best, audio_s / best,
              static_cast<unsigned long long>(frames), static_cast<unsigned long long>(checksum));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ac3_bench IN.ac3 [REPEATS] [PAYLOAD_BYTES]\n");
    return 2;
  }
  const std::vector<uint8_t> in = ReadAll(argv[1]);
  if (in.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const size_t payload = argc > 3 ? static_cast<size_t>(std::max(1, std::atoi(argv[3]))) : 2048;
  const std::string kernels = argc > 4 ? argv[4] : "all";
  const CpuFeatures cpu = DetectCpuFeatures();
  if (cpu.avx2 && kernels != "sse2") Measure("avx2", in, repeats, payload);
  if (kernels == "avx2") return 0;
  SetCpuMaskForTest(~unsigned(kCpuAvx2));
  Measure("sse2", in, repeats, payload);
  ClearCpuFeaturesOverrideForTest();
  return 0;
}
