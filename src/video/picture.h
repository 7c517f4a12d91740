#pragma once

// The picture layer's state and entry points, behind video::Decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "input/bit_reader.h"
#include "video/headers.h"

namespace kestrel {

struct MacroblockState;
struct SliceThreading;
class AssembledStream;

// Zero-filled block aligned to 128 bytes, mapped straight from the system:
// pages a run never touches (work buffers of outputs it does not make, the
// unused halves of the planes) cost nothing. Blocks of a megabyte or more
// ask for huge pages.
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

// Sizes fixed when the store is built from the first sequence header.
struct FrameSizes {
  int32_t mb_width = 0;
  int32_t mb_height = 0;
  int32_t coded_width = 0;
  int32_t coded_height = 0;
  int32_t chroma_width = 0;
  int32_t chroma_height = 0;
  int32_t block_count = 0;
  int32_t chroma_format = kChromaNone;  // the ChromaFormat the store was built for
};

// Why a slice or a picture was not decoded whole.
enum class VideoError : uint8_t {
  kNone,
  kCoefficient,        // invalid DCT coefficient code, or a run past the block
  kMacroblockType,     // invalid macroblock_type
  kCodedBlockPattern,  // invalid coded_block_pattern
  kAddressIncrement,   // invalid macroblock_address_increment
  kMotionType,         // a motion type without a prediction rule
  kMotionCode,         // invalid motion_code
  kPictureCut,         // another start code before the picture's last macroblock
};
inline constexpr int kVideoErrorKinds = 8;

// Told of every slice abandoned for damage, as it happens (decoding resumes
// at the next slice).
class SliceObserver {
 public:
  virtual ~SliceObserver() = default;
  virtual void SliceDamaged(VideoError error) = 0;
};

struct DecoderState {
  BitReader bits;
  HeaderState h;
  PictureRecord last_ref_record;
  PictureRecord prev_ref_record;
  bool last_ref_fields = false;  // those reference pictures came as fields
  bool prev_ref_fields = false;
  bool last_ref_listed = false;  // indexing: a pair of I fields whose GOP line is written
  bool prev_ref_listed = false;
  FrameSizes sizes;
  FrameStore frames;
  int32_t second_field = 0;
  // The first field of the pair being decoded (while second_field is set).
  PictureStructure first_field_structure = PictureStructure::kFrame;
  bool first_field_b = false;
  int32_t frame_counter = 0;
  // A picture's damage not yet reported with an output (it changes nothing
  // of the pictures decoded meanwhile).
  VideoError pending_error = VideoError::kNone;
  std::array<int64_t, kVideoErrorKinds> error_counts{};
  // The picture's macroblocks that its slices decoded (1), by address; the
  // others are concealed after them.
  std::vector<uint8_t> decoded;
  SliceObserver* observer = nullptr;
  // iDCT_Algorithm, read live for each coded macroblock (the menu may change
  // it during a run).
  int32_t own_idct_algorithm = 1;
  const int32_t* idct_algorithm = &own_idct_algorithm;

  // State of the macroblock layer, created with the store.
  std::unique_ptr<MacroblockState, void (*)(MacroblockState*)> mb{nullptr, nullptr};
  // Slices decoded on several threads (slice_threads.h); null: one by one.
  std::unique_ptr<SliceThreading, void (*)(SliceThreading*)> threading{nullptr, nullptr};
  // The reader's source when it holds the stream in memory (a picture is
  // read ahead whole before its slices, which threads then decode from
  // there); null otherwise.
  AssembledStream* stream = nullptr;
};

// Computes the sizes from the sequence header and allocates the store; false
// when memory runs out (nothing is kept then).
bool SetupFrameStore(DecoderState& d);
void ReleaseFrameStore(DecoderState& d);
// The frame of a reference field that came without its second field: the
// missing field's rows are copies of the neighbouring rows of the one there.
void CompleteLoneField(DecoderState& d);
// Mid-grey reference pictures: what a damaged picture predicts from before
// the first reference of a run is the same whatever was decoded earlier.
void ResetReferences(DecoderState& d);

// The slices of the picture whose headers were just read, into the current
// planes; returns the picture's own damage (a cut picture or a bad first
// address increment), slice damage goes to the observer.
VideoError DecodeSlices(DecoderState& d);
// The same, one slice after the other from the reader's position (`reached`,
// where the slices before it stopped, is not needed: each slice marks what
// it decoded).
VideoError DecodeSlicesFrom(DecoderState& d, int reached);

// Macroblock layer (slice.cpp).
MacroblockState* CreateMacroblockState();
void DestroyMacroblockState(MacroblockState* s);
// Reads the first macroblock_address_increment of a slice; -1 when invalid.
int ReadFirstAddressIncrement(DecoderState& d);
struct SliceResult {
  int next_address;
  VideoError error;
  bool more = false;  // stopped at mb_count with more of the slice to come
};
// Decodes the macroblocks of one slice from `address` on; stops at the end
// of the slice, at `mb_count` or at the first damage.
SliceResult DecodeSliceMacroblocks(DecoderState& d, int address, int mb_count);
// The macroblocks from..to-1 of the picture were decoded.
void MarkDecoded(DecoderState& d, int from, int to);

// Identifies a picture within a run: every picture ends by toggling the
// second-field flag or counting a frame, so the pair is new for each picture.
inline int64_t PictureKey(int32_t frame_counter, int32_t second_field) {
  return 2 * static_cast<int64_t>(frame_counter) + (second_field ? 1 : 0);
}
// PictureKey of the picture whose slices were decoded last, or -1.
int64_t LastSlicePicture(const DecoderState& d);
void SetLastSlicePicture(DecoderState& d, int64_t key);
void ForgetLastSlicePicture(DecoderState& d);

}  // namespace kestrel
