#include "video/picture.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "video/slice_threads.h"

namespace kestrel {

namespace {
// The mapping's length is kept in front of the block.
constexpr size_t kMapHeader = 128;
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void AlignedFree::operator()(uint8_t* ptr) const {
  if (ptr == nullptr) return;
  uint8_t* header = ptr - kMapHeader;
  void* base;
  size_t length;
  std::memcpy(&base, header, sizeof base);
  std::memcpy(&length, header + sizeof base, sizeof length);
  ::munmap(base, length);
}

AlignedBytes AllocateAligned(size_t bytes) {
  const size_t body = (bytes + 127) & ~size_t{127};
  // Large blocks (whole pictures, runs of them) go on huge pages where the
  // system has them: touching a picture then costs a fault per 2 MB rather
  // than per 4 KB, which is most of a worker's start-up.
  const bool huge = body >= kHugePage / 2;
  const size_t length = kMapHeader + body + (huge ? kHugePage : 0);
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return AlignedBytes(nullptr);
  uint8_t* block = static_cast<uint8_t*>(base) + kMapHeader;
  if (huge) {
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    block = reinterpret_cast<uint8_t*>(at);
    ::madvise(block, static_cast<uint8_t*>(base) + length - block, MADV_HUGEPAGE);
  }
  uint8_t* header = block - kMapHeader;
  std::memcpy(header, &base, sizeof base);
  std::memcpy(header + sizeof base, &length, sizeof length);
  return AlignedBytes(block);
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
  d.decoded.assign(static_cast<size_t>(v.mb_width) * v.mb_height, 0);
  return true;
}

void CompleteLoneField(DecoderState& d) {
  const FrameSizes& v = d.sizes;
  const bool top = d.first_field_structure == PictureStructure::kTopField;
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* picture = d.frames.backward[plane];
    if (!picture) return;
    const size_t width = plane == 0 ? v.coded_width : v.chroma_width;
    const int height = plane == 0 ? v.coded_height : v.chroma_height;
    for (int y = 0; y + 1 < height; y += 2) {
      uint8_t* row = picture + y * width;
      if (top)
        std::memcpy(row + width, row, width);
      else
        std::memcpy(row, row + width, width);
    }
  }
}

void ResetReferences(DecoderState& d) {
  const FrameSizes& v = d.sizes;
  const size_t luma = static_cast<size_t>(v.coded_width) * v.coded_height;
  const size_t chroma = static_cast<size_t>(v.chroma_width) * v.chroma_height;
  for (int plane = 0; plane < 3; ++plane)
    for (uint8_t* picture : {d.frames.forward[plane], d.frames.backward[plane]})
      if (picture) std::memset(picture, 128, plane == 0 ? luma : chroma);
}

void ReleaseFrameStore(DecoderState& d) {
  d.mb.reset();
  for (auto& s : d.frames.storage) s.reset();
  d.frames = FrameStore{};
  d.sizes = FrameSizes{};
}

namespace {

// Macroblocks that damage or the end of the input leave undecoded get a
// content that does not depend on what the buffer held before, so a picture
// comes out the same whichever pictures were decoded earlier (in any order,
// on any thread): those of a predicted picture the co-located ones of its
// reference (the first field of its own frame for a second field of a
// reference), those of an I-picture mid-grey.
void FillMissingMacroblocks(DecoderState& d, int address, int mb_count) {
  const FrameSizes& v = d.sizes;
  const FrameStore& fs = d.frames;
  const PictureInfo& pic = d.h.pic;
  const bool field_picture = pic.picture_structure != PictureStructure::kFrame;
  const bool bottom = pic.picture_structure == PictureStructure::kBottomField;
  const bool intra = pic.picture_coding_type == PictureCodingType::kI;
  const bool own_frame = field_picture && d.second_field && pic.picture_coding_type != PictureCodingType::kB;
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? v.coded_width : v.chroma_width;
    const int mb_w = plane == 0 ? 16 : 16 * v.chroma_width / v.coded_width;
    const int mb_h = plane == 0 ? 16 : 16 * v.chroma_height / v.coded_height;
    const ptrdiff_t stride = field_picture ? 2 * width : width;
    uint8_t* const dst = fs.current[plane];
    const uint8_t* src = nullptr;
    if (own_frame)
      src = bottom ? dst - width : dst + width;
    else if (!intra)
      src = fs.forward[plane] + (bottom ? width : 0);
    auto fill = [&](ptrdiff_t at, size_t n) {
      if (src)
        std::memcpy(dst + at, src + at, n);
      else
        std::memset(dst + at, 128, n);
    };
    // A run of macroblocks in a row at a time; the whole rows of a frame
    // picture lie in one piece.
    for (int a = address; a < mb_count;) {
      const int col = a % v.mb_width;
      const ptrdiff_t at = (a / v.mb_width) * mb_h * stride + col * mb_w;
      if (col == 0 && stride == width && mb_count - a >= v.mb_width) {
        const int rows = (mb_count - a) / v.mb_width;
        fill(at, static_cast<size_t>(rows * mb_h) * static_cast<size_t>(stride));
        a += rows * v.mb_width;
        continue;
      }
      const int n = std::min(mb_count - a, v.mb_width - col);
      for (int y = 0; y < mb_h; ++y) fill(at + y * stride, static_cast<size_t>(n * mb_w));
      a += n;
    }
  }
}

}  // namespace

VideoError DecodeSlices(DecoderState& d) {
  const FrameSizes& v = d.sizes;
  const bool field_picture = d.h.pic.picture_structure != PictureStructure::kFrame;
  const int mb_count = field_picture ? (v.mb_width * v.mb_height) / 2 : v.mb_width * v.mb_height;
  std::fill_n(d.decoded.begin(), mb_count, uint8_t{0});
  // However the slices end (the input too), what they left is filled.
  struct Conceal {
    DecoderState& d;
    int mb_count;
    ~Conceal() {
      const uint8_t* map = d.decoded.data();
      for (int a = 0; a < mb_count;) {
        if (map[a]) {
          ++a;
          continue;
        }
        int b = a;
        while (b < mb_count && !map[b]) ++b;
        FillMissingMacroblocks(d, a, b);
        a = b;
      }
    }
  } conceal{d, mb_count};
  if (d.threading) return DecodeSlicesThreaded(d);
  return DecodeSlicesFrom(d, 0);
}

void MarkDecoded(DecoderState& d, int from, int to) {
  if (to > from) std::fill(d.decoded.begin() + from, d.decoded.begin() + to, uint8_t{1});
}

VideoError DecodeSlicesFrom(DecoderState& d, int /*reached*/) {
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
    // A slice row outside the picture is not valid input: pass it over.
    if (row >= mb_rows) continue;
    int address = row * v.mb_width + increment - 1;
    if (address >= mb_count) return VideoError::kNone;
    const SliceResult r = DecodeSliceMacroblocks(d, address, mb_count);
    MarkDecoded(d, address, r.next_address);
    if (r.error != VideoError::kNone) {
      ++d.error_counts[static_cast<int>(r.error)];
      if (d.observer) d.observer->SliceDamaged(r.error);
      continue;
    }
    if (r.next_address >= mb_count) return VideoError::kNone;
  }
}

}  // namespace kestrel
