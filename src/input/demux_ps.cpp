#include "input/demux.h"
#include "input/demux_bytes.h"
#include "app/statistics.h"
#include "run/program.h"

#include <cstdio>

namespace kestrel {

namespace {

// Reads the flags byte and header data length, takes a PTS into *pts when one
// is flagged and fits, and skips the rest of the header data. Returns the
// header data length.
int ReadPesHeaderData(Program& p, uint32_t* pts) {
  int flags = GetByte(p);
  int hdr_len = GetByte(p);
  if (flags >= 0x80 && pts != nullptr && hdr_len >= 5) {
    *pts = ReadPts(p);
    Skip(p, hdr_len - 5);
  } else {
    Skip(p, hdr_len);
  }
  return hdr_len;
}

void PrivateStream1(Program& p) {
  const int track_number = p.settings.Track_Number;
  int length = GetWord(p);
  Skip(p, 1);
  int hdr_len = ReadPesHeaderData(p, &p.demux.audio_pts);
  int sub = GetByte(p);
  if (sub >= 0x80 && sub <= 0x87) {
    Skip(p, 3);
    int64_t n = length - 7 - hdr_len;
    if (n > 0) ExtractAc3(p, sub - 0x80, n, true);
  } else if (track_number >= 0 && track_number <= 7 && sub == 0xA0 + track_number) {
    p.demux.track_format[track_number] = kTrackLpcm;
    Skip(p, 6);
    int64_t n = length - 10 - hdr_len;
    if (n > 0) ExtractLpcm(p, n);
  } else if (track_number >= 0 && track_number <= 7 && sub == 0x88 + track_number) {
    p.demux.track_format[track_number] = kTrackDts;
    Skip(p, length - 4 - hdr_len);
  } else {
    Skip(p, length - 4 - hdr_len);
  }
}

void PrivateStream2(Program& p) {
  int length = GetWord(p);
  if (++p.demux.nav_packet_count == 2 && length >= 29) {
    // DSI packet of a navigation pack: VOB and cell ids at payload bytes 25..28.
    Skip(p, 25);
    p.demux.vob_id = static_cast<uint16_t>(GetWord(p));
    p.demux.cell_id = static_cast<uint16_t>(GetWord(p));
    Skip(p, length - 29);
    char text[16];
    std::snprintf(text, sizeof text, "%d", p.demux.vob_id);
    SetStatistic(p, kFieldVobId, text);
    std::snprintf(text, sizeof text, "%d", p.demux.cell_id);
    SetStatistic(p, kFieldCellId, text);
  } else {
    Skip(p, length);
  }
}

void MpegAudio(Program& p, int stream) {
  int length = GetWord(p);
  int first = GetByte(p);
  bool wanted = stream == p.settings.Track_Number || p.settings.MPA == 0;
  if ((first & 0xC0) == 0x80 && wanted) {
    p.demux.track_format[stream] = kTrackMpa;
    int hdr_len = ReadPesHeaderData(p, &p.demux.audio_pts);
    int64_t n = length - 3 - hdr_len;
    if (n > 0) ExtractMpegAudio(p, stream, n);
  } else {
    Skip(p, length - 1);
  }
}

// Returns true when a video payload is ready.
bool VideoPacket(Program& p) {
  BlockBuffer& b = p.buf;
  int length = GetWord(p);
  b.video_end = b.read_pointer + length;
  int first = GetByte(p);
  if ((first & 0xC0) != 0x80) {
    b.read_pointer = b.video_end;  // not an MPEG-2 PES header: the packet is not used
    return false;
  }
  uint32_t* pts = p.run.video_started.load(std::memory_order_relaxed) ? nullptr : &p.demux.video_pts_reference;
  ReadPesHeaderData(p, pts);
  if (b.read_pointer >= b.video_end) {  // no payload left (or a header longer than the packet)
    b.read_pointer = b.video_end > b.read_pointer ? b.video_end : b.read_pointer;
    return false;
  }
  p.out.video_bytes += b.video_end - b.read_pointer;
  return true;
}

}  // namespace

void DemuxProgramStream(Program& p) {
  if (p.stream_kind == kTransportStream) {
    DemuxTransportStream(p);
    return;
  }
  for (;;) {
    uint32_t code = FindStartCode(p);
    if (code == 0x000001BA) {
      Skip(p, 8);
      p.demux.nav_packet_count = 0;
    } else if (code < 0x000001BB) {
      // an elementary-stream start code or program end: search on
    } else if (code == 0x000001BD) {
      PrivateStream1(p);
    } else if (code == 0x000001BF) {
      PrivateStream2(p);
    } else if (code >= 0x000001C0 && code <= 0x000001C7) {
      MpegAudio(p, static_cast<int>(code - 0x000001C0));
    } else if (code == 0x000001E0) {
      if (VideoPacket(p)) return;
    } else {
      Skip(p, GetWord(p));
    }
  }
}

}  // namespace kestrel
