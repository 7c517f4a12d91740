#pragma once

// The program's input as a run reads it: the block reader over the file
// list, the demultiplexer of the stream kind, and the audio extraction and
// statistics listening to it.

#include <cstdint>

#include "input/demux.h"

namespace kestrel {

struct Program;

// Hands the demultiplexers' audio payloads to the extraction and the
// navigation packs' ids to the statistics.
class RunDemuxListener final : public DemuxListener {
 public:
  explicit RunDemuxListener(Program& p) : p_(p) {}
  void Ac3(int track, int64_t n, bool unit_start) override;
  void Lpcm(int64_t n) override;
  void MpegAudio(int stream, int64_t n) override;
  void CellIds(uint16_t vob_id, uint16_t cell_id) override;

 private:
  Program& p_;
};

// Makes file `index` current and positions it at `offset` (a multiple of 2048).
void SeekInput(Program& p, int index, int64_t offset);
// Reads blocks until read_pointer lies inside the buffer again; at the end
// of the input ends the run (code 98).
void RefillSlow(Program& p);
// Reads on until the next video payload of the stream kind in force; at the
// end of the input ends the run (code 98).
void DemuxProgramStream(Program& p);

}  // namespace kestrel
