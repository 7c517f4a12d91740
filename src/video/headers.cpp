/*
 * Parses MPEG-1/2 video headers bit by bit into a HeaderState; fields with no place there are
 * still consumed so that those behind them line up. ReadPictureStart hunts for a picture start
 * code, reading sequence and group headers on the way, and ReadPictureHeaderRest finishes that
 * picture. Both hand over to ReadExtensionsAndUserData, which dispatches extensions by identifier
 * until some other start code shows up. Later parts lean on earlier ones: the sequence extension
 * widens sizes from the sequence header, and slice headers depend on the height and q_scale_type
 * read before them.
 */
#include "video/headers.h"

#include <cstdio>

#include "input/bit_reader.h"

namespace kestrel {

namespace {

// The stream carries the 64 weights in zigzag order, whatever alternate_scan says, and kScan[0]
// turns position k into a raster index. b may be null; otherwise it receives the same weights.
void ReadMatrix(BitReader& br, int32_t* a, int32_t* b) {
  for (int k = 0; k < 64; ++k) {
    int32_t v = static_cast<int32_t>(br.GetBits(8));
    a[kScan[0][k]] = v;
    if (b) b[kScan[0][k]] = v;
  }
}

// extension_start_code_identifier values.
enum ExtensionId : uint32_t {
  kSequenceExtension = 1,
  kSequenceDisplayExtension = 2,
  kQuantMatrixExtension = 3,
  kCopyrightExtension = 4,
  kPictureDisplayExtension = 7,
  kPictureCodingExtension = 8,
};

// Must follow a sequence header: it uses that header's frame_rate_code and the low 12 bits of both
// sizes.
void SequenceExtension(BitReader& br, SequenceInfo& s) {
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
  // The extension bits become bits 12 and 13. For a width of 7680 the header holds 3584 and hext
  // is 1: 3584 | 4096 = 7680. The mask drops upper bits left by an earlier extension, so a
  // repeated one doesn't mix with them.
  s.horizontal_size = (s.horizontal_size & 0xFFF) | (hext << 12);
  s.vertical_size = (s.vertical_size & 0xFFF) | (vext << 12);
  // n and d are coded less one, so n = 0, d = 0 keeps the table's rate and n = 1, d = 0 doubles
  // it. The & 15 bounds the index to the table's 16 entries.
  s.frame_rate = static_cast<float>(((n + 1) * kFrameRateTable[s.frame_rate_code & 15]) / (d + 1));
  s.seen_sequence_extension = true;
}

void SequenceDisplayExtension(BitReader& br) {
  br.FlushBits(3);  // video_format
  // The three colour description bytes are present only when this flag is set.
  if (br.GetBits(1)) br.FlushBits(24);
  br.FlushBits(14);
  br.FlushBits(1);
  br.FlushBits(14);
}

// Order matters: a luma matrix is also written to its chroma twin, and a chroma matrix sent in the
// same extension then replaces that copy. With both flags 0 a chroma matrix keeps its values.
void QuantMatrixExtension(BitReader& br, SequenceInfo& s) {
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

// Stores nothing, but the number of 34-bit offset pairs follows from fields of the picture coding
// extension, so that must be read first. An interlaced frame picture with repeat_first_field has
// three pairs, 3 * 34 = 102 bits.
void PictureDisplayExtension(BitReader& br, const HeaderState& h) {
  const PictureInfo& pic = h.pic;
  int offsets;
  if (h.seq.progressive_sequence) {
    offsets = pic.repeat_first_field ? (pic.top_field_first ? 3 : 2) : 1;
  } else if (pic.picture_structure == PictureStructure::kFrame) {
    offsets = pic.repeat_first_field ? 3 : 2;
  } else {
    offsets = 1;
  }
  for (int i = 0; i < offsets; ++i) {
    br.FlushBits(16);
    br.FlushBits(1);
    br.FlushBits(16);
    br.FlushBits(1);
  }
}

void PictureCodingExtension(BitReader& br, HeaderState& h) {
  PictureInfo& pic = h.pic;
  pic.f_code[0][0] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[0][1] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[1][0] = static_cast<int32_t>(br.GetBits(4));
  pic.f_code[1][1] = static_cast<int32_t>(br.GetBits(4));
  pic.intra_dc_precision = static_cast<int32_t>(br.GetBits(2));
  pic.picture_structure = static_cast<PictureStructure>(br.GetBits(2));
  pic.top_field_first = static_cast<int32_t>(br.GetBits(1));
  pic.frame_pred_frame_dct = static_cast<int32_t>(br.GetBits(1));
  pic.concealment_motion_vectors = static_cast<int32_t>(br.GetBits(1));
  pic.q_scale_type = static_cast<int32_t>(br.GetBits(1));
  pic.intra_vlc_format = static_cast<int32_t>(br.GetBits(1));
  pic.alternate_scan = static_cast<int32_t>(br.GetBits(1));
  pic.repeat_first_field = static_cast<int32_t>(br.GetBits(1));
  br.FlushBits(1);  // chroma_420_type
  pic.progressive_frame = static_cast<int32_t>(br.GetBits(1));
  PictureRecord& rec = h.current_record;
  rec.progressive_frame = pic.progressive_frame;
  // Ranges over 0 to 3; top field first without a repeat gives 2.
  rec.field_code = pic.top_field_first * 2 + pic.repeat_first_field;
  if (br.GetBits(1)) {  // composite_display_flag
    br.FlushBits(1);
    br.FlushBits(3);
    br.FlushBits(1);
    br.FlushBits(7);
    br.FlushBits(8);
  }
}

void GroupOfPicturesHeader(BitReader& br, HeaderState& h) {
  br.FlushBits(1 + 5 + 6 + 1 + 6 + 6 + 1 + 1);  // time code, closed_gop, broken_link
  ReadExtensionsAndUserData(br, h);
}

}  // namespace

void ReadSequenceHeader(BitReader& br, HeaderState& h) {
  SequenceInfo& s = h.seq;
  s.horizontal_size = static_cast<int32_t>(br.GetBits(12));
  s.vertical_size = static_cast<int32_t>(br.GetBits(12));
  s.aspect_ratio_information = static_cast<int32_t>(br.GetBits(4));
  s.frame_rate_code = static_cast<int32_t>(br.GetBits(4));
  br.FlushBits(18);  // bit_rate_value
  br.FlushBits(1);   // marker
  br.FlushBits(10);  // vbv_buffer_size_value
  br.FlushBits(1);   // constrained_parameters_flag
  // An absent matrix is reset to its default rather than kept from the previous sequence header.
  // The default table is already in raster order, so it is copied without the scan.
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
  // Has to precede the extensions below, since a quant matrix extension may replace these copies.
  for (int k = 0; k < 64; ++k) {
    s.chroma_intra_quantiser_matrix[k] = s.intra_quantiser_matrix[k];
    s.chroma_non_intra_quantiser_matrix[k] = s.non_intra_quantiser_matrix[k];
  }
  ReadExtensionsAndUserData(br, h);
}

void ReadExtensionsAndUserData(BitReader& br, HeaderState& h) {
  br.SkipToStartCode();
  for (;;) {
    // Peeks first, so a start code that belongs to the caller stays unread.
    uint32_t code = br.ShowBits(32);
    if (code == kExtensionStartCode) {
      br.FlushBits(32);
      switch (br.GetBits(4)) {
        case kSequenceExtension: SequenceExtension(br, h.seq); break;
        case kSequenceDisplayExtension: SequenceDisplayExtension(br); break;
        case kQuantMatrixExtension: QuantMatrixExtension(br, h.seq); break;
        case kCopyrightExtension: Extension4(br); break;
        case kPictureDisplayExtension: PictureDisplayExtension(br, h); break;
        case kPictureCodingExtension: PictureCodingExtension(br, h); break;
        // The payload of an unknown identifier is passed over by the skip below.
        default: break;
      }
      br.SkipToStartCode();
    } else if (code == kUserDataStartCode) {
      br.FlushBits(32);
      br.SkipToStartCode();
    } else {
      return;
    }
  }
}

int ReadSliceHeader(BitReader& br, HeaderState& h) {
  PictureInfo& pic = h.pic;
  // The 3-bit extension is coded only for pictures taller than 2800 lines; reading it for others
  // would shift every later field.
  int ext = h.seq.vertical_size > 2800 ? static_cast<int>(br.GetBits(3)) : 0;
  int code = static_cast<int>(br.GetBits(5));
  // The linear scale is twice the code, so 5 gives 10 and 31 gives 62.
  pic.quantiser_scale = pic.q_scale_type ? kNonLinearQuantiserScale[code] : code * 2;
  // A 0 here is already the closing bit of the header, so SkipExtraInformation must not run then.
  if (br.GetBits(1)) {
    br.FlushBits(1);  // intra_slice
    br.FlushBits(7);  // reserved
    SkipExtraInformation(br);
  }
  return ext;
}

// Each 1 bit announces one byte and the closing 0 is consumed too: 1, eight bits, 0 takes 10 bits
// and returns 1.
int SkipExtraInformation(BitReader& br) {
  int count = 0;
  while (br.GetBits(1)) {
    br.FlushBits(8);
    ++count;
  }
  return count;
}

void ReadPictureStart(BitReader& br, HeaderState& h) {
  for (;;) {
    br.SkipToStartCode();
    uint32_t code = br.GetBits(32);
    if (code == kSequenceHeaderCode) {
      ReadSequenceHeader(br, h);
      continue;
    }
    if (code == kGroupStartCode) {
      GroupOfPicturesHeader(br, h);
      continue;
    }
    // Other codes, such as slices of a picture that was not decoded, are stepped over until a
    // picture starts.
    if (code != kPictureStartCode) continue;
    PictureInfo& pic = h.pic;
    pic.temporal_reference = static_cast<int32_t>(br.GetBits(10));
    pic.picture_coding_type = static_cast<PictureCodingType>(br.GetBits(3));
    h.current_record.picture_coding_type = static_cast<int32_t>(pic.picture_coding_type);
    return;
  }
}

void ReadPictureHeaderRest(BitReader& br, HeaderState& h) {
  // Set by ReadPictureStart, which must have run for this same picture; the type decides how many
  // bits follow.
  const PictureCodingType type = h.pic.picture_coding_type;
  br.FlushBits(16);  // vbv_delay
  // One full-pel bit and a 3-bit f_code per prediction direction: P has 4 bits, B has 8.
  if (type == PictureCodingType::kP || type == PictureCodingType::kB) br.FlushBits(4);
  if (type == PictureCodingType::kB) br.FlushBits(4);
  SkipExtraInformation(br);
  ReadExtensionsAndUserData(br, h);
}

}  // namespace kestrel
