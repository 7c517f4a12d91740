#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "audio/resample_dsp.h"
#include "wav_test_support.h"

namespace kestrel {
namespace {

struct VectorSink : PcmSink {
  std::vector<int16_t> samples;
  void WritePcm(const int16_t* frames, size_t count) override {
    samples.insert(samples.end(), frames, frames + 2 * count);
  }
};

struct Precision {
  int code;
  double fc;
  int c;
};
constexpr Precision kPrecisions[] = {{1, 19400, 4095}, {2, 21200, 12287}, {3, 21400, 24575}, {4, 21600, 32767}};

// The filter from its definition, written out here on its own.
double ReferenceI0(double x) {
  double sum = 1.0, term_root = x / 2.0;  // (x/2)^m / m!
  for (int m = 1; term_root > 1e-10;) {
    sum += term_root * term_root;
    ++m;
    term_root = term_root * x / (2.0 * m);
  }
  return sum;
}

std::vector<double> ReferenceFilter(double fc, int c) {
  std::vector<double> h(c + 1);
  h[0] = fc * 294 / 7056000.0;
  for (int k = 1; k <= c; ++k) {
    const double x = 2 * std::numbers::pi * k * fc / 7056000.0;
    const double w = ReferenceI0(10 * std::sqrt(1 - double(k) * k / (double(c) * c))) / ReferenceI0(10);
    h[k] = std::sin(x) / x * w * h[0];
  }
  return h;
}

// Output k = sum over j of x[j] h[|160k - 147j|] with |160k - 147j| <= c, x
// zero outside the input; j ascending. `raw` receives the unrounded sums.
std::vector<int16_t> DirectResample(const std::vector<int16_t>& in, const std::vector<double>& h,
                                    std::vector<double>* raw = nullptr) {
  const int64_t c = int64_t(h.size()) - 1;
  const int64_t frames = int64_t(in.size() / 2);
  const int64_t outputs = frames * 147 / 160;
  std::vector<int16_t> out;
  for (int64_t k = 0; k < outputs; ++k) {
    double sum[2] = {0, 0};
    for (int64_t j = (160 * k - c) / 147 - 2; j <= (160 * k + c) / 147 + 2; ++j) {
      const int64_t d = std::llabs(160 * k - 147 * j);
      if (d > c) continue;
      for (int ch = 0; ch < 2; ++ch) {
        const double x = (j >= 0 && j < frames) ? in[2 * j + ch] : 0.0;
        sum[ch] += x * h[d];
      }
    }
    for (double s : sum) {
      if (raw) raw->push_back(s);
      out.push_back(int16_t(std::clamp(std::nearbyint(s), -32768.0, 32767.0)));
    }
  }
  return out;
}

std::vector<int16_t> Resample(int precision, const std::vector<int16_t>& in, const std::vector<size_t>& pieces,
                              const ResampleDsp& dsp, RunningPeak* peak = nullptr) {
  Resampler r;
  EXPECT_TRUE(r.Init(precision, dsp));
  r.set_peak(peak);
  VectorSink sink;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  size_t left = in.size() * 2, i = 0;
  while (left > 0) {
    const size_t n = std::min(left, pieces[i++ % pieces.size()]);
    r.Feed(sink, p, n);
    p += n;
    left -= n;
  }
  r.Flush(sink);
  EXPECT_EQ(r.frames_out(), int64_t(sink.samples.size() / 2));
  return sink.samples;
}

// Noise, a full-scale square wave (its ringing must clip) and silence.
std::vector<int16_t> TestSignal(size_t frames) {
  std::vector<int16_t> s = test::NoiseFrames(frames, 7);
  for (size_t i = frames / 3; i < frames / 2; ++i) {
    const int16_t v = (i / 40) % 2 ? 32767 : -32768;
    s[2 * i] = v;
    s[2 * i + 1] = int16_t(-1 - v);
  }
  for (size_t i = frames / 2; i < frames / 2 + 3000 && i < frames; ++i) s[2 * i] = s[2 * i + 1] = 0;
  return s;
}

TEST(ResamplerTest, MatchesDirectEvaluationAtEveryPrecision) {
  // Over two half boundaries, ending inside the third half.
  const std::vector<int16_t> in = TestSignal(36000);
  for (const Precision& p : kPrecisions) {
    SCOPED_TRACE(p.code);
    std::vector<double> raw;
    const std::vector<int16_t> want = DirectResample(in, ReferenceFilter(p.fc, p.c), &raw);
    ASSERT_EQ(want.size(), size_t(36000 * 147 / 160 * 2));
    // The clipping case is really there.
    EXPECT_GT(*std::max_element(raw.begin(), raw.end()), 32767.5);
    EXPECT_LT(*std::min_element(raw.begin(), raw.end()), -32768.5);
    const std::vector<int16_t> got = Resample(p.code, in, {65536}, DefaultResampleDsp());
    ASSERT_EQ(got.size(), want.size());
    size_t mismatches = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i] && mismatches++ == 0) first = i;
    EXPECT_EQ(mismatches, 0u) << "first at sample " << first;
  }
}

TEST(ResamplerTest, FirstOutputWeighsOnlyInputFromTimeZero) {
  std::vector<int16_t> in(2 * 2000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = int16_t((i * 2654435761u) >> 20);
  for (const Precision& p : kPrecisions) {
    const std::vector<double> h = ReferenceFilter(p.fc, p.c);
    double left = 0;
    for (int j = 0; j <= p.c / 147; ++j) left += in[2 * j] * h[147 * j];
    const std::vector<int16_t> got = Resample(p.code, in, {4000}, DefaultResampleDsp());
    EXPECT_EQ(got[0], int16_t(std::nearbyint(left))) << p.code;
  }
}

TEST(ResamplerTest, ConstantInputPassesWithUnitGain) {
  std::vector<int16_t> in(2 * 40000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = i % 2 ? -20000 : 12345;
  for (const Precision& p : kPrecisions) {
    const std::vector<int16_t> out = Resample(p.code, in, {65536}, DefaultResampleDsp());
    // Once the window lies inside the input, on both sides.
    const size_t margin = size_t(p.c / 160 + 2);
    for (size_t k = margin; k + margin < out.size() / 2; ++k) {
      ASSERT_NEAR(out[2 * k], 12345, 1) << p.code << " output " << k;
      ASSERT_NEAR(out[2 * k + 1], -20000, 1) << p.code << " output " << k;
    }
  }
}

TEST(ResamplerTest, HowTheInputIsCutDoesNotMatter) {
  const std::vector<int16_t> in = TestSignal(50000);
  const ResampleDsp& dsp = DefaultResampleDsp();
  for (int precision : {1, 4}) {
    const std::vector<int16_t> whole = Resample(precision, in, {65536}, dsp);
    EXPECT_EQ(Resample(precision, in, {4}, dsp), whole);
    EXPECT_EQ(Resample(precision, in, {65532, 8, 1000, 65536, 4 * 16383}, dsp), whole);
    EXPECT_EQ(Resample(precision, in, {in.size() * 2}, dsp), whole);  // one call, several halves
  }
}

TEST(ResamplerTest, TrailingPartialFrameIsDropped) {
  const std::vector<int16_t> in = TestSignal(20000);
  Resampler r;
  ASSERT_TRUE(r.Init(2));
  VectorSink sink;
  // Each call brings 1000 frames and 2 extra bytes; the next call overwrites them.
  std::vector<uint8_t> piece(4002);
  for (size_t f = 0; f < 20000; f += 1000) {
    std::memcpy(piece.data(), in.data() + 2 * f, 4000);
    piece[4000] = 0x55;
    piece[4001] = 0x7F;
    r.Feed(sink, piece.data(), piece.size());
  }
  r.Flush(sink);
  EXPECT_EQ(r.frames_in(), 20000);
  EXPECT_EQ(sink.samples, Resample(2, in, {65536}, DefaultResampleDsp()));
}

TEST(ResamplerTest, OutputCountFollowsTheInputLength) {
  // Lengths that end at, just before and just after half boundaries.
  for (int64_t frames : {0, 1, 160, 16383, 16384, 16385, 32767 - 200, 32768, 40000}) {
    std::vector<int16_t> in(2 * size_t(frames), 100);
    const std::vector<int16_t> out = Resample(4, in, {65536}, DefaultResampleDsp());
    EXPECT_EQ(int64_t(out.size() / 2), frames * 147 / 160) << frames;
  }
  EXPECT_EQ(Resampler::OutputFramesFor(25000), 22968);  // 100,000 bytes -> 91,872
}

TEST(ResamplerTest, PeakIsTheLargestOutputMagnitude) {
  const std::vector<int16_t> in = TestSignal(30000);
  RunningPeak peak;
  const std::vector<int16_t> out = Resample(3, in, {65536}, DefaultResampleDsp(), &peak);
  int32_t want = 1;
  for (int16_t s : out) want = std::max(want, std::abs(int32_t(s)));
  EXPECT_EQ(peak.value, want);
  EXPECT_EQ(peak.value, 32768);  // the clipped square wave reaches -32768
}

TEST(ResamplerTest, OffAndUnknownPrecisionsAreRefused) {
  Resampler r;
  for (int code : {0, 5, -1}) EXPECT_FALSE(r.Init(code));
  EXPECT_FALSE(r.active());
}

TEST(ResamplerTest, AllKernelsGiveTheSameStream) {
  const std::vector<int16_t> in = TestSignal(40000);
  ResampleDsp ref;
  InitResampleDsp(ref, 0);
  for (const Precision& p : kPrecisions)
    EXPECT_EQ(Resample(p.code, in, {65536}, ref), Resample(p.code, in, {65536}, DefaultResampleDsp())) << p.code;
}

// Amplitude spectrum by a direct DFT over `length` frames of one channel,
// chosen to hold a whole number of periods of every component (10 Hz bins).
std::vector<double> AmplitudeSpectrum(const std::vector<int16_t>& pcm, size_t first, int length, int channel) {
  std::vector<std::complex<double>> twiddle(length);
  for (int n = 0; n < length; ++n) twiddle[n] = std::polar(1.0, -2 * std::numbers::pi * n / length);
  std::vector<double> amp(length / 2 + 1);
  for (int bin = 0; bin <= length / 2; ++bin) {
    std::complex<double> acc = 0;
    for (int n = 0; n < length; ++n)
      acc += double(pcm[2 * (first + n) + channel]) * twiddle[(int64_t(n) * bin) % length];
    amp[bin] = std::abs(acc) * (bin == 0 || bin == length / 2 ? 1.0 : 2.0) / length;
  }
  return amp;
}
constexpr int kOutDft = 4410;  // at 44.1 kHz
constexpr int kInDft = 4800;   // at 48 kHz

// Gain of the converter for a tone at f: the prototype's response seen
// through the 147 phases.
double FilterGain(const std::vector<double>& h, double f) {
  double sum = h[0];
  for (size_t k = 1; k < h.size(); ++k) sum += 2 * h[k] * std::cos(2 * std::numbers::pi * f * k / 7056000.0);
  return sum / 147;
}

std::vector<int16_t> Tone(double f, double amplitude, size_t frames) {
  std::vector<int16_t> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double v = std::nearbyint(amplitude * std::sin(2 * std::numbers::pi * f * i / 48000));
    s[2 * i] = int16_t(v);
    s[2 * i + 1] = int16_t(-v);
  }
  return s;
}

TEST(ResamplerSpectrumTest, OneKilohertzToneGainsNoImagesOrAliases) {
  const double amplitude = 16000;
  const std::vector<int16_t> in = Tone(1000, amplitude, 12000);
  // The 16-bit input tone carries its own rounding harmonics at n x 1 kHz.
  const std::vector<double> in_amp = AmplitudeSpectrum(in, 0, kInDft, 0);
  for (const Precision& p : kPrecisions) {
    SCOPED_TRACE(p.code);
    const std::vector<double> h = ReferenceFilter(p.fc, p.c);
    const std::vector<int16_t> out = Resample(p.code, in, {65536}, DefaultResampleDsp());
    const std::vector<double> amp = AmplitudeSpectrum(out, 2000, kOutDft, 0);
    EXPECT_NEAR(amp[100], amplitude * FilterGain(h, 1000), 0.5);
    double worst = 0;
    int worst_bin = 0;
    for (int bin = 0; bin <= kOutDft / 2; ++bin) {
      if (bin % 100 == 0 && bin > 100) {
        // A harmonic of the input passes like any tone below the cut-off.
        EXPECT_NEAR(amp[bin], in_amp[bin] * std::abs(FilterGain(h, bin * 10.0)), 0.3) << bin * 10;
      } else if (bin != 100 && amp[bin] > worst) {
        worst = amp[bin];
        worst_bin = bin;
      }
    }
    // Everything else, the images of the tone at 2.9, 4.9, 6.8 kHz ... among
    // them, stays under the stopband's level and the output's rounding.
    EXPECT_LT(20 * std::log10(worst / amp[100]), -100.0) << "at " << worst_bin * 10 << " Hz";
  }
}

TEST(ResamplerSpectrumTest, TonesPassOrFoldOnlyAsTheFilterAllows) {
  const double amplitude = 30000;
  for (double f : {1000.0, 19000.0, 20000.0, 21000.0, 22000.0, 22500.0, 23000.0, 23500.0}) {
    const std::vector<int16_t> in = Tone(f, amplitude, 12000);
    const bool folds = f > 22050;
    const int bin = int(std::lround((folds ? 44100 - f : f) / 10));
    for (const Precision& p : kPrecisions) {
      SCOPED_TRACE(testing::Message() << "precision " << p.code << " at " << f << " Hz");
      const std::vector<int16_t> out = Resample(p.code, in, {65536}, DefaultResampleDsp());
      const std::vector<double> amp = AmplitudeSpectrum(out, 2000, kOutDft, 1);
      const double allowed = amplitude * std::abs(FilterGain(ReferenceFilter(p.fc, p.c), f));
      EXPECT_NEAR(amp[bin], allowed, 0.5);
      if (folds) {
        // Above 22.05 kHz every filter is in its stopband: nothing but
        // rounding comes out.
        int16_t loudest = 0;
        for (size_t i = 2 * 2000; i < out.size() - 2 * 2000; ++i)
          loudest = std::max<int16_t>(loudest, int16_t(std::abs(out[i])));
        EXPECT_LE(loudest, 2);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
