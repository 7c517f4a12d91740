#include "video/picture.h"

#include <sys/mman.h>

#include <cstring>


namespace kestrel {

namespace {
// The mapping's length is kept in front of the block.
constexpr size_t kMapHeader = 128;
}  // namespace

void AlignedFree::operator()(uint8_t* ptr) const {
  if (ptr == nullptr) return;
  uint8_t* base = ptr - kMapHeader;
  size_t length;
  std::memcpy(&length, base, sizeof length);
  ::munmap(base, length);
}

AlignedBytes AllocateAligned(size_t bytes) {
  const size_t length = kMapHeader + ((bytes + 127) & ~size_t{127});
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return AlignedBytes(nullptr);
  std::memcpy(base, &length, sizeof length);
  return AlignedBytes(static_cast<uint8_t*>(base) + kMapHeader);
}

bool SetupFrameStore(DecoderState& d) {
  ReleaseFrameStore(d);
  FrameSizes& v = d.sizes;
  const SequenceInfo& s = d.h.seq;
  v.mb_width = (s.horizontal_size + 15) / 16;
  v.mb_height = s.progressive_sequence ? (s.vertical_size + 15) / 16 : 2 * ((s.vertical_size + 31) / 32);
  v.coded_width = 16 * v.mb_width;
  v.coded_height = 16 * v.mb_height;
  v.chroma_width = s.chroma_format == kChroma444 ? v.coded_width : v.coded_width / 2;
  v.chroma_height = s.chroma_format == kChroma420 ? v.coded_height / 2 : v.coded_height;
  static const int32_t kBlocks[4] = {0, 6, 8, 12};
  v.block_count = kBlocks[s.chroma_format & 3];
  v.chroma_format = s.chroma_format;
  const size_t luma = static_cast<size_t>(v.coded_width) * v.coded_height;
  const size_t chroma = static_cast<size_t>(v.chroma_width) * v.chroma_height;
  FrameStore& fs = d.frames;
  uint8_t** roles[3] = {fs.backward, fs.forward, fs.auxiliary};
  for (int plane = 0; plane < 3; ++plane) {
    size_t bytes = 2 * (plane == 0 ? luma : chroma);
    for (int r = 0; r < 3; ++r) {
      fs.storage[plane * 3 + r] = AllocateAligned(bytes);
      if (!fs.storage[plane * 3 + r]) {
        ReleaseFrameStore(d);
        return false;
      }
      // Chroma starts neutral so pictures that were never decoded show grey.
      if (plane > 0) std::memset(fs.storage[plane * 3 + r].get(), 128, bytes);
      roles[r][plane] = fs.storage[plane * 3 + r].get();
    }
  }
  for (int plane = 0; plane < 3; ++plane) fs.current[plane] = fs.backward[plane];
  d.mb = {CreateMacroblockState(), DestroyMacroblockState};
  return true;
}

void ReleaseFrameStore(DecoderState& d) {
  d.mb.reset();
  for (auto& s : d.frames.storage) s.reset();
  d.frames = FrameStore{};
  d.sizes = FrameSizes{};
}

VideoError DecodeSlices(DecoderState& d) {
  const FrameSizes& v = d.sizes;
  BitReader& br = d.bits;
  const bool field_picture = d.h.pic.picture_structure != PictureStructure::kFrame;
  const int mb_count = field_picture ? (v.mb_width * v.mb_height) / 2 : v.mb_width * v.mb_height;
  const int mb_rows = field_picture ? v.mb_height / 2 : v.mb_height;
  for (;;) {
    br.SkipToStartCode();
    uint32_t code = br.ShowBits(32);
    if (code < kSliceStartCodeFirst || code > kSliceStartCodeLast)
      return VideoError::kPictureCut;  // the start code stays for the header parser
    br.FlushBits(32);
    int ext = ReadSliceHeader(br, d.h);
    int row = ext * 128 + static_cast<int>(code & 0xFF) - 1;
    int increment = ReadFirstAddressIncrement(d);
    if (increment < 0) return VideoError::kAddressIncrement;
    // A picture's damage waits for its report: the next picture is passed
    // over meanwhile.
    if (d.pending_error != VideoError::kNone) return VideoError::kNone;
    // A slice row outside the picture is not valid input: pass it over.
    if (row >= mb_rows) continue;
    int address = row * v.mb_width + increment - 1;
    if (address >= mb_count) return VideoError::kNone;
    const SliceResult r = DecodeSliceMacroblocks(d, address, mb_count);
    if (r.error != VideoError::kNone) {
      ++d.error_counts[static_cast<int>(r.error)];
      if (d.observer) d.observer->SliceDamaged(r.error);
      continue;
    }
    if (r.next_address >= mb_count) return VideoError::kNone;
  }
}

}  // namespace kestrel
