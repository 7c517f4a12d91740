#include "video/headers.h"

#include <cstdio>

#include "input/bit_reader.h"
#include "app/statistics.h"
#include "output/frame_output.h"
#include "platform/ui_services.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

void ReadMatrix(BitReader& br, int32_t* a, int32_t* b) {
  for (int k = 0; k < 64; ++k) {
    int32_t v = static_cast<int32_t>(br.GetBits(8));
    a[kScan[0][k]] = v;
    if (b) b[kScan[0][k]] = v;
  }
}

void SequenceExtension(Program& p) {
  BitReader& br = p.bits;
  SequenceInfo& s = p.video.seq;
  br.FlushBits(8);  // profile_and_level_indication
  s.progressive_sequence = static_cast<int32_t>(br.GetBits(1));
  s.chroma_format = static_cast<int32_t>(br.GetBits(2));
  int hext = static_cast<int>(br.GetBits(2));
  int vext = static_cast<int>(br.GetBits(2));
  br.FlushBits(12);  // bit_rate_extension
  br.FlushBits(1);   // marker
  br.FlushBits(8);   // vbv_buffer_size_extension
  br.FlushBits(1);   // low_delay
  int n = static_cast<int>(br.GetBits(2));
  int d = static_cast<int>(br.GetBits(5));
  s.horizontal_size = (s.horizontal_size & 0xFFF) | (hext << 12);
  s.vertical_size = (s.vertical_size & 0xFFF) | (vext << 12);
  s.frame_rate = static_cast<float>(((n + 1) * kFrameRateTable[s.frame_rate_code & 15]) / (d + 1));
  s.seen_sequence_extension = true;
}

void SequenceDisplayExtension(BitReader& br) {
  br.FlushBits(3);  // video_format
  if (br.GetBits(1)) br.FlushBits(24);
  br.FlushBits(14);
  br.FlushBits(1);
  br.FlushBits(14);
}

void QuantMatrixExtension(Program& p) {
  BitReader& br = p.bits;
  SequenceInfo& s = p.video.seq;
  if ((s.load_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1))))
    ReadMatrix(br, s.intra_quantiser_matrix, s.chroma_intra_quantiser_matrix);
  if ((s.load_non_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1))))
    ReadMatrix(br, s.non_intra_quantiser_matrix, s.chroma_non_intra_quantiser_matrix);
  if ((s.load_chroma_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1))))
    ReadMatrix(br, s.chroma_intra_quantiser_matrix, nullptr);
  if ((s.load_chroma_non_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1))))
    ReadMatrix(br, s.chroma_non_intra_quantiser_matrix, nullptr);
}

void Extension4(BitReader& br) {
  br.FlushBits(1);
  br.FlushBits(8);
  br.FlushBits(1);
  br.FlushBits(7);
  br.FlushBits(1);
  br.FlushBits(20);
  br.FlushBits(1);
  br.FlushBits(22);
  br.FlushBits(1);
  br.FlushBits(22);
}

void PictureDisplayExtension(Program& p) {
  const PictureInfo& pic = p.video.pic;
  int offsets;
  if (p.video.seq.progressive_sequence) {
    offsets = pic.repeat_first_field ? (pic.top_field_first ? 3 : 2) : 1;
  } else if (pic.picture_structure == 3) {
    offsets = pic.repeat_first_field ? 3 : 2;
  } else {
    offsets = 1;
  }
  for (int i = 0; i < offsets; ++i) {
    p.bits.FlushBits(16);
    p.bits.FlushBits(1);
    p.bits.FlushBits(16);
    p.bits.FlushBits(1);
  }
}

void PictureCodingExtension(Program& p) {
  BitReader& br = p.bits;
  PictureInfo& pic = p.video.pic;
  pic.f_code[0][0] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[0][1] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[1][0] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[1][1] = static_cast<int32_t>(br.GetBits(4));
  pic.intra_dc_precision = static_cast<int32_t>(br.GetBits(2));
  pic.picture_structure = static_cast<int32_t>(br.GetBits(2));
  pic.top_field_first = static_cast<int32_t>(br.GetBits(1));
  pic.frame_pred_frame_dct = static_cast<int32_t>(br.GetBits(1));
  pic.concealment_motion_vectors = static_cast<int32_t>(br.GetBits(1));
  pic.q_scale_type = static_cast<int32_t>(br.GetBits(1));
  pic.intra_vlc_format = static_cast<int32_t>(br.GetBits(1));
  pic.alternate_scan = static_cast<int32_t>(br.GetBits(1));
  pic.repeat_first_field = static_cast<int32_t>(br.GetBits(1));
  br.FlushBits(1);  // chroma_420_type
  pic.progressive_frame = static_cast<int32_t>(br.GetBits(1));
  PictureRecord& rec = p.video.current_record;
  rec.progressive_frame = pic.progressive_frame;
  rec.field_code = pic.top_field_first * 2 + pic.repeat_first_field;
  if (br.GetBits(1)) {  // composite_display_flag
    br.FlushBits(1);
    br.FlushBits(3);
    br.FlushBits(1);
    br.FlushBits(7);
    br.FlushBits(8);
  }
}

void GroupOfPicturesHeader(Program& p) {
  p.bits.FlushBits(1 + 5 + 6 + 1 + 6 + 6 + 1 + 1);  // time code, closed_gop, broken_link
  ReadExtensionsAndUserData(p);
}

// The I-picture's position, the trackbar and the end of the range.
void IndexIPicture(Program& p) {
  InputFileList& fl = p.files;
  RunState& run = p.run;
  PictureRecord& rec = p.video.current_record;
  int32_t i = fl.current_file;
  int64_t t = p.buf.file_position;
  rec.file = i;
  run.range.start_file = i;
  run.range.start_offset = t;
  if (fl.total_size > 0) p.ui->SetPosition(kMainWindow, 5, static_cast<int>((fl.file_base + t) * 500 / fl.total_size));
  int64_t b = t / kBlockSize - 2;
  if (b < 0) {
    if (i > 0) {
      rec.file = i - 1;
      b = fl.SizeOf(i - 1) / kBlockSize - 1;
    } else {
      b = 0;
    }
  }
  rec.set_block(b);
  if (run.mode.load(std::memory_order_relaxed) == kModeRange) {
    run.current_position.file = rec.file;
    run.current_position.block = b;
  }
  // A run that has passed its end file without meeting an I-picture there
  // ends too, instead of reading on to the end of the input.
  if (i > run.range.end_file || (i == run.range.end_file && t >= run.range.end_offset)) {
    run.finish_code.store(kFinishEndOfRange);
    OutputFrame(p, nullptr, rec, 0);
  }
  RefreshStatistics(p);
}

}  // namespace

void NextStartCode(Program& p) { SkipToStartCode(p); }

void ReadSequenceHeader(Program& p) {
  BitReader& br = p.bits;
  SequenceInfo& s = p.video.seq;
  s.horizontal_size = static_cast<int32_t>(br.GetBits(12));
  s.vertical_size = static_cast<int32_t>(br.GetBits(12));
  s.aspect_ratio_information = static_cast<int32_t>(br.GetBits(4));
  s.frame_rate_code = static_cast<int32_t>(br.GetBits(4));
  br.FlushBits(18);  // bit_rate_value
  br.FlushBits(1);   // marker
  br.FlushBits(10);  // vbv_buffer_size_value
  br.FlushBits(1);   // constrained_parameters_flag
  if ((s.load_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1)))) {
    ReadMatrix(br, s.intra_quantiser_matrix, nullptr);
  } else {
    for (int k = 0; k < 64; ++k) s.intra_quantiser_matrix[k] = kDefaultIntraMatrix[k];
  }
  if ((s.load_non_intra_quantiser_matrix = static_cast<int32_t>(br.GetBits(1)))) {
    ReadMatrix(br, s.non_intra_quantiser_matrix, nullptr);
  } else {
    for (int k = 0; k < 64; ++k) s.non_intra_quantiser_matrix[k] = 16;
  }
  for (int k = 0; k < 64; ++k) {
    s.chroma_intra_quantiser_matrix[k] = s.intra_quantiser_matrix[k];
    s.chroma_non_intra_quantiser_matrix[k] = s.non_intra_quantiser_matrix[k];
  }
  ReadExtensionsAndUserData(p);
}

void ReadExtensionsAndUserData(Program& p) {
  BitReader& br = p.bits;
  NextStartCode(p);
  for (;;) {
    uint32_t code = br.ShowBits(32);
    if (code == 0x000001B5) {
      br.FlushBits(32);
      switch (br.GetBits(4)) {
        case 1: SequenceExtension(p); break;
        case 2: SequenceDisplayExtension(br); break;
        case 3: QuantMatrixExtension(p); break;
        case 4: Extension4(br); break;
        case 7: PictureDisplayExtension(p); break;
        case 8: PictureCodingExtension(p); break;
        default: break;
      }
      NextStartCode(p);
    } else if (code == 0x000001B2) {
      br.FlushBits(32);
      NextStartCode(p);
    } else {
      return;
    }
  }
}

int ReadSliceHeader(Program& p) {
  BitReader& br = p.bits;
  PictureInfo& pic = p.video.pic;
  int ext = p.video.seq.vertical_size > 2800 ? static_cast<int>(br.GetBits(3)) : 0;
  int code = static_cast<int>(br.GetBits(5));
  pic.quantiser_scale = pic.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2;
  if (br.GetBits(1)) {
    br.FlushBits(1);  // intra_slice
    br.FlushBits(7);  // reserved
    SkipExtraInformation(p);
  }
  return ext;
}

int SkipExtraInformation(Program& p) {
  int count = 0;
  while (p.bits.GetBits(1)) {
    p.bits.FlushBits(8);
    ++count;
  }
  return count;
}

int FindNextPicture(Program& p) {
  BitReader& br = p.bits;
  for (;;) {
    NextStartCode(p);
    uint32_t code = br.GetBits(32);
    if (code == 0x000001B3) {
      ReadSequenceHeader(p);
      continue;
    }
    if (code == 0x000001B8) {
      GroupOfPicturesHeader(p);
      continue;
    }
    if (code != 0x00000100) continue;
    PictureInfo& pic = p.video.pic;
    PictureRecord& rec = p.video.current_record;
    pic.temporal_reference = static_cast<int32_t>(br.GetBits(10));
    pic.picture_coding_type = static_cast<int32_t>(br.GetBits(3));
    rec.picture_coding_type = pic.picture_coding_type;
    if (pic.picture_coding_type == 1) IndexIPicture(p);
    br.FlushBits(16);  // vbv_delay
    if (pic.picture_coding_type == 2 || pic.picture_coding_type == 3) br.FlushBits(4);
    if (pic.picture_coding_type == 3) br.FlushBits(4);
    SkipExtraInformation(p);
    ReadExtensionsAndUserData(p);
    return 1;
  }
}

}  // namespace kestrel
