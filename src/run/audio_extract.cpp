#include "run/audio_extract.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "audio/ac3.h"
#include "audio/audio_cut.h"
#include "audio/dts.h"
#include "audio/normalize.h"
#include "audio/resample.h"
#include "audio/wav_writer.h"
#include "input/demux.h"
#include "input/demux_bytes.h"
#include "input/lpcm_start.h"
#include "input/lpcm_words.h"
#include "run/program.h"
#include "run/run_errors.h"

namespace kestrel {

struct AudioEngine {
  Ac3Decoder decoder;
  uint64_t error_marks_seen = 0;
  Resampler resampler;
  bool resampling = false;
  WavWriter wav;
  RunningPeak peak;
  // Byte-swapped linear PCM on its way to the WAV; a sample pair split by a
  // block or packet boundary waits here for its other bytes.
  uint8_t lpcm[kBlockSize + 4] = {};
  int lpcm_pending = 0;
  uint8_t lpcm_odd = 0;
  bool lpcm_has_odd = false;
  LpcmWords lpcm_words;  // 20- and 24-bit samples cut to their high 16 bits
  // A 20- or 24-bit track's first packet waits for the next one, whose
  // header tells whether its pointer can be trusted.
  bool lpcm_hold_next = false;
  bool lpcm_holding = false;
  LpcmHeader lpcm_held_header;
  std::vector<uint8_t> lpcm_held;
};

AudioExtraction::AudioExtraction() = default;
AudioExtraction::~AudioExtraction() = default;

namespace {

constexpr int kBitRates[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
constexpr int kBytesPerMs48k = 192;

AudioExtraction& Audio(Program& p) { return p.audio; }

AudioEngine& Engine(Program& p) {
  AudioExtraction& ax = Audio(p);
  if (!ax.engine) ax.engine = std::make_unique<AudioEngine>();
  return *ax.engine;
}

bool WritesFiles(const Program& p) {
  if (p.audio.none_wanted) return false;
  return p.run.avi_output_active.load(std::memory_order_relaxed) != 0 ||
         p.run.project_output_active.load(std::memory_order_relaxed) != 0;
}

bool PrescaleRun(const Program& p) { return p.run.prescale_run_active.load(std::memory_order_relaxed) != 0; }

bool PlaysSound(const Program& p) {
  return p.audio.preview_sound && !WritesFiles(p) && !PrescaleRun(p) &&
         p.run.mode.load(std::memory_order_relaxed) == kModeRange;
}

// Whether a preview plays this track: the selected one, or the first met.
bool PlaysTrack(Program& p, int32_t track, bool selected) {
  AudioExtraction& ax = p.audio;
  if (!PlaysSound(p)) return false;
  if (ax.preview_track < 0 && (selected || p.settings.Track_Number < 0 || p.settings.Track_Number > 7))
    ax.preview_track = track;
  return ax.preview_track == track;
}

bool VideoStarted(const Program& p) { return p.run.video_started.load(std::memory_order_relaxed) != 0; }

// SRC_Precision as used: codes outside 1..4 mean no resampling.
int SrcPrecision(const Program& p) {
  int s = p.settings.SRC_Precision;
  return s >= 1 && s <= 4 ? s : 0;
}

bool NormalizationOn(const Program& p) { return p.settings.Norm_Enabled != 0; }

std::string OutputBase(const Program& p) {
  if (p.run.project_output_active.load(std::memory_order_relaxed) && !p.project.base.empty()) return p.project.base;
  if (p.run.avi_output_active.load(std::memory_order_relaxed) && !p.out.avi.base.empty()) return p.out.avi.base;
  return p.audio.output_base;
}

// The base of the selected track's files, with its language when known.
std::string SelectedBase(const Program& p, bool selected) {
  const std::string& lang = p.audio.track_language;
  return selected && !lang.empty() ? OutputBase(p) + " " + lang : OutputBase(p);
}

void ReportOutputError(Program& p, const std::string& text) {
  Audio(p).output_errors.push_back(text);
  p.events().Info(kFileErrorMark);
}

std::unique_ptr<OutputFile> CreateRawFile(Program& p, const std::string& name) {
  auto f = std::make_unique<OutputFile>();
  if (f->Create(name)) return f;
  ReportOutputError(p, f->error());
  return nullptr;
}

void CloseRawFile(Program& p, std::unique_ptr<OutputFile>& f) {
  if (f && !f->Commit()) ReportOutputError(p, f->error());
  f.reset();
}

// A packet's payload as the extraction reads it, in the pieces of the
// blocks it came from. A payload the input cut short is read as far as it
// goes, and the extraction stops there: the run's reading ends with it.
class PayloadReader {
 public:
  explicit PayloadReader(const Packet& packet) : pk_(packet) {}
  int64_t size() const { return pk_.size; }
  bool More() const { return at_ < pk_.have; }
  uint8_t GetByte() { return pk_.data[at_++]; }  // with More()
  void Skip(int64_t n) {
    if (n > 0) at_ += n;
  }
  // Hands the next n bytes to fn in spans that end where the blocks did.
  template <class Fn>
  void ConsumeSpans(int64_t n, Fn&& fn) {
    while (n > 0 && More()) {
      while (piece_ + 1 < pk_.pieces.size() && pk_.pieces[piece_ + 1].at <= at_) ++piece_;
      const int64_t piece_end = piece_ + 1 < pk_.pieces.size() ? pk_.pieces[piece_ + 1].at : pk_.have;
      const int64_t take = std::min(n, piece_end - at_);
      fn(pk_.data + at_, static_cast<size_t>(take));
      at_ += take;
      n -= take;
    }
  }

 private:
  const Packet& pk_;
  int64_t at_ = 0;
  size_t piece_ = 0;
};

void CopyPayload(PayloadReader& r, OutputFile* f, int64_t n) {
  r.ConsumeSpans(n, [f](const uint8_t* d, size_t k) { f->Write(d, k); });
}

// A raw copy under way takes the payload (none when its file could not be made).
void ContinueRawCopy(PayloadReader& r, OutputFile* f, int64_t n) {
  if (f)
    CopyPayload(r, f, n);
  else
    r.Skip(n);
}

// Begins a raw copy under `name` with the frame head found and the payload's
// `left` bytes after it.
void BeginRawCopy(Program& p, PayloadReader& r, std::unique_ptr<OutputFile>* file, const std::string& name,
                  const uint8_t* head, size_t head_bytes, int64_t left) {
  *file = CreateRawFile(p, name);
  if (!*file) {
    r.Skip(left);
    return;
  }
  (*file)->Write(head, head_bytes);
  CopyPayload(r, file->get(), left);
}

// --- WAV output --------------------------------------------------------------

// Writes b bytes of 48 kHz stereo PCM as the data of the WAV (or hands them
// to a preview's sound), after the part of a negative delay still to be
// dropped.
void WriteDecoded(Program& p, const uint8_t* data, int64_t b) {
  AudioEngine& e = *Audio(p).engine;
  WavOutput& w = Audio(p).wav;
  if (b + w.delay_bytes < 0) {
    w.delay_bytes += b;
    return;
  }
  const int64_t skip = -w.delay_bytes;
  const int64_t len = b - skip;
  w.delay_bytes = 0;
  if (len <= 0) return;
  data += skip;
  if (PlaysSound(p)) {
    p.events().SoundDecoded(reinterpret_cast<const int16_t*>(data), static_cast<size_t>(len / 4));
    return;
  }
  if (e.resampling) {
    e.resampler.Feed(e.wav, data, static_cast<size_t>(len));
  } else {
    e.wav.Write(data, static_cast<size_t>(len));
    if (NormalizationOn(p)) e.peak.RaiseOver(reinterpret_cast<const int16_t*>(data), static_cast<size_t>(len / 2));
  }
  w.data_bytes += len;
}

// Creates the decoded WAV and applies a positive delay as leading silence.
bool OpenWav(Program& p, const std::string& name) {
  AudioExtraction& ax = Audio(p);
  AudioEngine& e = Engine(p);
  WavOutput& w = ax.wav;
  w.name = name;
  if (!e.wav.Create(name)) {
    ReportOutputError(p, e.wav.error());
    e.wav.Discard();  // created, but the header did not go out
    return false;
  }
  w.delay_bytes = int64_t{AudioDelayMs(p)} * kBytesPerMs48k;
  const int src = SrcPrecision(p);
  e.resampling = src != 0 && e.resampler.Init(src);
  if (e.resampling) {
    e.wav.SetRate44100();
    e.resampler.set_peak(&e.peak);
  }
  if (w.delay_bytes > 0) {
    // The silence goes in at the output's rate; the count keeps its 48 kHz
    // length, as for the audio.
    const int64_t zeros = e.resampling ? (w.delay_bytes * 147 / 160) & ~int64_t{3} : w.delay_bytes;
    e.wav.WriteZeros(static_cast<size_t>(zeros));
    w.data_bytes += w.delay_bytes;
    w.delay_bytes = 0;
  }
  return true;
}

bool WavOpen(const Program& p) { return p.audio.engine && p.audio.engine->wav.is_open(); }

// A preview's sound starts: a positive delay as leading silence, a negative
// one dropped from the start.
void StartSound(Program& p) {
  Engine(p);
  WavOutput& w = Audio(p).wav;
  w.delay_bytes = int64_t{AudioDelayMs(p)} * kBytesPerMs48k;
  static constexpr int16_t kSilence[2 * 1024] = {};
  for (; w.delay_bytes >= 4; w.delay_bytes -= std::min<int64_t>(w.delay_bytes, sizeof kSilence) & ~int64_t{3})
    p.events().SoundDecoded(kSilence, static_cast<size_t>(std::min<int64_t>(w.delay_bytes, sizeof kSilence) / 4));
  if (w.delay_bytes > 0) w.delay_bytes = 0;
}

// --- AC-3 --------------------------------------------------------------------

void StartDecoder(Program& p) {
  AudioEngine& e = Engine(p);
  Ac3Config c;
  c.dr_control = p.settings.DR_Control;
  c.ds_downmix = p.settings.DS_Downmix == 1;
  c.prescale_gain = PrescaleRun(p) ? 1.0 : Audio(p).prescale_gain;
  c.measure_peak = false;  // the peak is kept here, over what is written
  e.decoder.set_config(c);
  Ac3DecoderInit(e.decoder);
  e.error_marks_seen = e.decoder.stats().error_marks;
}

// Decodes one span of the selected track: the PCM is written to the WAV, or
// in a decision run only measured.
void DecodeSpan(Program& p, const uint8_t* data, size_t k) {
  AudioEngine& e = *Audio(p).engine;
  if (PrescaleRun(p)) {
    e.decoder.DecodeTo(std::span<const uint8_t>(data, k), [&](const int16_t* pairs) {
      std::string info;
      if (e.peak.RaiseOver(pairs, 2 * 1536) && PrescaleProgressInfo(p.settings.Norm_Ratio, e.peak.value, &info))
        p.events().Info(info.c_str());
    });
  } else {
    e.decoder.DecodeTo(std::span<const uint8_t>(data, k), [&](const int16_t* pairs) {
      WriteDecoded(p, reinterpret_cast<const uint8_t*>(pairs), PcmBuffer::kFrameBytes);
    });
  }
  const uint64_t marks = e.decoder.stats().error_marks;
  if (marks != e.error_marks_seen) {
    e.error_marks_seen = marks;
    p.events().Info(kAudioErrorMark);
  }
}

void DecodePayload(Program& p, PayloadReader& r, const uint8_t* head, size_t head_bytes, int64_t n) {
  if (head_bytes) DecodeSpan(p, head, head_bytes);
  r.ConsumeSpans(n, [&p](const uint8_t* d, size_t k) { DecodeSpan(p, d, k); });
}

constexpr int kAc3HeadBytes = 7;  // syncword .. the byte holding acmod

// Searches the payload for the first `bytes` bytes for which is_head holds.
// On success head[] holds them (consumed) and *left the payload bytes after
// them.
template <class IsHead>
bool FindFrameHead(PayloadReader& r, int64_t* left, uint8_t* head, int bytes, IsHead is_head) {
  int have = 0;
  while (*left > 0 && r.More()) {
    const uint8_t c = r.GetByte();
    --*left;
    if (have == bytes) {
      std::memmove(head, head + 1, static_cast<size_t>(bytes - 1));
      head[bytes - 1] = c;
    } else {
      head[have++] = c;
    }
    if (have == bytes && is_head(head)) return true;
  }
  return false;
}

// The first AC-3 frame header: syncword 0x0B77 with a sampling rate and
// frame size code that exist.
bool FindAc3Frame(PayloadReader& r, int64_t* left, uint8_t* head) {
  return FindFrameHead(r, left, head, kAc3HeadBytes, [](const uint8_t* h) {
    return h[0] == 0x0B && h[1] == 0x77 && (h[4] >> 6) != 3 && (h[4] & 0x3F) < 38;
  });
}

// Searches for an MPEG audio frame sync (a 16-bit value of 0xFFF0 or more);
// sync[] receives its two bytes.
bool FindMpegSync(PayloadReader& r, int64_t* left, uint8_t* sync) {
  int prev = -1;
  while (*left > 0 && r.More()) {
    const int c = r.GetByte();
    --*left;
    if (prev == 0xFF && c >= 0xF0) {
      sync[0] = 0xFF;
      sync[1] = static_cast<uint8_t>(c);
      return true;
    }
    prev = c;
  }
  return false;
}

std::string RawAc3Name(const Program& p, int track) {
  const AudioExtraction& ax = p.audio;
  char name[64];
  std::snprintf(name, sizeof name, " AC3 T%02d %sch %dKbps DELAY %dms.ac3", track + 1,
                Ac3ChannelLayout(ax.ac3_acmod[track]), Ac3IndexKbps(ax.ac3_bitrate_index[track]), AudioDelayMs(p));
  return SelectedBase(p, track == p.settings.Track_Number) + name;
}

// --- linear PCM --------------------------------------------------------------

// Swaps the big-endian words of a span into the LPCM buffer and writes the
// whole sample pairs collected.
void WriteLpcmSpan(Program& p, const uint8_t* d, size_t k) {
  AudioEngine& e = *Audio(p).engine;
  while (k > 0) {
    uint8_t* out = e.lpcm + e.lpcm_pending;
    size_t room = (kBlockSize - e.lpcm_pending) & ~size_t{1};
    size_t made = 0;
    if (e.lpcm_has_odd) {
      out[0] = d[0];
      out[1] = e.lpcm_odd;
      e.lpcm_has_odd = false;
      ++d;
      --k;
      made = 2;
    }
    const size_t words = std::min(k / 2, (room - made) / 2);
    for (size_t i = 0; i < words; ++i) {
      out[made + 2 * i] = d[2 * i + 1];
      out[made + 2 * i + 1] = d[2 * i];
    }
    made += 2 * words;
    d += 2 * words;
    k -= 2 * words;
    if (k == 1) {
      e.lpcm_odd = d[0];
      e.lpcm_has_odd = true;
      k = 0;
    }
    e.lpcm_pending += static_cast<int>(made);
    const int whole = e.lpcm_pending & ~3;
    WriteDecoded(p, e.lpcm, whole);
    std::memmove(e.lpcm, e.lpcm + whole, static_cast<size_t>(e.lpcm_pending - whole));
    e.lpcm_pending -= whole;
  }
}

// Writes the held first packet from where its samples begin; next is the
// header of the packet after it (null at the end of the input).
void WriteHeldLpcm(Program& p, const LpcmHeader* next, int64_t next_bytes) {
  AudioEngine& e = *Audio(p).engine;
  e.lpcm_holding = false;
  const std::vector<uint8_t>& d = e.lpcm_held;
  const size_t from = LpcmRunStart(e.lpcm_held_header, d.data(), d.size(), next, next_bytes);
  std::vector<uint8_t> words(d.size() - from);
  WriteLpcmSpan(p, words.data(), e.lpcm_words.Filter(d.data() + from, d.size() - from, words.data()));
  e.lpcm_held.clear();
}

}  // namespace

int Ac3IndexKbps(int bitrate_index) { return bitrate_index >= 0 && bitrate_index < 19 ? kBitRates[bitrate_index] : 0; }

int32_t AudioDelayMs(const Program& p) {
  return static_cast<int32_t>(p.demux.audio_pts - p.demux.video_pts_reference) / 90;
}

void ExtractAc3(Program& p, const Packet& packet) {
  PayloadReader r(packet);
  const int track = packet.stream;
  const int64_t n = r.size();
  const bool unit_start = packet.unit_start;
  AudioExtraction& ax = Audio(p);
  AudioTrack& t = ax.ac3[track];
  if (t.started) {
    if (PrescaleRun(p) || (p.settings.AC3 == 2 && WavOpen(p) && ax.wav.ac3_started) ||
        (PlaysSound(p) && ax.preview_track == track))
      DecodePayload(p, r, nullptr, 0, n);
    else
      ContinueRawCopy(r, t.file.get(), n);
    return;
  }
  if (!VideoStarted(p) || p.demux.track_format[track] != kTrackNone || !unit_start || n < 6) {
    r.Skip(n);
    return;
  }
  uint8_t head[kAc3HeadBytes];
  int64_t left = n;
  if (!FindAc3Frame(r, &left, head)) return;  // the next packet is tried
  p.demux.track_format[track] = kTrackAc3;
  p.events().AudioTrackSeen(track, kTrackAc3);
  ax.ac3_bitrate_index[track] = (head[4] & 0x3F) >> 1;
  ax.ac3_acmod[track] = head[6] >> 5;
  const int cf = p.settings.Channel_Format;
  const bool selected = track == p.settings.Track_Number;
  if (PlaysSound(p)) {
    if ((cf != 0 && cf != 1) || !PlaysTrack(p, track, selected)) {
      r.Skip(left);
      return;
    }
    t.started = 1;
    StartDecoder(p);
    StartSound(p);
    DecodePayload(p, r, head, kAc3HeadBytes, left);
    return;
  }
  if ((cf != 0 && cf != 1) || (PrescaleRun(p) && !selected) || (!PrescaleRun(p) && !WritesFiles(p))) {
    r.Skip(left);
    return;
  }
  if (PrescaleRun(p)) {
    StartDecoder(p);
    t.started = 1;
    DecodePayload(p, r, head, kAc3HeadBytes, left);
    return;
  }
  const int mode = p.settings.AC3;
  if (mode == 2 && selected) {
    t.started = 1;
    // One WAV per run: when the track's linear PCM stream took it, the AC-3
    // track is not decoded.
    if (WavOpen(p) || ax.wav.lpcm_started) {
      r.Skip(left);
      return;
    }
    const std::string name = Ac3WavFileName(SelectedBase(p, true), track + 1, ax.ac3_acmod[track],
                                            Ac3IndexKbps(ax.ac3_bitrate_index[track]), SrcPrecision(p));
    if (!OpenWav(p, name)) {
      r.Skip(left);
      return;
    }
    ax.wav.ac3_started = 1;
    StartDecoder(p);
    DecodePayload(p, r, head, kAc3HeadBytes, left);
  } else if (mode == 0 || (mode == 1 && selected)) {
    t.started = 1;
    t.name = RawAc3Name(p, track);
    BeginRawCopy(p, r, &t.file, t.name, head, kAc3HeadBytes, left);
  } else {
    r.Skip(left);
  }
}

void ExtractLpcm(Program& p, const Packet& packet) {
  PayloadReader r(packet);
  const LpcmHeader& header = packet.lpcm;
  const int64_t n = r.size();
  AudioExtraction& ax = Audio(p);
  if (!ax.wav.lpcm_started) {
    const int cf = p.settings.Channel_Format;
    const bool plays = (cf == 0 || cf == 3) && PlaysTrack(p, kPreviewLpcm, true);
    if (!VideoStarted(p) || (cf != 0 && cf != 3) || (!WritesFiles(p) && !plays) || PrescaleRun(p) || WavOpen(p)) {
      r.Skip(n);
      return;
    }
    ax.wav.lpcm_started = 1;
    // The WAV is 48 kHz stereo.
    const LpcmLayout& layout = header.layout;
    if (layout.bits == 0 || layout.channels != 2 || layout.sample_rate != 48000) {
      char text[160];
      std::snprintf(text, sizeof text, "LPCM track %d not converted: %d bit %d Hz %d channels (only 48 kHz stereo is)",
                    p.settings.Track_Number + 1, layout.bits, layout.sample_rate, layout.channels);
      ax.output_errors.push_back(text);
      r.Skip(n);
      return;
    }
    char name[48];
    std::snprintf(name, sizeof name, " LPCM T%02d %s.wav", p.settings.Track_Number + 1, WavRateName(SrcPrecision(p)));
    AudioEngine& e = Engine(p);
    e.lpcm_pending = 0;
    e.lpcm_has_odd = false;
    e.lpcm_words = LpcmWords(layout);
    e.lpcm_hold_next = layout.bits != 16;
    e.lpcm_holding = false;
    e.lpcm_held.clear();
    if (plays)
      StartSound(p);
    else
      OpenWav(p, SelectedBase(p, true) + name);
  }
  if ((!WavOpen(p) && ax.preview_track != kPreviewLpcm) || ax.wav.ac3_started) {
    r.Skip(n);
    return;
  }
  AudioEngine& e = *ax.engine;
  if (e.lpcm_hold_next) {
    e.lpcm_hold_next = false;
    e.lpcm_holding = true;
    e.lpcm_held_header = header;
    r.ConsumeSpans(n, [&e](const uint8_t* d, size_t k) { e.lpcm_held.insert(e.lpcm_held.end(), d, d + k); });
    return;
  }
  if (e.lpcm_holding) WriteHeldLpcm(p, &header, n);
  r.ConsumeSpans(n, [&p](const uint8_t* d, size_t k) {
    uint8_t words[kBlockSize + BlockBuffer::kCarry];
    WriteLpcmSpan(p, words, Audio(p).engine->lpcm_words.Filter(d, k, words));
  });
}

void ExtractMpegAudio(Program& p, const Packet& packet) {
  PayloadReader r(packet);
  const int stream = packet.stream;
  const int64_t n = r.size();
  MpegAudioTrack& t = Audio(p).mpa[stream];
  if (t.opened) {
    ContinueRawCopy(r, t.file.get(), n);
    return;
  }
  const int cf = p.settings.Channel_Format;
  if (!VideoStarted(p) || (cf != 0 && cf != 2) || !WritesFiles(p)) {
    r.Skip(n);
    return;
  }
  int64_t left = n;
  uint8_t sync[2];
  if (!FindMpegSync(r, &left, sync)) return;  // the next packet is tried
  char name[48];
  std::snprintf(name, sizeof name, " MPA T%02d DELAY %dms.mpa", stream + 1, AudioDelayMs(p));
  t.opened = 1;
  t.name = SelectedBase(p, stream == p.settings.Track_Number) + name;
  BeginRawCopy(p, r, &t.file, t.name, sync, 2, left);
}

void ExtractDts(Program& p, const Packet& packet) {
  PayloadReader r(packet);
  const int track = packet.stream;
  const int64_t n = r.size();
  AudioTrack& t = Audio(p).dts[track];
  if (t.started) {
    ContinueRawCopy(r, t.file.get(), n);
    return;
  }
  // The selected track is copied (DTS is not decoded), or every track when
  // all AC-3 tracks are.
  const int cf = p.settings.Channel_Format;
  const bool selected = track == p.settings.Track_Number;
  if (!VideoStarted(p) || !packet.unit_start || cf != 0 || !WritesFiles(p) || PrescaleRun(p) ||
      !(selected || p.settings.AC3 == 0)) {
    r.Skip(n);
    return;
  }
  uint8_t head[kDtsHeaderBytes];
  DtsHeader h;
  int64_t left = n;
  if (!FindFrameHead(r, &left, head, kDtsHeaderBytes, [&h](const uint8_t* b) { return ParseDtsHeader(b, &h); }))
    return;  // the next packet is tried
  t.started = 1;
  char name[64];
  std::snprintf(name, sizeof name, " DTS T%02d %sch %dKbps DELAY %dms.dts", track + 1, DtsChannelLayout(h.amode),
                h.kbps, AudioDelayMs(p));
  t.name = SelectedBase(p, selected) + name;
  BeginRawCopy(p, r, &t.file, t.name, head, kDtsHeaderBytes, left);
}

std::string Ac3FormatText(const Program& p, int track) {
  static const char* const kLayouts[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  const int acmod = p.audio.ac3_acmod[track] & 7;
  char text[32];
  std::snprintf(text, sizeof text, "DD %s %d", kLayouts[acmod], Ac3IndexKbps(p.audio.ac3_bitrate_index[track]));
  return text;
}

void ResetAudioExtraction(Program& p) {
  AudioExtraction& ax = Audio(p);
  for (AudioTrack& t : ax.ac3) {
    CloseRawFile(p, t.file);
    t = AudioTrack{};
  }
  for (MpegAudioTrack& t : ax.mpa) {
    CloseRawFile(p, t.file);
    t = MpegAudioTrack{};
  }
  for (AudioTrack& t : ax.dts) {
    CloseRawFile(p, t.file);
    t = AudioTrack{};
  }
  if (ax.engine) {
    AudioEngine& e = *ax.engine;
    if (e.wav.is_open()) e.wav.Close();
    e.resampling = false;
    e.peak.Reset();
    e.lpcm_pending = 0;
    e.lpcm_has_odd = false;
    e.lpcm_hold_next = e.lpcm_holding = false;
    e.lpcm_held.clear();
  }
  ax.wav = WavOutput{};
  ax.preview_track = -1;
  std::memset(ax.ac3_acmod, 0, sizeof ax.ac3_acmod);
  std::memset(ax.ac3_bitrate_index, 0, sizeof ax.ac3_bitrate_index);
  ax.output_errors.clear();
}

void FinishAudioExtraction(Program& p) {
  AudioExtraction& ax = Audio(p);
  if (!WritesFiles(p) || p.settings.Track_Number == 255 || !WavOpen(p)) return;
  AudioEngine& e = *ax.engine;
  if (e.lpcm_holding) WriteHeldLpcm(p, nullptr, 0);
  NormalizeSettings ns;
  ns.enabled = NormalizationOn(p);
  ns.ratio = p.settings.Norm_Ratio;
  // The sizes state what reached the file: with resampling that is the
  // output of the flush, floor(pairs x 147 / 160), after the silence written
  // at 44.1 kHz.
  const WavFinishOutcome out = FinishDecodedWav(e.wav, e.resampling ? &e.resampler : nullptr, ns, e.peak);
  e.resampling = false;
  if (!out.ok) ReportOutputError(p, out.error);
  if (!out.info.empty()) p.events().Info(out.info.c_str());
}

void CloseAudioFiles(Program& p) {
  AudioExtraction& ax = Audio(p);
  for (AudioTrack& t : ax.ac3) CloseRawFile(p, t.file);
  for (MpegAudioTrack& t : ax.mpa) CloseRawFile(p, t.file);
  for (AudioTrack& t : ax.dts) CloseRawFile(p, t.file);
  if (ax.engine && ax.engine->wav.is_open()) {
    if (!ax.engine->wav.Close()) ReportOutputError(p, ax.engine->wav.error());
  }
  if (PrescaleRun(p)) {
    const int32_t peak = ax.engine ? ax.engine->peak.value : 1;
    PrescaleDecision d = DecidePrescale(p.settings.Norm_Ratio, peak);
    ax.prescale_decided = d.decided;
    ax.prescale_info = d.info;
    p.events().Info(d.info.c_str());
    if (d.decided) {
      ax.prescale_gain = d.gain;
      p.settings.Norm_Enabled = 0;
    }
    p.events().PrescaleDecided(d.decided);
    p.video.SetSkipVideo(false);
  }
}

void ResetPrescale(Program& p) {
  AudioExtraction& ax = Audio(p);
  ax.prescale_gain = 1.0;
  ax.prescale_decided = false;
  ax.prescale_info.clear();
  p.events().PrescaleDecided(false);
}

void BeginPrescaleRun(Program& p) {
  p.run.prescale_run_active.store(1);
  p.run.display_on.store(0);
  p.video.SetSkipVideo(true);
}

namespace {

// The delay a raw copy's name states (" DELAY -5ms"), in seconds.
double NamedDelay(const std::string& name) {
  const size_t at = name.rfind(" DELAY ");
  return at == std::string::npos ? 0.0 : std::strtol(name.c_str() + at + 7, nullptr, 10) / 1000.0;
}

// The name with another delay, in ms.
std::string WithDelay(const std::string& name, long ms) {
  const size_t at = name.rfind(" DELAY ");
  const size_t end = at == std::string::npos ? at : name.find("ms", at);
  if (end == std::string::npos) return name;
  return name.substr(0, at + 7) + std::to_string(ms) + name.substr(end);
}

// Cuts a raw copy's frames before `seconds` and renames it for the delay of
// the first frame kept.
template <class Cut>
void CutRawBefore(Program& p, std::string* name, double seconds, Cut cut) {
  std::string error;
  double first = 0;
  errno = 0;
  if (!cut(*name, NamedDelay(*name), seconds, &first, &error)) {
    if (errno != ENOENT) ReportOutputError(p, error);
    return;
  }
  const std::string renamed = WithDelay(*name, std::lround((first - seconds) * 1000));
  if (renamed == *name) return;
  if (std::rename(name->c_str(), renamed.c_str()) != 0) {
    ReportOutputError(p, "renaming " + *name + ": " + std::strerror(errno));
    return;
  }
  *name = renamed;
}

}  // namespace

void CutAudioFilesBefore(Program& p, double seconds) {
  if (!(seconds > 0)) return;
  AudioExtraction& ax = Audio(p);
  std::string error;
  if (!ax.wav.name.empty() && (ax.wav.lpcm_started || ax.wav.ac3_started) &&
      !CutWavBefore(ax.wav.name, seconds, &error) && errno != ENOENT)
    ReportOutputError(p, error);
  for (AudioTrack& t : ax.ac3)
    if (!t.name.empty()) CutRawBefore(p, &t.name, seconds, CutAc3Before);
  for (MpegAudioTrack& t : ax.mpa)
    if (!t.name.empty()) CutRawBefore(p, &t.name, seconds, CutMpegAudioBefore);
  for (AudioTrack& t : ax.dts)
    if (!t.name.empty()) CutRawBefore(p, &t.name, seconds, CutDtsBefore);
}

void CutAudioFilesAt(Program& p, double seconds) {
  AudioExtraction& ax = Audio(p);
  std::string error;
  // A file that was never made (its error is told already) is no error here.
  auto cut = [&](bool ok) {
    if (!ok && errno != ENOENT) ReportOutputError(p, error);
  };
  if (!ax.wav.name.empty() && (ax.wav.lpcm_started || ax.wav.ac3_started)) cut(CutWavAt(ax.wav.name, seconds, &error));
  for (const AudioTrack& t : ax.ac3)
    if (!t.name.empty()) cut(CutAc3At(t.name, NamedDelay(t.name), seconds, &error));
  for (const MpegAudioTrack& t : ax.mpa)
    if (!t.name.empty()) cut(CutMpegAudioAt(t.name, NamedDelay(t.name), seconds, &error));
  for (const AudioTrack& t : ax.dts)
    if (!t.name.empty()) cut(CutDtsAt(t.name, NamedDelay(t.name), seconds, &error));
}

void RemoveAudioFiles(Program& p) {
  AudioExtraction& ax = Audio(p);
  if (!ax.wav.name.empty() && (ax.wav.lpcm_started || ax.wav.ac3_started)) std::remove(ax.wav.name.c_str());
  for (const AudioTrack& t : ax.ac3)
    if (!t.name.empty()) std::remove(t.name.c_str());
  for (const MpegAudioTrack& t : ax.mpa)
    if (!t.name.empty()) std::remove(t.name.c_str());
  for (const AudioTrack& t : ax.dts)
    if (!t.name.empty()) std::remove(t.name.c_str());
}

}  // namespace kestrel
