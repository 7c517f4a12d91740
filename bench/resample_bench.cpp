// 48 -> 44.1 kHz conversion speed.
//   resample_bench IN.wav OUT_DIR [PRECISION...]
// For each precision (default 1 2 3 4): Process WAV from IN.wav into OUT_DIR
// (read, convert, write), then the conversion alone in memory with each
// kernel this processor runs; each the best of three runs. Prints one line
// per measurement:
//   <what> precision=<p> kernel=<k> seconds=<s> xrt=<audio seconds / s>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "audio/resample_dsp.h"
#include "audio/wav_process.h"
#include "platform/cpu_features.h"

using namespace kestrel;

namespace {

constexpr int kRepeats = 3;  // the best of three is reported

// Drops the samples, so the in-memory measurement holds no cost of storing or writing the output.
struct NullSink : PcmSink {
  uint64_t frames = 0;
  void WritePcm(const int16_t*, size_t count) override { frames += count; }
};

// The steady clock is not moved by changes of the system time.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Print(const char* what, int precision, const char* kernel, double seconds, double audio) {
  std::printf("%s precision=%d kernel=%s seconds=%.3f xrt=%.1f\n", what, precision, kernel, seconds, audio / seconds);
  // Flushed line by line, so that results show up during a long run even when the output goes to a
  // pipe.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN.wav OUT_DIR [PRECISION...]\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1], out_dir = argv[2];
  std::vector<int> precisions;
  for (int i = 3; i < argc; ++i) precisions.push_back(std::atoi(argv[i]));
  if (precisions.empty()) precisions = {1, 2, 3, 4};

  const int fd = ::open(in.c_str(), O_RDONLY);
  WavDataInfo wav;
  // The order of the tests matters: the probe needs an open file, and wav is read only after the
  // probe has succeeded.
  if (fd < 0 || !ProbeWav(fd, &wav) || wav.sample_rate != 48000) {
    std::fprintf(stderr, "%s: not a 48 kHz 16-bit stereo WAV\n", in.c_str());
    return 1;
  }
  // The whole data part is held in memory, so the second kind of measurement does not touch the
  // disk.
  std::vector<uint8_t> pcm(size_t(wav.data_size));
  if (::pread(fd, pcm.data(), pcm.size(), wav.data_offset) != ssize_t(pcm.size())) return 1;
  ::close(fd);
  // A frame is 4 bytes, two 16-bit samples: 192,000 bytes are 48,000 frames, or one second.
  const double audio = double(pcm.size() / 4) / 48000.0;

  struct Kernel {
    const char* name;
    unsigned flags;
  };
  std::vector<Kernel> kernels = {{"c", 0}, {"sse2", kCpuSse2}};
  if (CpuReaches(CpuFlags(), kCpuAvx2)) kernels.push_back({"avx2", CpuKernelFlags(kCpuKernelLevelCount)});
  // Only the presence of the variable counts; an empty value turns the C kernel on as well.
  const bool with_c = std::getenv("RESAMPLE_BENCH_C") != nullptr;

  for (int p : precisions) {
    // For precision 3 the output base is OUT_DIR/bench_p3, with a delay of 0. The repetitions
    // share it.
    ProcessWavEntry entry{in, out_dir + "/bench_p" + std::to_string(p), 0};
    ProcessWavSettings settings;
    settings.src_precision = p;
    double file_s = 1e30;
    std::chrono::steady_clock::time_point t0;
    for (int rep = 0; rep < kRepeats; ++rep) {
      t0 = std::chrono::steady_clock::now();
      const ProcessWavResult r = ProcessWavFile(entry, settings);
      file_s = std::min(file_s, Seconds(t0));
      if (r.status != ProcessWavStatus::kDone) {
        std::fprintf(stderr, "process wav failed: %s\n", r.error.c_str());
        return 1;
      }
    }
    Print("file", p, "auto", file_s, audio);

    for (const Kernel& k : kernels) {
      if (k.flags == 0 && !with_c) continue;  // minutes at the higher precisions
      ResampleDsp dsp;
      // The kernel is fixed by these flags, unlike in the file measurement, which is labelled
      // "auto".
      InitResampleDsp(dsp, k.flags);
      double best = 1e30;
      for (int rep = 0; rep < kRepeats; ++rep) {
        // A new Resampler for each repetition, so that no state carries over from the one before.
        // Its Init lies outside the timed part.
        Resampler src;
        src.Init(p, dsp);
        NullSink sink;
        t0 = std::chrono::steady_clock::now();
        // Pieces of 65536 bytes are 16384 whole frames, so no piece boundary splits a frame; the
        // last piece may be shorter.
        for (size_t at = 0; at < pcm.size(); at += 65536)
          src.Feed(sink, pcm.data() + at, std::min<size_t>(65536, pcm.size() - at));
        // Flushing is timed too, so that the end of the conversion counts.
        src.Flush(sink);
        best = std::min(best, Seconds(t0));
      }
      Print("memory", p, k.name, best, audio);
    }
  }
  return 0;
}
