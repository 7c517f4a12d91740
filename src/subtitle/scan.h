#pragma once

// One pass over the input for what the decoder does not keep: the
// sub-picture units of every stream, and the video's picture headers with
// their time stamps, field flags and caption user data, in decode order from
// the first I-picture of the range to the I-picture that ends it.

#include <cstdint>
#include <vector>

#include "input/block_reader.h"
#include "input/file_list.h"
#include "subtitle/cc608.h"
#include "subtitle/sub_picture.h"

namespace kestrel::subtitle {

struct ScanOptions {
  int32_t stream_kind = kProgramStream;  // StreamKind
  int32_t video_pid = 0;                 // of a transport stream
  StreamLocation start, end;             // the range as selected (end block excluded)
  // Sub-picture packets and the pictures' captions are gathered from this
  // many bytes before the start, so what is shown across the start is found.
  int64_t look_back = 16 << 20;
  // Stop after this many pictures (0: to the end of the range).
  int64_t max_pictures = 0;
};

struct ScannedPicture {
  int32_t type = 0;  // PictureCodingType
  int32_t temporal_reference = 0;
  int32_t field_code = 0;  // top_field_first * 2 + repeat_first_field
  int32_t gop = 0;         // its GOP's index in SubtitleScan::gop_cc
  bool has_pts = false;
  uint32_t pts = 0;
  std::vector<CcBytes> cc;  // from the picture's user data
};

struct ScannedStream {
  std::vector<SpuUnit> units;
  // By unit: the last picture of the range with a time stamp read before
  // it (an index into SubtitleScan::pictures), -1 when none was; its time
  // stamp and the unit's count on the same clock even where the stream's
  // clock jumps (cells, VOBs).
  std::vector<int64_t> anchor;
  int32_t damaged = 0;  // units cut short while gathering
  int64_t packets = 0;
};

struct SubtitleScan {
  ScannedStream streams[32];
  std::vector<ScannedPicture> pictures;  // from the range's first I-picture on
  // The pictures read before it (from `look_back` on), for the captions
  // under way when the range starts.
  std::vector<ScannedPicture> lead;
  std::vector<std::vector<CcBytes>> gop_cc;   // by gop, from GOP and sequence level user data
  CcLayout caption_layout = CcLayout::kNone;  // the first met
  bool ended_by_range = false;                // an I-picture at or past the end was met
  int32_t frame_rate_code = 0;
  int32_t width = 0, height = 0;
};

void ScanSubtitles(const InputFileList& files, const ScanOptions& options, SubtitleScan* out);

// The pictures of the scan in display order as the run hands them out: the
// first I-picture, without the B-pictures that lean on the GOP before it, up
// to the last reference before the ending I-picture (that one too when the
// input ended). Indexes into out->pictures.
std::vector<size_t> DisplayOrder(const SubtitleScan& scan);

}  // namespace kestrel::subtitle
