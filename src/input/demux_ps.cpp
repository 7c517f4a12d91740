#include "input/demux.h"
#include "input/demux_bytes.h"

namespace kestrel {

// Reads the flags byte and header data length, takes a PTS into *pts when one
// is flagged and fits, and skips the rest of the header data. Returns the
// header data length; *has_pts tells whether one was taken.
int ProgramStreamDemux::ReadPesHeaderData(uint32_t* pts, bool* has_pts) {
  int flags = in_.GetByte();
  int hdr_len = in_.GetByte();
  if (has_pts) *has_pts = false;
  if (flags >= 0x80 && pts != nullptr && hdr_len >= 5) {
    *pts = ReadPts(in_);
    if (has_pts) *has_pts = true;
    in_.Skip(hdr_len - 5);
  } else {
    in_.Skip(hdr_len);
  }
  return hdr_len;
}

// Each of these reads a packet after its start code; true when it makes a
// packet to hand out.
bool ProgramStreamDemux::PrivateStream1(Packet& packet) {
  const int track_number = options.track_number;
  int length = GetWord(in_);
  in_.Skip(1);
  int hdr_len = ReadPesHeaderData(&state_.audio_pts, &packet.has_pts);
  packet.pts = state_.audio_pts;
  int sub = in_.GetByte();
  if (sub >= 0x80 && sub <= 0x87) {
    in_.Skip(3);
    int64_t n = length - 7 - hdr_len;
    if (n <= 0) return false;
    packet.stream = sub - 0x80;
    TakePayload(packet, PacketKind::kAc3, n);
    return true;
  }
  if (track_number >= 0 && track_number <= 7 && sub == 0xA0 + track_number) {
    SetTrackFormat(track_number, kTrackLpcm, packet);
    uint8_t h[6];
    for (uint8_t& c : h) c = static_cast<uint8_t>(in_.GetByte());
    packet.lpcm = LpcmHeaderOf(h);
    int64_t n = length - 10 - hdr_len;
    if (n > 0) TakePayload(packet, PacketKind::kLpcm, n);
    return true;
  }
  if (sub >= 0x88 && sub <= 0x8F) {
    // Like AC-3: the frame count and the first frame's pointer come first.
    if (sub == 0x88 + track_number) SetTrackFormat(track_number, kTrackDts, packet);
    in_.Skip(3);
    const int64_t n = length - 7 - hdr_len;
    if (n <= 0) return true;
    packet.stream = sub - 0x88;
    TakePayload(packet, PacketKind::kDts, n);
    return true;
  }
  const int64_t n = length - 4 - hdr_len;
  if (sub >= 0x20 && sub <= 0x3F && n > 0) {
    packet.stream = sub - 0x20;
    TakePayload(packet, PacketKind::kSubPicture, n);
    return true;
  }
  in_.Skip(n);
  return false;
}

bool ProgramStreamDemux::PrivateStream2(Packet& packet) {
  int length = GetWord(in_);
  if (++state_.nav_packet_count == 2 && length >= 29) {
    // DSI packet of a navigation pack: VOB and cell ids at payload bytes 25..28.
    in_.Skip(25);
    state_.vob_id = static_cast<uint16_t>(GetWord(in_));
    state_.cell_id = static_cast<uint16_t>(GetWord(in_));
    in_.Skip(length - 29);
    packet.kind = PacketKind::kNavigation;
    packet.vob_id = state_.vob_id;
    packet.cell_id = state_.cell_id;
    return true;
  }
  in_.Skip(length);
  return false;
}

bool ProgramStreamDemux::MpegAudio(int stream, Packet& packet) {
  int length = GetWord(in_);
  int first = in_.GetByte();
  bool wanted = stream == options.track_number || options.mpa == 0;
  if ((first & 0xC0) != 0x80 || !wanted) {
    in_.Skip(length - 1);
    return false;
  }
  SetTrackFormat(stream, kTrackMpa, packet);
  int hdr_len = ReadPesHeaderData(&state_.audio_pts);
  int64_t n = length - 3 - hdr_len;
  packet.stream = stream;
  if (n > 0) TakePayload(packet, PacketKind::kMpegAudio, n);
  return true;
}

// Returns true when a video payload is ready.
bool ProgramStreamDemux::VideoPacket(Packet& packet) {
  BlockBuffer& b = in_.buf;
  int length = GetWord(in_);
  b.video_end = b.read_pointer + length;
  int first = in_.GetByte();
  if ((first & 0xC0) != 0x80) {
    b.read_pointer = b.video_end;  // not an MPEG-2 PES header: the packet is not used
    return false;
  }
  ReadPesHeaderData(&packet.pts, &packet.has_pts);
  if (packet.has_pts && !state_.video_started) state_.video_pts_reference = packet.pts;
  if (b.read_pointer >= b.video_end) {  // no payload left (or a header longer than the packet)
    b.read_pointer = b.video_end > b.read_pointer ? b.video_end : b.read_pointer;
    return false;
  }
  in_.video_bytes += b.video_end - b.read_pointer;
  return true;
}

void ProgramStreamDemux::NextPacket(Packet& packet) {
  for (;;) {
    uint32_t code = FindStartCode(in_);
    if (code == 0x000001BA) {
      in_.Skip(8);
      state_.nav_packet_count = 0;
    } else if (code < 0x000001BB) {
      // an elementary-stream start code or program end: search on
    } else if (code == 0x000001BD) {
      if (PrivateStream1(packet)) return;
    } else if (code == 0x000001BF) {
      if (PrivateStream2(packet)) return;
    } else if (code >= 0x000001C0 && code <= 0x000001C7) {
      if (MpegAudio(static_cast<int>(code - 0x000001C0), packet)) return;
    } else if (code == 0x000001E0) {
      if (VideoPacket(packet)) {
        packet.kind = PacketKind::kVideo;
        return;
      }
    } else {
      in_.Skip(GetWord(in_));
    }
  }
}

}  // namespace kestrel
