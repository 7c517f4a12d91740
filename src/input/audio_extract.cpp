/*
 * Steps the shared read pointer over audio payloads, noting AC-3 tracks, and turns a track's
 * stored AC-3 header fields into display text.
 */
#include "input/audio_extract.h"

#include <cstdio>

#include "input/demux.h"
#include "run/program.h"

namespace kestrel {

// Until audio output exists the payloads are only passed over.
void ExtractAc3(Program& p, int track, int64_t n, bool) {
  p.demux.track_format[track] = kTrackAc3;
  // May land beyond the current block; the next refill then reads up to it.
  p.buf.read_pointer += n;
}
void ExtractLpcm(Program& p, int64_t n) { p.buf.read_pointer += n; }
void ExtractMpegAudio(Program& p, int, int64_t n) { p.buf.read_pointer += n; }
std::string Ac3FormatText(const Program& p, int track) {
  static const char* const kLayouts[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  static const int kRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
  int acmod = p.demux.audio.ac3_acmod[track] & 7;
  int rate = p.demux.audio.ac3_bitrate_index[track];
  char text[32];
  // Acmod 2 with index 10 gives "DD 2/0 192"; an index outside 0..18 prints 0.
  std::snprintf(text, sizeof text, "DD %s %d", kLayouts[acmod], rate >= 0 && rate < 19 ? kRates[rate] : 0);
  return text;
}

// Zeroed fields format as "DD 1+1 32"; track_format is not cleared here.
void ResetAudioExtraction(Program& p) { p.demux.audio = AudioExtraction{}; }
void FinishAudioExtraction(Program&) {}
void CloseAudioFiles(Program&) {}
void ResetPrescale(Program&) {}

}  // namespace kestrel
