/*
 * Scales 16-bit samples so that a measured peak lands at a chosen percent of full scale.
 * NormalizeWav scans the input for its peak if needed, turns the peak into a factor, and sends the
 * data piece by piece through a lookup table or a plain copy. Both passes share one buffer and
 * report failures through the outcome. The pre-scale functions use the same factor arithmetic but
 * touch no samples.
 */
#include "audio/normalize.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/wav_writer.h"

namespace kestrel {
namespace {

// The steady clock does not jump when the system time is changed, so elapsed times cannot go
// negative.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads errno, so call it directly after the failing operation. The text also selects the flag:
// exactly "write" sets write_failed.
void SetError(NormalizeOutcome& out, const char* what) {
  out.ok = false;
  out.error_code = errno;
  out.write_failed = std::strcmp(what, "write") == 0;
  out.error = std::string(what) + ": " + std::strerror(errno);
}

void Report(const PassProgressFn& progress, const PassClock& clock, int64_t done, int64_t total) {
  if (progress) progress(clock.Update(done, total));
}

// Scan pass: the peak of the input's whole samples.
bool ScanPeak(const NormalizeRequest& req, std::vector<uint8_t>& buf, RunningPeak& peak, const PassProgressFn& progress,
              NormalizeOutcome& out) {
  const PassClock clock;
  for (int64_t done = 0; done < req.bytes;) {
    const size_t want = size_t(std::min<int64_t>(req.bytes - done, kNormPieceBytes));
    const int64_t got = ReadAt(req.in_fd, buf.data(), want, req.in_offset + done);
    if (got < 0) {
      SetError(out, "read");
      return false;
    }
    // Pieces have an even size, so no sample straddles two full pieces; an odd last byte is
    // skipped.
    for (int64_t i = 0; i + 1 < got; i += 2) {
      int16_t s;
      std::memcpy(&s, buf.data() + i, 2);
      peak.Raise(s);
    }
    done += got;
    Report(progress, clock, done, req.bytes);
    if (size_t(got) < want) break;  // the file is shorter than its header says
  }
  return true;
}

// Mapping pass; no table means a plain copy.
bool MapPass(const NormalizeRequest& req, const int16_t* table, std::vector<uint8_t>& buf,
             const PassProgressFn& progress, NormalizeOutcome& out) {
  const bool in_place = req.in_fd < 0;
  const int src = in_place ? req.out_fd : req.in_fd;
  const int64_t src_offset = in_place ? req.out_offset : req.in_offset;
  const PassClock clock;
  for (int64_t done = 0; done < req.bytes;) {
    const size_t want = size_t(std::min<int64_t>(req.bytes - done, kNormPieceBytes));
    const int64_t got = ReadAt(src, buf.data(), want, src_offset + done);
    if (got < 0) {
      SetError(out, "read");
      return false;
    }
    if (table) ApplyNormTable(table, buf.data(), size_t(got));
    if (!WriteAt(req.out_fd, buf.data(), size_t(got), req.out_offset + done)) {
      SetError(out, "write");
      return false;
    }
    done += got;
    // Advanced after a successful write, so on failure it counts the pieces fully written before
    // it.
    out.bytes_done = done;
    Report(progress, clock, done, req.bytes);
    if (size_t(got) < want) break;  // only what was there is written
  }
  return true;
}

}  // namespace

bool RunningPeak::RaiseOver(const int16_t* samples, size_t count) {
  int32_t m = value;
  for (size_t i = 0; i < count; ++i) {
    const int32_t s = samples[i];
    m = std::max(m, s < 0 ? -s : s);
  }
  const bool grew = m > value;
  value = m;
  return grew;
}

// Ratio 50 with peak 20000 gives 16384 / 20000 = 0.8192. The peak must not be 0.
double NormFactor(int32_t ratio, int32_t peak) { return ratio * 327.68 / peak; }

std::string FormatFactor(double factor) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", factor);
  return text;
}

std::string FormatHms(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  return text;
}

void BuildNormTable(double factor, int16_t* table) {
  int16_t* t = table + 32768;
  t[0] = 0;
  for (int s = -32768; s < 0; ++s) {
    const double v = std::clamp(factor * s - 0.5, -32768.0, 32767.0);
    t[s] = int16_t(int(v));  // toward zero: halves go away from zero
  }
  // Mirrors the finished negative half, so it must run second. Both -32768 and -32767 map to
  // 32767, as +32768 does not fit.
  for (int s = 1; s < 32768; ++s) t[s] = t[-s] <= -32767 ? 32767 : int16_t(-t[-s]);
}

void ApplyNormTable(const int16_t* table, uint8_t* data, size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    int16_t s;
    std::memcpy(&s, data + i, 2);
    const int16_t m = table[s + 32768];
    std::memcpy(data + i, &m, 2);
  }
}

PassClock::PassClock() : start_ms_(NowMs()) {}

PassProgress PassClock::Update(int64_t done, int64_t total) const {
  PassProgress p;
  // Truncates, and an empty pass counts as complete.
  p.percent = total > 0 ? int(done * 100 / total) : 100;
  p.elapsed_ms = NowMs() - start_ms_;
  // Assumes a steady rate: 2000 ms at 25 percent leaves 2000 * 75 / 25 = 6000 ms.
  p.remaining_ms = p.percent > 0 ? p.elapsed_ms * (100 - p.percent) / p.percent : -1;
  return p;
}

NormalizeOutcome NormalizeWav(const NormalizeRequest& req, const NormalizeSettings& settings, RunningPeak& peak,
                              const PassProgressFn& progress) {
  NormalizeOutcome out;
  const bool in_place = req.in_fd < 0;
  std::vector<uint8_t> buf;
  if (settings.enabled) {
    if (!in_place) {
      buf.resize(kNormPieceBytes);
      // A failed scan returns before the output is touched. The scan can only raise the peak, so a
      // value left from earlier data still counts unless the caller resets it.
      if (!ScanPeak(req, buf, peak, progress, out)) return out;
    }
    out.factor = NormFactor(settings.ratio, peak.value);
  }
  out.info = FormatFactor(out.factor);
  out.mapped = settings.enabled && !FactorIsNoChange(out.factor);
  // In place with nothing to change, the data is not even read and bytes_done stays 0.
  if (in_place && !out.mapped) return out;

  std::vector<int16_t> table;
  if (out.mapped) {
    table.resize(kNormTableSize);
    BuildNormTable(out.factor, table.data());
  }
  buf.resize(kNormPieceBytes);
  // The result can be ignored because a failure is already recorded in out.
  MapPass(req, out.mapped ? table.data() : nullptr, buf, progress, out);
  return out;
}

PrescaleDecision DecidePrescale(int32_t ratio, int32_t peak) {
  PrescaleDecision d;
  // A peak still at its starting value of 1 means nothing louder was measured, so no gain can be
  // derived.
  if (peak < 2) {
    d.info = "N.A.";
    return d;
  }
  d.decided = true;
  d.gain = NormFactor(ratio, peak);
  // Ratio 100 with peak 32500 gives about 1.008, which is snapped to exactly 1.0.
  if (d.gain > 1.0 && d.gain < 1.01) d.gain = 1.0;
  d.info = FormatFactor(d.gain);
  return d;
}

bool PrescaleProgressInfo(int32_t ratio, int32_t new_peak, std::string* info) {
  // On false, info is left untouched. For ratio 100, peak 100 shows nothing and peak 101 shows
  // "324.44".
  if (new_peak <= ratio) return false;
  *info = FormatFactor(NormFactor(ratio, new_peak));
  return true;
}

}  // namespace kestrel
