#include "video/picture.h"

#include <sys/mman.h>

#include <cstring>

#include "input/bit_reader.h"
#include "app/statistics.h"
#include "output/frame_output.h"
#include "platform/ui_services.h"
#include "project/project_file.h"
#include "run/program.h"
#include "run/run_driver.h"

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

void SetupDecoder(Program& p) {
  VideoState& v = p.video;
  const SequenceInfo& s = v.seq;
  v.mb_width = (s.horizontal_size + 15) / 16;
  v.mb_height = s.progressive_sequence ? (s.vertical_size + 15) / 16 : 2 * ((s.vertical_size + 31) / 32);
  v.coded_width = 16 * v.mb_width;
  v.coded_height = 16 * v.mb_height;
  v.chroma_width = s.chroma_format == 3 ? v.coded_width : v.coded_width / 2;
  v.chroma_height = s.chroma_format == 1 ? v.coded_height / 2 : v.coded_height;
  static const int32_t kBlocks[4] = {0, 6, 8, 12};
  v.block_count = kBlocks[s.chroma_format & 3];
  v.setup_chroma_format = s.chroma_format;
  const size_t luma = static_cast<size_t>(v.coded_width) * v.coded_height;
  const size_t chroma = static_cast<size_t>(v.chroma_width) * v.chroma_height;
  uint8_t** roles[3] = {v.frames.backward, v.frames.forward, v.frames.auxiliary};
  for (int plane = 0; plane < 3; ++plane) {
    size_t bytes = 2 * (plane == 0 ? luma : chroma);
    for (int r = 0; r < 3; ++r) {
      v.frames.storage[plane * 3 + r] = AllocateAligned(bytes);
      // Chroma starts neutral so pictures that were never decoded show grey.
      if (plane > 0) std::memset(v.frames.storage[plane * 3 + r].get(), 128, bytes);
      roles[r][plane] = v.frames.storage[plane * 3 + r].get();
    }
  }
  for (int plane = 0; plane < 3; ++plane) v.frames.current[plane] = v.frames.backward[plane];
  v.mb = {CreateMacroblockState(p), DestroyMacroblockState};
  SetupOutputBuffers(p);
}

void ReleaseDecoder(Program& p) {
  VideoState& v = p.video;
  v.mb.reset();
  for (auto& s : v.frames.storage) s.reset();
  v.frames = FrameStore{};
  ReleaseOutputBuffers(p);
}

namespace {

// Indexing runs: the project file entry that display order makes due.
void WriteIndexEntry(Program& p) {
  VideoState& v = p.video;
  const bool frame_picture = v.pic.picture_structure == 3;
  if (!((v.frame_counter != 0 && frame_picture) || v.second_field)) return;
  if (v.pic.picture_coding_type == 3) {
    WriteFieldCode(p, v.current_record.field_code);
    FilmDetectorStep(p, v.frame_counter - 1, v.current_record.field_code);
    return;
  }
  const PictureRecord& due = v.prev_ref_record;
  if (due.picture_coding_type == 1) {
    WriteGopLine(p, due.file, due.block_low);
    WriteFieldCode(p, due.field_code);
  } else if (due.picture_coding_type == 2) {
    WriteFieldCode(p, due.field_code);
  } else {
    SetStatistic(p, kFieldInfo, "P.E.!");
    return;
  }
  FilmDetectorStep(p, v.frame_counter - 1, due.field_code);
}

void DecodeSlices(Program& p) {
  VideoState& v = p.video;
  BitReader& br = p.bits;
  const bool field_picture = v.pic.picture_structure != 3;
  const int mb_count = field_picture ? (v.mb_width * v.mb_height) / 2 : v.mb_width * v.mb_height;
  const int mb_rows = field_picture ? v.mb_height / 2 : v.mb_height;
  for (;;) {
    NextStartCode(p);
    uint32_t code = br.ShowBits(32);
    if (code < 0x00000101 || code > 0x000001AF) {
      p.run.finish_code.store(10, std::memory_order_relaxed);
      return;  // the start code stays for the header parser
    }
    br.FlushBits(32);
    int ext = ReadSliceHeader(p);
    int row = ext * 128 + static_cast<int>(code & 0xFF) - 1;
    int increment = ReadFirstAddressIncrement(p);
    if (increment < 0) {
      p.run.finish_code.store(4, std::memory_order_relaxed);
      return;
    }
    if (p.run.finish_code.load(std::memory_order_relaxed) != 0) return;
    // A slice row outside the picture is not valid input: pass it over.
    if (row >= mb_rows) continue;
    int address = row * v.mb_width + increment - 1;
    if (address >= mb_count) return;
    int next = DecodeSliceMacroblocks(p, address, increment, mb_count, row);
    int32_t err = p.run.finish_code.load(std::memory_order_relaxed);
    if (err != 0 && err < 50) {
      SetStatistic(p, kFieldInfo, "V.E.!");
      p.run.finish_code.store(0, std::memory_order_relaxed);
      continue;
    }
    if (next >= mb_count) return;
  }
}

}  // namespace

void DecodePicture(Program& p) {
  VideoState& v = p.video;
  FrameStore& fs = v.frames;
  const bool frame_picture = v.pic.picture_structure == 3;
  const bool b_picture = v.pic.picture_coding_type == 3;

  if (frame_picture && v.second_field) v.second_field = 0;
  if (!b_picture) {
    v.prev_ref_record = v.last_ref_record;
    v.last_ref_record = v.current_record;
  }

  if (p.run.project_output_active.load(std::memory_order_relaxed)) {
    WriteIndexEntry(p);
  } else if (!v.skip_decoding) {
    for (int plane = 0; plane < 3; ++plane) {
      if (b_picture) {
        fs.current[plane] = fs.auxiliary[plane];
      } else {
        if (!v.second_field) std::swap(fs.forward[plane], fs.backward[plane]);
        fs.current[plane] = fs.backward[plane];
      }
    }
    if (v.pic.picture_structure == 2) {
      fs.current[0] += v.coded_width;
      fs.current[1] += v.chroma_width;
      fs.current[2] += v.chroma_width;
    }
    DecodeSlices(p);

    const int n = v.frame_counter;
    const bool complete = frame_picture || v.second_field;
    if (n != 0 && complete) {
      if (b_picture)
        OutputFrame(p, fs.auxiliary, v.current_record, n - 1);
      else
        OutputFrame(p, fs.forward, v.prev_ref_record, n - 1);
    } else if (n == 0 && complete && p.run.mode.load(std::memory_order_relaxed) != kModeRange) {
      OutputFrame(p, fs.backward, v.last_ref_record, 0);
      FinishRun(p);
    }
  }

  if (!frame_picture) v.second_field ^= 1;
  if (!v.second_field) ++v.frame_counter;
}

}  // namespace kestrel
