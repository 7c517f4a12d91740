#include "input/demux.h"
#include "input/demux_bytes.h"
#include "run/program.h"

namespace kestrel {

namespace {

// Steps back over bytes just read; after a refill they are in the carried tail
// of the previous block.
void StepBack(Program& p, int n) { p.buf.read_pointer -= n; }

// Reads the PES header fields after a start code; returns the bytes consumed
// (taking the PTS into *pts when flagged and present).
int ReadPesHeader(Program& p, uint32_t* pts, int left) {
  Skip(p, 3);  // length bytes and the byte that starts with the bits 10
  int flags = GetByte(p);
  int hdr_len = GetByte(p);
  int used = 5;
  if (hdr_len > left - used) hdr_len = left - used > 0 ? left - used : 0;
  if (flags >= 0x80 && hdr_len >= 5) {
    uint32_t v = ReadPts(p);
    if (pts) *pts = v;
    Skip(p, hdr_len - 5);
  } else {
    Skip(p, hdr_len);
  }
  return used + hdr_len;
}

}  // namespace

void DemuxTransportStream(Program& p) {
  BlockBuffer& b = p.buf;
  const int video_pid = p.settings.MPEG2_Transport_PID[0];
  const int audio_pid = p.settings.MPEG2_Transport_PID[1];
  for (;;) {
    int left = 188;
    while (GetByte(p) != 0x47) {
    }
    left -= 1;
    int w = GetWord(p);
    left -= 2;
    bool error = (w & 0x8000) != 0;
    bool unit_start = (w & 0x4000) != 0;
    int pid = w & 0x1FFF;
    if (error) {
      Skip(p, left);
      continue;
    }
    int afc = (GetByte(p) >> 4) & 3;
    left -= 1;
    if (afc == 0) {
      Skip(p, left);
      continue;
    }
    bool random_access = false;
    if (afc >= 2) {
      int af_len = GetByte(p);
      left -= 1;
      if (af_len > left) af_len = left;
      if (af_len != 0) {
        int flags = GetByte(p);
        left -= 1;
        random_access = (flags & 0x40) != 0;
        int rest = af_len - 1;  // PCR, OPCR and the rest of the field
        Skip(p, rest);
        left -= rest;
      }
      if (left <= 0) continue;
    }
    if (pid == video_pid) {
      if (left >= 4) {
        uint32_t code = GetByte(p);
        code = (code << 8) | GetByte(p);
        code = (code << 8) | GetByte(p);
        code = (code << 8) | GetByte(p);
        if (code == 0x000001E0 && left >= 9) {
          left -= 4;
          left -= ReadPesHeader(p, &p.demux.video_pts_reference, left);
        } else {
          StepBack(p, 4);
        }
      }
      if (left <= 0) continue;
      b.video_end = b.read_pointer + left;
      p.out.video_bytes += left >> 1;
      return;
    }
    if (pid == audio_pid) {
      bool opens = random_access || unit_start;
      if (opens && left >= 4) {
        uint32_t code = GetByte(p);
        code = (code << 8) | GetByte(p);
        code = (code << 8) | GetByte(p);
        code = (code << 8) | GetByte(p);
        if (code == 0x000001BD && left >= 9) {
          left -= 4;
          left -= ReadPesHeader(p, &p.demux.audio_pts, left);
        } else {
          StepBack(p, 4);
        }
      }
      // The extraction consumes the whole payload, reading on into the next
      // block when the packet straddles one (so no position taken before
      // the call stays valid).
      if (left > 0) ExtractAc3(p, 0, left, opens);
      continue;
    }
    Skip(p, left);
  }
}

}  // namespace kestrel
