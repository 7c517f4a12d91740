#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "video/headers.h"

namespace kestrel {

struct Program;
struct MacroblockState;

// Zero-filled block aligned to 128 bytes, mapped straight from the system:
// pages a run never touches (work buffers of outputs it does not make, the
// unused halves of the planes) cost nothing.
struct AlignedFree {
  void operator()(uint8_t* ptr) const;
};
using AlignedBytes = std::unique_ptr<uint8_t[], AlignedFree>;
AlignedBytes AllocateAligned(size_t bytes);

// Three pictures of three planes each at the coded size; roles are exchanged
// by swapping pointers.
struct FrameStore {
  uint8_t* forward[3] = {};
  uint8_t* backward[3] = {};
  uint8_t* auxiliary[3] = {};
  uint8_t* current[3] = {};
  AlignedBytes storage[9];
};

struct VideoState {
  SequenceInfo seq;
  PictureInfo pic;
  PictureRecord current_record;
  PictureRecord last_ref_record;
  PictureRecord prev_ref_record;

  int32_t mb_width = 0;
  int32_t mb_height = 0;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  int32_t chroma_width = 0;
  int32_t chroma_height = 0;
  int32_t block_count = 0;
  int32_t setup_chroma_format = 0;  // chroma_format the store was built for

  FrameStore frames;
  int32_t second_field = 0;
  int32_t frame_counter = 0;
  bool skip_decoding = false;  // the audio pre-scale pass decodes no video

  // State of the macroblock layer, created by SetupDecoder.
  std::unique_ptr<MacroblockState, void (*)(MacroblockState*)> mb{nullptr, nullptr};
};

// Computes the sizes from the first sequence header and allocates the store.
void SetupDecoder(Program& p);
void ReleaseDecoder(Program& p);

// Decodes the picture whose headers were just read, hands out what display
// order makes due, and writes the index entries in indexing runs.
void DecodePicture(Program& p);

// Macroblock layer (slice.cpp).
MacroblockState* CreateMacroblockState(Program& p);
void DestroyMacroblockState(MacroblockState* s);
// Reads the first macroblock_address_increment of a slice; -1 when invalid.
int ReadFirstAddressIncrement(Program& p);
// Decodes the macroblocks of one slice from `address` on; stops at the end
// of the slice or at `mb_count`. Returns the next address. Errors are left in
// finish_code.
int DecodeSliceMacroblocks(Program& p, int address, int increment, int mb_count, int slice_row);

}  // namespace kestrel
