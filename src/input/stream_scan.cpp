/*
 * Finds the audio streams, programs, MPEG-2 video PIDs and sub-picture PIDs in the opening bytes
 * of a program or transport stream, and turns them into text and PID choices. Both scanners walk a
 * memory buffer once and gather payload per audio stream in a Probe; Finish parses frame headers
 * afterwards, because a header can be split between packets. The transport scan also assembles the
 * PAT and PMT sections and, after its pass, matches their entries with what the packets carried.
 * The later helpers choose PIDs from a finished StreamScan.
 */
#include "input/stream_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kestrel {

namespace {

// Payload bytes kept per audio stream for finding its first frame header.
constexpr size_t kAudioProbeBytes = 16 * 1024;

// Two neighbouring frame size codes share a rate, so the code is halved to index this table: 20
// and 21 both give 192.
const int kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};

// Reads bits from a byte string, zeros past its end.
class Bits {
 public:
  Bits(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // Takes the most significant bit first, as the headers are written.
  int Get(int count) {
    int v = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      const size_t byte = pos_ >> 3;
      v = (v << 1) | (byte < n_ ? (p_[byte] >> (7 - (pos_ & 7))) & 1 : 0);
    }
    return v;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
};

// The first AC-3 sync frame header in the bytes.
void ParseAc3(const std::vector<uint8_t>& d, AudioStreamInfo& a) {
  for (size_t i = 0; i + 8 <= d.size(); ++i) {
    if (d[i] != 0x0B || d[i + 1] != 0x77) continue;
    const int fscod = d[i + 4] >> 6, frmsizecod = d[i + 4] & 63;
    // The sync word also turns up by chance inside audio data. A reserved sample rate, a size code
    // beyond the table or a stream version above 10 (E-AC-3 uses 16) sends the search on.
    if (fscod == 3 || frmsizecod >= 38 || (d[i + 5] >> 3) > 10) continue;
    Bits b(&d[i + 6], d.size() - i - 6);
    const int acmod = b.Get(3);
    // These fields exist only in some channel modes and must be consumed for the next bit to be
    // the LFE flag: mode 7 skips four bits, mode 2 skips two and mode 1 none.
    if ((acmod & 1) && acmod != 1) b.Get(2);  // cmixlev
    if (acmod & 4) b.Get(2);                  // surmixlev
    if (acmod == 2) b.Get(2);                 // dsurmod
    a.ac3_acmod = acmod;
    a.ac3_lfe = b.Get(1) != 0;
    a.sample_rate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
    a.kbps = kAc3Kbps[frmsizecod >> 1];
    // Mode 0 is two independent mono channels, hence 2. Mode 7 with LFE comes to 6.
    static const int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    a.channels = kChannels[acmod] + (a.ac3_lfe ? 1 : 0);
    return;
  }
}

// The first MPEG audio frame header whose fields are all valid.
void ParseMpegAudio(const std::vector<uint8_t>& d, AudioStreamInfo& a) {
  // Indexed by MPEG version, layer and bitrate code. Code 0 is free format, so kbps stays 0 for
  // it.
  static const int kKbps[2][3][15] = {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
                                      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRate[3] = {44100, 48000, 32000};
  for (size_t i = 0; i + 4 <= d.size(); ++i) {
    if (d[i] != 0xFF || (d[i + 1] & 0xF0) != 0xF0) continue;
    const int id = (d[i + 1] >> 3) & 1;  // 1: MPEG-1, 0: MPEG-2 lower rates
    const int layer = 4 - ((d[i + 1] >> 1) & 3);
    const int rate_index = (d[i + 2] >> 2) & 3, bitrate_index = d[i + 2] >> 4;
    if (layer == 4 || rate_index == 3 || bitrate_index == 15) continue;
    a.mpeg_layer = layer;
    a.kbps = kKbps[id ? 0 : 1][layer - 1][bitrate_index];
    a.sample_rate = kRate[rate_index] / (id ? 1 : 2);
    a.channels = (d[i + 3] >> 6) == 3 ? 1 : 2;
    return;
  }
}

// The bytes of the LPCM header after the substream id: frame count, first
// access unit, then emphasis/mute/frame number, and quantisation (2 bits),
// sampling frequency (2 bits), a reserved bit and channels - 1 (3 bits).
void ParseLpcm(const uint8_t* h, size_t n, AudioStreamInfo& a) {
  if (n < 5) return;
  const int quant = h[4] >> 6, freq = (h[4] >> 4) & 3;
  // The reserved code 3 gives 0 bits, which DescribeAudio reports in words.
  a.bits = quant == 0 ? 16 : quant == 1 ? 20 : quant == 2 ? 24 : 0;
  a.sample_rate = freq == 0 ? 48000 : freq == 1 ? 96000 : freq == 2 ? 44100 : 32000;
  a.channels = (h[4] & 7) + 1;
}

// What the first packet told about an audio stream, plus the payload gathered for Finish.
// header_read matters only to LPCM, whose parameters come from the packet's own header and not
// from the payload.
struct Probe {
  AudioStreamInfo info;
  std::vector<uint8_t> bytes;
  bool header_read = false;
};

void Collect(Probe& pr, const uint8_t* p, size_t n) {
  // The inner min keeps the unsigned subtraction from wrapping. With 16000 bytes held at most 384
  // more are taken, and a full probe takes none.
  const size_t take = std::min(n, kAudioProbeBytes - std::min(kAudioProbeBytes, pr.bytes.size()));
  pr.bytes.insert(pr.bytes.end(), p, p + take);
}

void Finish(std::map<int, Probe>& probes, StreamScan& scan) {
  // The map is walked in key order, so scan.audio is sorted by stream and substream id, or by PID,
  // and not by first appearance.
  for (auto& [key, pr] : probes) {
    if (pr.info.format == kTrackAc3) ParseAc3(pr.bytes, pr.info);
    if (pr.info.format == kTrackMpa) ParseMpegAudio(pr.bytes, pr.info);
    scan.audio.push_back(pr.info);
  }
}

// Watches a byte stream for an MPEG-2 sequence: a sequence header followed
// by a sequence extension (start code 0xB5, extension id 1).
struct VideoWatch {
  // Starts as all ones so that no start code can match before four real bytes have passed. The
  // window lives between calls, so a code split across two packets is still found.
  uint32_t window = 0xFFFFFFFF;
  bool sequence = false, after_b5 = false, mpeg2 = false;
  void Feed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && !mpeg2; ++i) {
      // The extension id is the high half of the byte after the start code, which may arrive only
      // in the next call. Other extensions, such as picture coding with id 8, leave the watch
      // running.
      if (after_b5) {
        after_b5 = false;
        if (sequence && (p[i] >> 4) == 1) mpeg2 = true;
      }
      window = (window << 8) | p[i];
      if (window == 0x000001B3) sequence = true;
      if (window == 0x000001B5) after_b5 = true;
    }
  }
};

}  // namespace

std::string DescribeAudio(const AudioStreamInfo& a) {
  static const char* const kLayouts[8] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
  char text[96];
  const double khz = a.sample_rate / 1000.0;
  switch (a.format) {
    case kTrackAc3:
      // A negative mode means no frame header was found, so only the format can be named.
      if (a.ac3_acmod < 0) return "AC-3";
      std::snprintf(text, sizeof text, "AC-3 %s%s %d kbit/s %g kHz", kLayouts[a.ac3_acmod & 7], a.ac3_lfe ? "+LFE" : "",
                    a.kbps, khz);
      return text;
    case kTrackLpcm:
      if (a.channels == 0) return "LPCM";
      if (a.bits == 0)
        std::snprintf(text, sizeof text, "LPCM (reserved sample size) %g kHz %d ch", khz, a.channels);
      else
        std::snprintf(text, sizeof text, "LPCM %d bit %g kHz %d ch", a.bits, khz, a.channels);
      return text;
    case kTrackMpa:
      if (a.mpeg_layer == 0) return "MPEG audio";
      std::snprintf(text, sizeof text, "MPEG audio layer %s %d kbit/s %g kHz %s",
                    a.mpeg_layer == 1   ? "I"
                    : a.mpeg_layer == 2 ? "II"
                                        : "III",
                    a.kbps, khz, a.channels == 1 ? "mono" : "stereo");
      return text;
    case kTrackDts: return "DTS";
    default: return "unknown";
  }
}

// Packets are jumped by their length field, so start codes inside a video payload are not
// examined. A byte-by-byte search runs only where no start code stands at the current position.
StreamScan ScanProgramStream(const uint8_t* d, size_t n) {
  StreamScan scan;
  std::map<int, Probe> probes;  // key: stream id << 8 | substream
  size_t i = 0;
  while (i + 6 <= n) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
      ++i;
      continue;
    }
    const int code = d[i + 3];
    if (code == 0xBA) {  // pack header: MPEG-2 with stuffing, or MPEG-1
      // The top bits 01 mark the MPEG-2 form: 14 bytes plus up to 7 stuffing bytes, counted in the
      // low bits of the last one. The MPEG-1 form is 12 bytes.
      if (i + 14 <= n && (d[i + 4] >> 6) == 1)
        i += 14 + (d[i + 13] & 7);
      else
        i += 12;
      continue;
    }
    if (code < 0xBB) {  // elementary-stream start codes and program end
      i += 4;
      continue;
    }
    const size_t length = size_t{d[i + 4]} << 8 | d[i + 5];
    const size_t body = i + 6, end = std::min(n, body + length);
    // Advanced before the packet is examined, so each continue below resumes at the next packet. A
    // length past the buffer ends the loop, while the clamped end keeps the reads inside.
    i = body + length;
    const bool audio = code == 0xBD || (code >= 0xC0 && code <= 0xDF);
    if (!audio || body >= end) continue;
    // The PES header: MPEG-2 (10xx xxxx) or MPEG-1 (stuffing, STD buffer, time stamps).
    size_t pay = body;
    if ((d[pay] & 0xC0) == 0x80) {
      if (pay + 3 > end) continue;
      // The third byte counts the optional bytes after it: 81 80 05 makes a header of 8 bytes.
      pay += 3 + d[pay + 2];
    } else {
      while (pay < end && d[pay] == 0xFF) ++pay;
      if (pay < end && (d[pay] & 0xC0) == 0x40) pay += 2;
      // A time stamp alone takes 5 bytes, two take 10, and a header without any ends in a single
      // byte.
      if (pay < end) pay += (d[pay] & 0xF0) == 0x20 ? 5 : (d[pay] & 0xF0) == 0x30 ? 10 : 1;
    }
    if (pay >= end) continue;
    AudioStreamInfo a;
    a.stream_id = code;
    size_t data = pay;
    if (code == 0xBD) {
      const int sub = d[pay];
      a.substream = sub;
      if (sub >= 0x80 && sub <= 0x87) {
        // Four bytes precede the audio: the substream id, a frame count and a two-byte pointer.
        // LPCM has three more, hence 7 below.
        a.format = kTrackAc3, a.track = sub - 0x80, data = pay + 4;
      } else if (sub >= 0x88 && sub <= 0x8F) {
        a.format = kTrackDts, a.track = sub - 0x88, data = pay + 4;
      } else if (sub >= 0xA0 && sub <= 0xA7) {
        a.format = kTrackLpcm, a.track = sub - 0xA0, data = pay + 7;
      } else {
        continue;  // subpictures and the rest
      }
    } else {
      a.format = kTrackMpa;
      // Ids above 0xC7 lie outside the eight numbered tracks; they are still listed, with track
      // -1.
      a.track = code <= 0xC7 ? code - 0xC0 : -1;
    }
    const int key = code << 8 | (a.substream & 0xFF);
    auto [it, added] = probes.try_emplace(key);
    Probe& pr = it->second;
    if (added) pr.info = a;
    if (!pr.header_read && a.format == kTrackLpcm) {
      ParseLpcm(&d[pay + 1], end - pay - 1, pr.info);
      pr.header_read = true;
    }
    // A short packet may end inside the substream header, leaving no audio to collect.
    if (data < end) Collect(pr, &d[data], end - data);
  }
  Finish(probes, scan);
  return scan;
}

// PES packets can arrive before the tables that describe them. Candidates are therefore gathered
// by PID during the pass and judged after it, when the descriptors are known.
StreamScan ScanTransportStream(const uint8_t* d, size_t n) {
  StreamScan scan;
  std::map<int, std::vector<uint8_t>> sections;  // PSI being assembled, by PID
  std::map<int, int> pmt_program;                // PMT PID -> program number
  std::map<int, bool> pmt_done;
  std::map<int, VideoWatch> video;  // PIDs whose PES stream id is video
  std::map<int, Probe> probes;      // audio PIDs
  // The first private stream 1 PES of each PID: its first payload bytes and
  // the payload's length by its header (-1 unbounded).
  struct FirstPes {
    uint8_t bytes[5] = {};
    size_t have = 0;
    int64_t length = -1;
  };
  std::map<int, FirstPes> first_private;
  bool pat_done = false;

  auto section_complete = [](const std::vector<uint8_t>& s) {
    if (s.size() < 3) return false;
    // The 12-bit length counts the bytes after the first three.
    return s.size() >= 3 + ((size_t{s[1]} & 0x0F) << 8 | s[2]);
  };
  auto parse_pat = [&](const std::vector<uint8_t>& s) {
    const size_t len = (size_t{s[1]} & 0x0F) << 8 | s[2];
    // Five header bytes and four of CRC are the least a PAT holds after its length. A length of 13
    // leaves room for exactly one program, at bytes 8 to 11.
    if (len < 9) return;
    const size_t stop = std::min(s.size(), 3 + len - 4);  // the CRC ends it
    for (size_t k = 8; k + 4 <= stop; k += 4) {
      const int number = s[k] << 8 | s[k + 1];
      const int pid = (s[k + 2] & 0x1F) << 8 | s[k + 3];
      if (number == 0) continue;  // the network PID
      scan.programs.push_back({number, pid, {}});
      pmt_program[pid] = number;
    }
    // Tables repeat throughout a stream; this flag keeps the programs from being listed again.
    pat_done = true;
  };
  auto parse_pmt = [&](int pid, const std::vector<uint8_t>& s) {
    const size_t len = (size_t{s[1]} & 0x0F) << 8 | s[2];
    if (len < 13) return;
    const size_t stop = std::min(s.size(), 3 + len - 4);
    const int number = s[3] << 8 | s[4];
    auto prog = std::find_if(scan.programs.begin(), scan.programs.end(),
                             [&](const TsProgram& p) { return p.pmt_pid == pid && p.number == number; });
    if (prog == scan.programs.end()) return;
    // Skips the descriptors of the program as a whole, whose length stands in bytes 10 and 11.
    size_t k = 12 + ((size_t{s[10]} & 0x0F) << 8 | s[11]);
    while (k + 5 <= stop) {
      TsElementaryStream e;
      e.stream_type = s[k];
      e.pid = (s[k + 1] & 0x1F) << 8 | s[k + 2];
      const size_t info = (size_t{s[k + 3]} & 0x0F) << 8 | s[k + 4];
      for (size_t q = k + 5; q + 2 <= std::min(stop, k + 5 + info); q += 2 + s[q + 1]) {
        const int tag = s[q];
        if (tag == 0x6A || tag == 0x81 || tag == 0x7A) e.ac3_descriptor = true;
        if (tag == 0x7B) e.dts_descriptor = true;
        // Teletext, DVB subtitles and VBI data also travel as private streams; the mark keeps them
        // from being tested as DVD sub-pictures.
        if (tag == 0x45 || tag == 0x56 || tag == 0x59) e.dvb_descriptor = true;
        // A registration descriptor naming AC-3 counts as much as the dedicated tags.
        if (tag == 0x05 && q + 6 <= stop && s[q + 2] == 'A' && s[q + 3] == 'C' && s[q + 4] == '-' && s[q + 5] == '3')
          e.ac3_descriptor = true;
      }
      prog->streams.push_back(e);
      k += 5 + info;
    }
    pmt_done[pid] = true;
  };

  size_t i = 0;
  while (i < n && d[i] != 0x47) ++i;
  for (; i + 188 <= n; i += 188) {
    if (d[i] != 0x47) {  // lost sync: find the next packet start
      // The value 0x47 is also common inside payloads, so a candidate needs another one 188 bytes
      // later, unless the buffer ends there.
      size_t j = i + 1;
      while (j + 188 <= n && !(d[j] == 0x47 && (j + 188 >= n || d[j + 188] == 0x47))) ++j;
      // The loop's own step adds the 188 back. For j below 188 the unsigned value wraps and that
      // addition undoes it.
      i = j - 188;
      continue;
    }
    const uint8_t* pk = d + i;
    if (pk[1] & 0x80) continue;  // transport error
    const bool unit_start = pk[1] & 0x40;
    const int pid = (pk[1] & 0x1F) << 8 | pk[2];
    const int afc = (pk[3] >> 4) & 3;
    // These two values mean that the packet has no payload.
    if (afc == 0 || afc == 2) continue;
    size_t pay = 4;
    if (afc == 3) pay += 1 + pk[4];
    // The adaptation field's length byte can reach 255, so the payload may start beyond the
    // packet.
    if (pay >= 188) continue;
    const uint8_t* p = pk + pay;
    size_t len = 188 - pay;

    const bool is_pmt = pmt_program.count(pid) != 0;
    if (pid == 0 || is_pmt) {
      if ((pid == 0 && pat_done) || (is_pmt && pmt_done[pid])) continue;
      std::vector<uint8_t>& s = sections[pid];
      if (unit_start) {
        // The first byte says how far on the new section starts. The bytes in between finish an
        // older section and are dropped, as is anything still unfinished for this PID.
        const size_t pointer = p[0];
        if (1 + pointer >= len) continue;
        s.assign(p + 1 + pointer, p + len);
      } else if (!s.empty()) {
        s.insert(s.end(), p, p + len);
      }
      if (!section_complete(s)) continue;
      if (pid == 0 && s[0] == 0x00) parse_pat(s);
      if (is_pmt && s[0] == 0x02) parse_pmt(pid, s);
      s.clear();
      continue;
    }

    // Nine bytes are needed because the header length is read from the ninth.
    if (unit_start && len >= 9 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
      const int id = p[3];
      const size_t header = (p[6] & 0xC0) == 0x80 ? 9 + size_t{p[8]} : 6;
      const size_t skip = std::min(len, header);
      if (id >= 0xE0 && id <= 0xEF) video.try_emplace(pid);
      if (id == 0xBD && !first_private.count(pid)) {
        FirstPes& f = first_private[pid];
        const int64_t pes_length = p[4] << 8 | p[5];
        // The length field counts from byte 6, so the header's remainder comes off: a length of
        // 108 with a 14-byte header leaves 100 bytes of payload. Zero means unbounded and keeps
        // -1.
        if (pes_length > 0) f.length = pes_length + 6 - static_cast<int64_t>(header);
        for (size_t k = skip; k < len && f.have < sizeof f.bytes; ++k) f.bytes[f.have++] = p[k];
      }
      const bool audio = id == 0xBD || (id >= 0xC0 && id <= 0xDF);
      if (audio && !probes.count(pid)) {
        AudioStreamInfo a;
        a.stream_id = id;
        a.pid = pid;
        // Private stream 1 is taken for AC-3 provisionally; the last loop withdraws that when
        // neither the bytes nor the tables confirm it.
        a.format = id == 0xBD ? kTrackAc3 : kTrackMpa;
        probes[pid].info = a;
      }
      p += skip;
      len -= skip;
    }
    if (auto v = video.find(pid); v != video.end()) v->second.Feed(p, len);
    // Packets that continue a PES are collected as well, but only once a start on that PID has
    // created its probe.
    if (auto a = probes.find(pid); a != probes.end()) Collect(a->second, p, len);
  }
  for (auto& [pid, w] : video)
    if (w.mpeg2) scan.mpeg2_video_pids.push_back(pid);
  Finish(probes, scan);
  // A unit begins with its size and the offset of its control sequences,
  // which lies inside it.
  auto unit_at = [](const uint8_t* b) {
    const int size = b[0] << 8 | b[1], control = b[2] << 8 | b[3];
    return size >= 4 && control >= 4 && control < size;
  };
  int raw_streams = 0;
  for (TsProgram& prog : scan.programs)
    for (TsElementaryStream& e : prog.streams) {
      const auto f = first_private.find(e.pid);
      // Five bytes are required because the reading with a leading substream byte tests the four
      // after it.
      if ((e.stream_type != 0x06 && e.stream_type != 0x82) || e.ac3_descriptor || e.dts_descriptor ||
          e.dvb_descriptor || f == first_private.end() || f->second.have < 5)
        continue;
      const FirstPes& first = f->second;
      SubPicturePid sp;
      sp.pid = e.pid;
      // The unit whole in the PES (ffmpeg's) tells the layout where both readings fit.
      const bool raw = unit_at(first.bytes);
      // Both readings can fit: 20 08 00 07 00 is a unit of 8200 bytes, or substream 0x20 followed
      // by a unit of 2048. A PES payload of exactly 8200 bytes settles it for the first.
      const bool raw_whole = raw && first.length == (first.bytes[0] << 8 | first.bytes[1]);
      const bool with_byte = first.bytes[0] >= 0x20 && first.bytes[0] <= 0x3F && unit_at(first.bytes + 1);
      if (with_byte && !raw_whole) {
        sp.substream_byte = true;
        sp.stream = first.bytes[0] - 0x20;
      } else if (raw && raw_streams < 32) {
        // Without a substream byte nothing in the data gives a number, so these streams are
        // numbered in the order the programs list them, up to 32.
        sp.stream = raw_streams++;
      } else {
        continue;
      }
      // Stored in the program's own entry, so that TsStreamTypeName can tell sub-pictures from DTS
      // or other private data.
      e.sub_picture_stream = sp.stream;
      scan.sub_pictures.push_back(sp);
    }
  // An AC-3 PID is only known as such from its descriptor or its bytes.
  for (AudioStreamInfo& a : scan.audio)
    if (a.format == kTrackAc3 && a.ac3_acmod < 0) {
      bool described = false;
      for (const TsProgram& prog : scan.programs)
        for (const TsElementaryStream& e : prog.streams)
          if (e.pid == a.pid && (e.ac3_descriptor || e.stream_type == 0x81)) described = true;
      // The entry stays in the list, and DescribeAudio calls it unknown.
      if (!described) a.format = kTrackNone;
    }
  return scan;
}

std::vector<uint8_t> ReadInputStart(const InputFileList& list, size_t limit) {
  std::vector<uint8_t> out;
  for (const InputFile& f : list.files) {
    if (out.size() >= limit) break;
    // Relies on sizes already taken by MeasureFiles; an unmeasured entry has size 0 and
    // contributes nothing.
    const size_t want = static_cast<size_t>(std::min<int64_t>(f.size, static_cast<int64_t>(limit - out.size())));
    const size_t at = out.size();
    out.resize(at + want);
    size_t got = 0;
    while (got < want) {
      // Reads at an explicit position, because pieces may share one descriptor and each starts at
      // its own offset.
      const ssize_t r = ::pread(f.fd, out.data() + at + got, want - got, static_cast<off_t>(f.offset + got));
      // An error or an early end keeps what was read of this file and goes on to the next; the
      // resize below removes the unfilled tail.
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(at + got);
  }
  return out;
}

// TransportAudioFor compares this result with "AC-3", so that wording is more than display text.
std::string TsStreamTypeName(const TsElementaryStream& s) {
  switch (s.stream_type) {
    case 0x01: return "MPEG-1 video";
    case 0x02: return "MPEG-2 video";
    case 0x03: return "MPEG-1 audio";
    case 0x04: return "MPEG-2 audio";
    case 0x0F: return "AAC";
    case 0x10: return "MPEG-4 video";
    case 0x11: return "AAC (LATM)";
    case 0x1B: return "H.264 video";
    case 0x24: return "HEVC video";
    case 0x80: return "LPCM";
    case 0x81: return "AC-3";
    case 0x82:
      if (s.sub_picture_stream >= 0) return "DVD sub-pictures, stream " + std::to_string(s.sub_picture_stream);
      return "DTS";
    case 0x85:
    case 0x86: return "DTS";
    case 0x06:
      if (s.ac3_descriptor) return "AC-3";
      if (s.dts_descriptor) return "DTS";
      if (s.sub_picture_stream >= 0) return "DVD sub-pictures, stream " + std::to_string(s.sub_picture_stream);
      return "private data";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "stream type 0x%02X", s.stream_type);
      return text;
    }
  }
}

std::string TransportVideoHint(const InputFileList& list, int video_pid) {
  const std::vector<uint8_t> start = ReadInputStart(list, kScanBytes);
  return TransportVideoHint(ScanTransportStream(start.data(), start.size()), video_pid);
}

namespace {

bool HoldsPid(const TsProgram& prog, int pid) {
  for (const TsElementaryStream& e : prog.streams)
    if (e.pid == pid) return true;
  return false;
}

bool IsMpeg2Video(const StreamScan& scan, int pid) {
  return std::find(scan.mpeg2_video_pids.begin(), scan.mpeg2_video_pids.end(), pid) != scan.mpeg2_video_pids.end();
}

}  // namespace

// Prefers AC-3 in the program that holds the video, then the first AC-3 stream seen in the packets
// of any program. Returns 0 when there is none.
int TransportAudioFor(const StreamScan& scan, int video_pid) {
  for (const TsProgram& prog : scan.programs)
    if (HoldsPid(prog, video_pid))
      for (const TsElementaryStream& e : prog.streams)
        if (TsStreamTypeName(e) == "AC-3") return e.pid;
  for (const AudioStreamInfo& a : scan.audio)
    if (a.format == kTrackAc3) return a.pid;
  return 0;
}

// Keeps the given PID when it carries MPEG-2 video. Otherwise it tries the program of the audio,
// then the lowest MPEG-2 PID, and returns the given one unchanged if none was found.
int TransportVideoFor(const StreamScan& scan, int audio_pid, int video_pid) {
  if (IsMpeg2Video(scan, video_pid)) return video_pid;
  for (const TsProgram& prog : scan.programs)
    if (HoldsPid(prog, audio_pid))
      for (const TsElementaryStream& e : prog.streams)
        if (IsMpeg2Video(scan, e.pid)) return e.pid;
  return scan.mpeg2_video_pids.empty() ? video_pid : scan.mpeg2_video_pids.front();
}

// Answers only when there is exactly one candidate and it is not already selected; otherwise pids
// is left untouched. pids[1] is 0 when no AC-3 goes with the video.
bool FindTransportPids(const StreamScan& scan, int video_pid, int pids[2]) {
  if (scan.mpeg2_video_pids.size() != 1 || IsMpeg2Video(scan, video_pid)) return false;
  pids[0] = scan.mpeg2_video_pids.front();
  pids[1] = TransportAudioFor(scan, pids[0]);
  return true;
}

std::string TransportVideoHint(const StreamScan& scan, int video_pid) {
  // An empty string means that there is nothing to suggest: either no MPEG-2 video was found or
  // the selected PID already carries it.
  if (scan.mpeg2_video_pids.empty() || IsMpeg2Video(scan, video_pid)) return "";
  std::string pids;
  for (int pid : scan.mpeg2_video_pids) {
    char text[16];
    std::snprintf(text, sizeof text, "%s0x%X", pids.empty() ? "" : ", ", pid);
    pids += text;
  }
  const int video = scan.mpeg2_video_pids.front();
  char text[64];
  // The option's PIDs are printed in hex without a prefix, unlike those in the sentence: video
  // 0x100 with audio 0x101 gives "100,101".
  std::snprintf(text, sizeof text, "--set MPEG2_Transport_PID=%X,%X", video, TransportAudioFor(scan, video));
  char head[64];
  std::snprintf(head, sizeof head, "PID 0x%X carries no MPEG-2 video; ", video_pid);
  return std::string(head) + (scan.mpeg2_video_pids.size() > 1 ? "PIDs " : "PID ") + pids +
         (scan.mpeg2_video_pids.size() > 1 ? " carry" : " carries") + " MPEG-2 video: " + text + " selects " +
         (scan.mpeg2_video_pids.size() > 1 ? "the first" : "it");
}

}  // namespace kestrel
