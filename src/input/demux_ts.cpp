#include "input/demux.h"
#include "input/demux_bytes.h"

namespace kestrel {

// Reads the PES header fields after a start code; returns the bytes consumed
// (taking the PTS into *pts when flagged and present; *has_pts tells whether
// one was taken).
int TransportStreamDemux::ReadPesHeader(uint32_t* pts, int left, bool* has_pts) {
  in_.Skip(3);  // length bytes and the byte that starts with the bits 10
  int flags = in_.GetByte();
  int hdr_len = in_.GetByte();
  int used = 5;
  if (hdr_len > left - used) hdr_len = left - used > 0 ? left - used : 0;
  if (flags >= 0x80 && hdr_len >= 5) {
    uint32_t v = ReadPts(in_);
    if (pts) *pts = v;
    if (has_pts) *has_pts = true;
    in_.Skip(hdr_len - 5);
  } else {
    in_.Skip(hdr_len);
  }
  return used + hdr_len;
}

bool TransportStreamDemux::SubPicturePacket(size_t k, bool unit_start, int left, Packet& packet) {
  const SubPicturePid& sp = options.sub_picture_pids[k];
  if (sub_picture_stream_.size() != options.sub_picture_pids.size())
    sub_picture_stream_.assign(options.sub_picture_pids.size(), -1);
  int32_t& stream = sub_picture_stream_[k];
  if (unit_start) {
    stream = -1;
    if (left < 9) return in_.Skip(left), false;
    uint32_t code = in_.GetByte();
    for (int n = 0; n < 3; ++n) code = (code << 8) | in_.GetByte();
    left -= 4;
    if (code != 0x000001BD) return in_.Skip(left), false;
    left -= ReadPesHeader(&packet.pts, left, &packet.has_pts);
    if (sp.substream_byte) {
      if (left <= 0) return false;
      const int sub = in_.GetByte();
      --left;
      if (sub >= 0x20 && sub <= 0x3F) stream = sub - 0x20;
    } else {
      stream = sp.stream;
    }
  }
  if (stream < 0 || left <= 0) {
    if (left > 0) in_.Skip(left);
    packet.has_pts = false;
    return false;
  }
  packet.stream = stream;
  TakePayload(packet, PacketKind::kSubPicture, left);
  return true;
}

void TransportStreamDemux::NextPacket(Packet& packet) {
  BlockBuffer& b = in_.buf;
  const int video_pid = options.video_pid;
  const int audio_pid = options.audio_pid;
  // Steps back over bytes just read; after a refill they are in the carried
  // tail of the previous block.
  auto step_back = [&b](int n) { b.read_pointer -= n; };
  auto get32 = [this] {
    uint32_t code = in_.GetByte();
    code = (code << 8) | in_.GetByte();
    code = (code << 8) | in_.GetByte();
    return (code << 8) | in_.GetByte();
  };
  for (;;) {
    int left = 188;
    while (in_.GetByte() != 0x47) {
    }
    left -= 1;
    int w = GetWord(in_);
    left -= 2;
    bool error = (w & 0x8000) != 0;
    bool unit_start = (w & 0x4000) != 0;
    int pid = w & 0x1FFF;
    if (error) {
      in_.Skip(left);
      continue;
    }
    int afc = (in_.GetByte() >> 4) & 3;
    left -= 1;
    if (afc == 0) {
      in_.Skip(left);
      continue;
    }
    bool random_access = false;
    if (afc >= 2) {
      int af_len = in_.GetByte();
      left -= 1;
      if (af_len > left) af_len = left;
      if (af_len != 0) {
        int flags = in_.GetByte();
        left -= 1;
        random_access = (flags & 0x40) != 0;
        int rest = af_len - 1;  // PCR, OPCR and the rest of the field
        in_.Skip(rest);
        left -= rest;
      }
      if (left <= 0) continue;
    }
    if (pid == video_pid) {
      if (left >= 4) {
        uint32_t code = get32();
        if (code == 0x000001E0 && left >= 9) {
          left -= 4;
          left -= ReadPesHeader(&packet.pts, left, &packet.has_pts);
          // As in a program stream: the audio delays are measured against
          // the run's first I-picture, not the video packet before the audio.
          if (packet.has_pts && !state_.video_started) state_.video_pts_reference = packet.pts;
        } else {
          step_back(4);
        }
      }
      if (left <= 0) continue;
      b.video_end = b.read_pointer + left;
      in_.video_bytes += left >> 1;
      packet.kind = PacketKind::kVideo;
      return;
    }
    if (pid == audio_pid) {
      bool opens = random_access || unit_start;
      if (opens && left >= 4) {
        uint32_t code = get32();
        if (code == 0x000001BD && left >= 9) {
          left -= 4;
          left -= ReadPesHeader(&state_.audio_pts, left);
        } else {
          step_back(4);
        }
      }
      if (left > 0) {
        packet.unit_start = opens;
        TakePayload(packet, PacketKind::kAc3, left);
        return;
      }
      continue;
    }
    bool taken = false, sub_picture = false;
    for (size_t k = 0; k < options.sub_picture_pids.size() && !sub_picture; ++k)
      if (options.sub_picture_pids[k].pid == pid) {
        sub_picture = true;
        taken = SubPicturePacket(k, unit_start, left, packet);
      }
    if (taken) return;
    if (!sub_picture) in_.Skip(left);
  }
}

}  // namespace kestrel
