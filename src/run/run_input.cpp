/*
 * Connects a run to its input: SeekInput sets the position and track choice, PrimeBitReader then
 * refills the decoder's reader from there, and packets passed on the way go to audio extraction or
 * the observer.
 */
#include "run/run_input.h"

#include "run/program.h"

namespace kestrel {

void RunPacketSink::Take(const Packet& packet) {
  if (packet.track_seen >= 0) p_.events().AudioTrackSeen(packet.track_seen, packet.track_format);
  switch (packet.kind) {
    case PacketKind::kAc3: ExtractAc3(p_, packet); break;
    case PacketKind::kLpcm: ExtractLpcm(p_, packet); break;
    case PacketKind::kMpegAudio: ExtractMpegAudio(p_, packet); break;
    case PacketKind::kDts: ExtractDts(p_, packet); break;
    case PacketKind::kNavigation: p_.events().CellIds(packet.vob_id, packet.cell_id); break;
    case PacketKind::kVideo:
    case PacketKind::kSubPicture:
    case PacketKind::kNone: break;
  }
}

void SeekInput(Program& p, int index, int64_t offset) {
  const Settings& s = p.settings;
  p.input.video_pid = s.MPEG2_Transport_PID[0];
  DemuxOptions o;
  o.track_number = s.Track_Number;
  o.mpa = s.MPA;
  o.video_pid = s.MPEG2_Transport_PID[0];
  o.audio_pid = s.MPEG2_Transport_PID[1];
  // Both get the options, since the stream kind can still change after this seek, when
  // DetectStreamKind opens the decoder.
  for (Demux* d : {static_cast<Demux*>(&p.ps_demux), static_cast<Demux*>(&p.ts_demux)}) d->options = o;
  p.video_source.SetSink(&p.packet_sink);
  p.video_source.Reset();
  p.input.Seek(index, offset);
}

bool PrimeBitReader(Program& p) {
  BlockBuffer& b = p.input.buf;
  // With both marks at the block's end nothing counts as buffered, so priming reads from the
  // position last sought.
  b.read_pointer = kBlockSize;
  b.video_end = kBlockSize;
  try {
    p.bits.Prime();
  } catch (const ByteSourceEnded&) {
    return false;
  }
  p.video_source.SyncBlockPosition(p.bits);
  // Hands on the packets that priming already read past.
  p.video_source.Pass();
  return true;
}

}  // namespace kestrel
