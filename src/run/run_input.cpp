/*
 * Joins a run to its input: both demultiplexers take the current settings, and what they find goes
 * on to audio extraction and the observers. SeekInput comes before PrimeBitReader, which reads
 * from the position it set.
 */
#include "run/run_input.h"

#include "run/program.h"

namespace kestrel {

void RunDemuxListener::Ac3(int track, int64_t n, bool unit_start) { ExtractAc3(p_, track, n, unit_start); }
void RunDemuxListener::Lpcm(const LpcmHeader& header, int64_t n) { ExtractLpcm(p_, header, n); }
void RunDemuxListener::MpegAudio(int stream, int64_t n) { ExtractMpegAudio(p_, stream, n); }

void RunDemuxListener::CellIds(uint16_t vob_id, uint16_t cell_id) { p_.events().CellIds(vob_id, cell_id); }
void RunDemuxListener::TrackSeen(int track, int32_t format) { p_.events().AudioTrackSeen(track, format); }

void SeekInput(Program& p, int index, int64_t offset) {
  const Settings& s = p.settings;
  p.input.video_pid = s.MPEG2_Transport_PID[0];
  // Both are prepared because DetectStreamKind seeks before it knows the stream kind.
  for (Demux* d : {static_cast<Demux*>(&p.ps_demux), static_cast<Demux*>(&p.ts_demux)}) {
    d->options = {s.Track_Number, s.MPA, s.MPEG2_Transport_PID[0], s.MPEG2_Transport_PID[1]};
    d->listener = &p.demux_listener;
  }
  p.input.Seek(index, offset);
}

bool PrimeBitReader(Program& p) {
  BlockBuffer& b = p.input.buf;
  // Marks the block as used up, so priming starts with freshly read data.
  b.read_pointer = kBlockSize;
  b.video_end = kBlockSize;
  try {
    p.bits.Prime();
  } catch (const ByteSourceEnded&) {
    return false;
  }
  // Priming moved the reader's own cursor; the buffer's offset must follow it.
  b.read_pointer = p.bits.in.cur - b.data;
  return true;
}

}  // namespace kestrel
