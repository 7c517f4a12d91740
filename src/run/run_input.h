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
  void Lpcm(const LpcmHeader& header, int64_t n) override;
  void MpegAudio(int stream, int64_t n) override;
  void CellIds(uint16_t vob_id, uint16_t cell_id) override;
  void TrackSeen(int track, int32_t format) override;

 private:
  Program& p_;
};

// Makes file `index` current and positions it at `offset` (a multiple of
// 2048), with the tracks and PIDs of the settings.
void SeekInput(Program& p, int index, int64_t offset);
// Drops what is buffered and primes the decoder's reader from the input;
// false when the input ends first.
[[nodiscard]] bool PrimeBitReader(Program& p);

}  // namespace kestrel
