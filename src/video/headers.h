#pragma once

#include <cstdint>

namespace kestrel {

struct BitReader;

// Coded values of the picture header and the picture coding extension. Any
// 3- or 2-bit value can occur in a damaged stream and is kept as it came.
enum class PictureCodingType : int32_t { kNone = 0, kI = 1, kP = 2, kB = 3, kD = 4 };
enum class PictureStructure : int32_t { kNone = 0, kTopField = 1, kBottomField = 2, kFrame = 3 };

// chroma_format of the sequence extension (0 before any extension).
enum ChromaFormat : int32_t { kChromaNone = 0, kChroma420 = 1, kChroma422 = 2, kChroma444 = 3 };

// Start codes of the video elementary stream.
enum StartCode : uint32_t {
  kPictureStartCode = 0x00000100,
  kSliceStartCodeFirst = 0x00000101,
  kSliceStartCodeLast = 0x000001AF,
  kUserDataStartCode = 0x000001B2,
  kSequenceHeaderCode = 0x000001B3,
  kExtensionStartCode = 0x000001B5,
  kSequenceEndCode = 0x000001B7,
  kGroupStartCode = 0x000001B8,
  kPackStartCode = 0x000001BA,  // of a program stream, met while detecting the stream kind
};

// Values of the current sequence header and its extensions.
struct SequenceInfo {
  int32_t horizontal_size = 0;
  int32_t vertical_size = 0;
  int32_t aspect_ratio_information = 0;
  int32_t frame_rate_code = 0;
  float frame_rate = 0.0f;
  int32_t progressive_sequence = 0;
  int32_t chroma_format = 0;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int32_t load_intra_quantiser_matrix = 0;
  int32_t load_non_intra_quantiser_matrix = 0;
  int32_t load_chroma_intra_quantiser_matrix = 0;
  int32_t load_chroma_non_intra_quantiser_matrix = 0;
  // Raster order (index = 8 * row + column).
  int32_t intra_quantiser_matrix[64] = {};
  int32_t non_intra_quantiser_matrix[64] = {};
  int32_t chroma_intra_quantiser_matrix[64] = {};
  int32_t chroma_non_intra_quantiser_matrix[64] = {};
  // Whether a sequence extension was ever read (MPEG-2 rather than MPEG-1).
  bool seen_sequence_extension = false;
};

// Values of the current picture header and picture coding extension.
struct PictureInfo {
  int32_t temporal_reference = 0;
  PictureCodingType picture_coding_type = PictureCodingType::kNone;
  int32_t f_code[2][2] = {};
  int32_t intra_dc_precision = 0;
  PictureStructure picture_structure = PictureStructure::kNone;
  int32_t top_field_first = 0;
  int32_t frame_pred_frame_dct = 0;
  int32_t concealment_motion_vectors = 0;
  int32_t q_scale_type = 0;
  int32_t intra_vlc_format = 0;
  int32_t alternate_scan = 0;
  int32_t repeat_first_field = 0;
  int32_t progressive_frame = 0;
  int32_t quantiser_scale = 0;
};

// Per-picture record shared with the project writer and frame output.
struct PictureRecord {
  int32_t picture_coding_type = 0;  // a PictureCodingType
  int32_t file = 0;                 // file index of the last I-picture's position
  int32_t block_low = 0;            // its block number, low word
  int32_t block_high = 0;           // high word
  int32_t progressive_frame = 0;
  int32_t field_code = 0;  // top_field_first * 2 + repeat_first_field

  PictureCodingType type() const { return static_cast<PictureCodingType>(picture_coding_type); }
  int64_t block() const {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(block_high)) << 32) |
                                static_cast<uint32_t>(block_low));
  }
  void set_block(int64_t b) {
    block_low = static_cast<int32_t>(static_cast<uint32_t>(b));
    block_high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(b) >> 32));
  }
};

extern const double kFrameRateTable[16];
extern const uint8_t kDefaultIntraMatrix[64];  // raster order
extern const uint8_t kScan[2][64];             // zigzag, alternate: raster index per scan position
extern const uint8_t kNonLinearQuantiserScale[32];
extern const char* const kAspectRatioTexts[5];  // "", "1 : 1", "4 : 3", "16 : 9", "2.21 : 1"

// The header layer over a reader and the records it fills.
struct HeaderState {
  SequenceInfo seq;
  PictureInfo pic;
  PictureRecord current_record;  // filled while the picture's headers are read
};

// Reads start codes up to the next picture header and its first fields
// (temporal_reference, picture_coding_type); sequence and GOP headers met on
// the way are read. The rest of the picture header follows with
// ReadPictureHeaderRest, which leaves the reader at the first slice start
// code. At the end of the input the reader throws ByteSourceEnded.
void ReadPictureStart(BitReader& br, HeaderState& h);
void ReadPictureHeaderRest(BitReader& br, HeaderState& h);

// The reader stands behind a sequence_header_code.
void ReadSequenceHeader(BitReader& br, HeaderState& h);
void ReadExtensionsAndUserData(BitReader& br, HeaderState& h);
// After a slice start code; returns slice_vertical_position_extension.
int ReadSliceHeader(BitReader& br, HeaderState& h);
int SkipExtraInformation(BitReader& br);

}  // namespace kestrel
