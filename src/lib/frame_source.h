#pragma once

// The frames of a project, fetched in any order: frame n is frame n of Save
// AVI for the project's inputs, settings and range.
//
// Pictures are decoded from the GOP line that lists them (the input is
// positioned at the I-picture's block); pictures of a GOP are converted as
// they come and kept in a small cache, so a linear pass decodes every
// picture once. A random frame costs the reference pictures before it in
// its GOP and itself: the B-pictures before it are passed over.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/serve_project.h"
#include "output/clip_geometry.h"
#include "output/frame_output.h"
#include "output/resize.h"
#include "video/headers.h"
#include "video/picture.h"

namespace kestrel {

struct Program;
enum class RunEnd : int32_t;

enum class ServeFormat : int32_t {
  kYuv422p = 1,
  kYuv420p = 2,
  kRgb24 = 3,
  // For the program's own jobs, not the C interface: the frames as Save AVI
  // hands them to the compressor (YUY2 rows top-down, BGR24 rows
  // bottom-up).
  kYuy2Packed = 101,
  kBgr24BottomUp = 102,
  // Save AVI's YUY2 frames as the planes a planar compressor takes
  // (Yuy2RowsToPlanes): 4:2:2, or 4:2:0 from the mean of row pairs, in
  // video levels or in those of JPEG.
  kCompressor422 = 104,
  kCompressor420 = 105,
  kCompressor422Full = 106,
  kCompressor420Full = 107,
};

// What a job takes from its settings rather than from the project file.
struct ServeTuning {
  int32_t idct_algorithm = -1;              // -1: as the project file says
  int32_t resize_function = -1;             // -1: the default
  int32_t yuvrgb_scale = -1;                // -1: as the project file says
  int32_t slice_threads = 1;                // 0: as many as make decoding faster
  int32_t cache_pictures = 0;               // 0: the longest GOP and a few, within kCacheBytes
  SliceObserver* slice_observer = nullptr;  // told of damaged slices as they are decoded
  // One frame of each picture's two fields: no field pairing (PictureFrames).
  bool picture_frames = false;
};

// The kCompressor form of planes with these properties.
ServeFormat CompressorFormat(bool chroma_420, bool full_range);
bool IsCompressor(ServeFormat format);

enum class FieldOrder : int32_t { kProgressive = 0, kTopFirst = 1, kBottomFirst = 2 };

struct ServeInfo {
  int32_t width = 0, height = 0;
  int32_t fps_num = 0, fps_den = 1;
  int64_t frame_count = 0;
  ServeFormat format = ServeFormat::kYuv422p;
  FieldOrder field_order = FieldOrder::kProgressive;
  int32_t dar_num = 0, dar_den = 0;
  int32_t sar_num = 0, sar_den = 0;
  int32_t coded_width = 0, coded_height = 0;
  int32_t chroma_width = 0, chroma_height = 0;  // of the coded pictures
  bool progressive_sequence = false;
  bool picture_frames = false;  // one frame per picture (ServeTuning)
};

// Codes as the C interface returns them.
enum ServeStatus : int {
  kServeOk = 0,
  kServeArgument = -1,
  kServeIo = -2,
  kServeProject = -3,
  kServeInput = -4,
  kServeInputChanged = -5,
  kServeDecode = -6,
  kServeRange = -7,
  kServeMemory = -8,
};

// Bytes of the planes of one frame in `format` for a width x height frame.
struct PlaneLayout {
  int count = 0;
  int32_t width[3] = {}, height[3] = {};  // in bytes and rows
};
PlaneLayout LayoutOf(ServeFormat format, int32_t width, int32_t height);
// The planes of a frame as `info` describes it.
PlaneLayout LayoutOf(const ServeInfo& info);

// Listed pictures that Save AVI does not get: the first one when the range
// starts with a pair of I fields, and those after `usable` whose decoding
// the end of the input cut short; and those it gets that the list lacks (the
// last reference of field pictures, handed on at the end of the input).
struct ServeTrim {
  bool first_dropped = false;
  int64_t appended = 0;
  int64_t usable = 0;  // after dropping the first and appending
};

// What opening a project finds once and every source of it shares: the
// project as served (its pictures trimmed to those Save AVI gets and its
// frames paired), where a seek to each GOP starts and the sequence header.
struct ServeIndex {
  std::string path;
  ServeProject project;
  ServeTrim trim;
  std::vector<int32_t> seek_gop;  // per GOP: the GOP whose line a seek to it starts at
  // The inputs' first sequence header, and their stream kind as the first
  // source found them.
  SequenceInfo sequence;
  int32_t stream_kind = 0;
};

// What decoding told of a listed picture; type 0 while it is not decoded.
struct PictureFacts {
  int8_t type = 0;  // a PictureCodingType
  bool progressive_frame = false;
};

class FrameSource {
 public:
  FrameSource();
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Reads the project and finds which listed pictures Save AVI gets (from
  // the headers of the first and the last GOP's pictures; none is decoded).
  int Open(const std::string& project_path, const ServeTuning& tuning = {});
  // The same for a project in memory: no text is read, nor any input when
  // the indexing run that made it told what decoding hands on (served).
  int Open(const ProjectIndex& project, const ServeTuning& tuning = {});
  // Another source over the index an open source found: nothing is read or
  // decoded again (the decoder opens on the index's sequence header).
  int Open(std::shared_ptr<const ServeIndex> index, const ServeTuning& tuning = {});
  const std::shared_ptr<const ServeIndex>& index() const { return index_; }
  const ServeTrim& trim() const { return index_->trim; }
  int SetFormat(ServeFormat format);
  const ServeInfo& info() const { return info_; }
  const ServeProject& project() const { return index_->project; }
  const std::string& error() const { return error_; }

  // Frame n into the planes of LayoutOf(info()).
  int GetFrame(int64_t n, uint8_t* const planes[], const ptrdiff_t strides[]);

  // Frame n where it lies, in the planes of LayoutOf(info()) one after the
  // other, when the source holds it so (a yuv422p frame of one picture's
  // two fields); null otherwise (GetFrame then copies it). Valid until the
  // next call.
  const uint8_t* FrameInPlace(int64_t n);

  // Frames will be asked for in increasing order: a picture no later frame
  // takes is not kept.
  void SetSequential(bool on) { sequential_ = on; }

  // The facts of the pictures that frame n takes its top and bottom field
  // from (type 0 for a black field), decoding them unless this source has.
  int FramePictureFacts(int64_t n, PictureFacts* top, PictureFacts* bottom);

  // Pictures decoded so far (for the cost measurements).
  int64_t pictures_decoded() const { return decoded_; }

 private:
  struct Cached;
  int Fail(int code, const std::string& why);
  int Ensure(int64_t first, int64_t last);
  int OpenIndex(std::shared_ptr<ServeIndex> index, const ServeTuning& tuning);
  int OpenDecoder(const ServeTuning& tuning);
  int FindServedPictures();
  int ServePictureFrames();
  void IndexSeekPositions();
  // SeekGop's answer when the I-picture it walked to is not the one named.
  static constexpr int kWalkMissed = 1;
  struct RunStart {
    RunEnd end{};
    bool i_fields = false;
  };
  int SeekGop(int from, int gop);
  int SeekForRun(int* gop);
  int Ended(int gop);
  RunStart PassLeadingBPictures(PictureStructure structure);
  struct HeaderWalk {
    RunEnd end{};
    int64_t next = 0;  // the number of the next picture decoding would hand out
  };
  int WalkHeaders(int gop, const std::function<void(int64_t, const PictureRecord&)>& seen,
                  const std::function<bool(int64_t next)>& more, HeaderWalk* walk);
  int LearnFacts(int64_t lo, int64_t hi);
  int Restart(int gop);
  bool DecodeOne();
  bool Advance();
  void End(RunEnd end);
  int CountUsablePictures(int64_t* usable, int64_t* appended);
  void AppendPictures(int64_t n);
  void DropFirstPicture();
  void DropPicturesFrom(int64_t usable);
  void OnPicture(uint8_t* const planes[3], const PictureRecord& record);
  void StorePlanar(uint8_t* const planes[3], const PictureRecord& record, int64_t picture);
  void WritePlanar(const FramePair& pair, uint8_t* const planes[], const ptrdiff_t strides[]);
  void WritePlanar422(const uint8_t* const field[2], uint8_t* const planes[], const ptrdiff_t strides[]);
  void WritePlanar420(const uint8_t* const field[2], bool progressive, uint8_t* const planes[],
                      const ptrdiff_t strides[]);
  void PairFrames();
  void ConvertPicture(uint8_t* const planes[3], const PictureRecord& record);
  Cached* FreeSlot();
  void KeepPending();
  int64_t LastFrameUsing(int64_t picture) const;
  const uint8_t* Lookup(int64_t picture);
  void FrameRows(const FramePair& pair);
  void WriteOut(uint8_t* const planes[], const ptrdiff_t strides[]);
  void ComputeInfo();

  std::shared_ptr<const ServeIndex> index_;
  ServeIndex* building_ = nullptr;  // the index while Open finds it
  ServeInfo info_;
  std::string error_;
  std::unique_ptr<Program> p_;

  PictureFormat format_;
  PictureGeometry geometry_;
  FramePipeline pipeline_;  // converts single pictures at the clipped size
  bool rgb_ = false;
  // kYuv422p, kYuv420p or a compressor's planes without resizing: the cache
  // holds each picture as the planes of its YUY2 frame (Y, then Cb, then Cr
  // at the clipped size), and frames are paired from their rows without
  // packing and unpacking YUY2.
  bool planar_ = false;
  ServeTuning tuning_;
  size_t frame_bytes_ = 0;
  AlignedBytes frame_, resized_, black_row_;
  std::vector<const uint8_t*> rows_;  // the stored rows of the frame being handed out
  std::vector<uint8_t> chroma_rows_, luma_row_;
  FrameResizer resizer_;

  std::vector<std::unique_ptr<Cached>> cache_;
  std::vector<PictureFacts> facts_;  // per listed picture
  int64_t pending_ = -1;             // the picture whose frame the pipeline holds
  bool sequential_ = false;
  int64_t last_served_ = -1;
  uint64_t tick_ = 0;

  // The decoder's run: the project picture its next output is, whether it
  // runs, and which pictures to keep.
  bool live_ = false;
  bool at_input_end_ = false;  // the run ended at the end of the input
  int64_t next_picture_ = 0;
  int64_t keep_first_ = 0, keep_last_ = -1;
  int64_t decoded_ = 0;
  bool references_complete_ = true;  // false until the run's first picture with its references
  bool i_fields_ = false;            // the I-picture the run started at is a pair of fields
  int started_gop_ = -1;             // the GOP whose I-picture the run started at
  int asked_gop_ = -1;               // the GOP of the last picture Ensure had to decode
};

}  // namespace kestrel
