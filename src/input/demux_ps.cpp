#include "input/demux.h"
#include "input/demux_bytes.h"

namespace kestrel {

// Reads the flags byte and header data length, takes a PTS into *pts when one
// is flagged and fits, and skips the rest of the header data. Returns the
// header data length.
int ProgramStreamDemux::ReadPesHeaderData(uint32_t* pts) {
  int flags = in_.GetByte();
  int hdr_len = in_.GetByte();
  if (flags >= 0x80 && pts != nullptr && hdr_len >= 5) {
    *pts = ReadPts(in_);
    in_.Skip(hdr_len - 5);
  } else {
    in_.Skip(hdr_len);
  }
  return hdr_len;
}

void ProgramStreamDemux::PrivateStream1() {
  const int track_number = options.track_number;
  int length = GetWord(in_);
  in_.Skip(1);
  int hdr_len = ReadPesHeaderData(&state_.audio_pts);
  int sub = in_.GetByte();
  if (sub >= 0x80 && sub <= 0x87) {
    in_.Skip(3);
    int64_t n = length - 7 - hdr_len;
    if (n > 0) listener->Ac3(sub - 0x80, n, true);
  } else if (track_number >= 0 && track_number <= 7 && sub == 0xA0 + track_number) {
    SetTrackFormat(track_number, kTrackLpcm);
    uint8_t h[6];
    for (uint8_t& c : h) c = static_cast<uint8_t>(in_.GetByte());
    int64_t n = length - 10 - hdr_len;
    if (n > 0) listener->Lpcm(LpcmHeaderOf(h), n);
  } else if (track_number >= 0 && track_number <= 7 && sub == 0x88 + track_number) {
    SetTrackFormat(track_number, kTrackDts);
    in_.Skip(length - 4 - hdr_len);
  } else {
    in_.Skip(length - 4 - hdr_len);
  }
}

void ProgramStreamDemux::PrivateStream2() {
  int length = GetWord(in_);
  if (++state_.nav_packet_count == 2 && length >= 29) {
    // DSI packet of a navigation pack: VOB and cell ids at payload bytes 25..28.
    in_.Skip(25);
    state_.vob_id = static_cast<uint16_t>(GetWord(in_));
    state_.cell_id = static_cast<uint16_t>(GetWord(in_));
    in_.Skip(length - 29);
    listener->CellIds(state_.vob_id, state_.cell_id);
  } else {
    in_.Skip(length);
  }
}

void ProgramStreamDemux::MpegAudio(int stream) {
  int length = GetWord(in_);
  int first = in_.GetByte();
  bool wanted = stream == options.track_number || options.mpa == 0;
  if ((first & 0xC0) == 0x80 && wanted) {
    SetTrackFormat(stream, kTrackMpa);
    int hdr_len = ReadPesHeaderData(&state_.audio_pts);
    int64_t n = length - 3 - hdr_len;
    if (n > 0) listener->MpegAudio(stream, n);
  } else {
    in_.Skip(length - 1);
  }
}

// Returns true when a video payload is ready.
bool ProgramStreamDemux::VideoPacket() {
  BlockBuffer& b = in_.buf;
  int length = GetWord(in_);
  b.video_end = b.read_pointer + length;
  int first = in_.GetByte();
  if ((first & 0xC0) != 0x80) {
    b.read_pointer = b.video_end;  // not an MPEG-2 PES header: the packet is not used
    return false;
  }
  ReadPesHeaderData(state_.video_started ? nullptr : &state_.video_pts_reference);
  if (b.read_pointer >= b.video_end) {  // no payload left (or a header longer than the packet)
    b.read_pointer = b.video_end > b.read_pointer ? b.video_end : b.read_pointer;
    return false;
  }
  in_.video_bytes += b.video_end - b.read_pointer;
  return true;
}

void ProgramStreamDemux::NextVideoPayload() {
  for (;;) {
    uint32_t code = FindStartCode(in_);
    if (code == 0x000001BA) {
      in_.Skip(8);
      state_.nav_packet_count = 0;
    } else if (code < 0x000001BB) {
      // an elementary-stream start code or program end: search on
    } else if (code == 0x000001BD) {
      PrivateStream1();
    } else if (code == 0x000001BF) {
      PrivateStream2();
    } else if (code >= 0x000001C0 && code <= 0x000001C7) {
      MpegAudio(static_cast<int>(code - 0x000001C0));
    } else if (code == 0x000001E0) {
      if (VideoPacket()) return;
    } else {
      in_.Skip(GetWord(in_));
    }
  }
}

}  // namespace kestrel
