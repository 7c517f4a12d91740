#include "lib/frame_source.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "input/bit_reader.h"
#include "input/block_reader.h"
#include "output/clip_geometry.h"
#include "platform/cpu_features.h"
#include "platform/frame_rows.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Converted pictures kept at most, in bytes; at least a few pictures.
constexpr size_t kCacheBytes = size_t{64} << 20;
constexpr int kMinCachedPictures = 6;
// A seek position closer than this to the previous GOP's could land before
// that GOP's I-picture header.
constexpr int64_t kSafeSeekGap = 3 * kBlockSize;

int64_t AbsoluteOf(const InputFileList& fl, const StreamLocation& l) {
  return fl.BaseOf(l.file) + l.block * kBlockSize;
}

// The two 4:2:2 rows whose mean makes 4:2:0 chroma row `j` of an h-row
// frame: rows of the same field, or neighbouring rows of a progressive one.
void ChromaSourceRows(int32_t j, int32_t h, bool progressive, int32_t* a, int32_t* b) {
  if (progressive) {
    *a = 2 * j, *b = 2 * j + 1;
  } else {
    const int32_t f = j & 1, k = j >> 1;
    *a = 4 * k + f, *b = 4 * k + 2 + f;
  }
  *a = std::min(*a, h - 1), *b = std::min(*b, h - 1);
}

}  // namespace

PlaneLayout LayoutOf(ServeFormat format, int32_t width, int32_t height) {
  PlaneLayout l;
  const int32_t cw = (width + 1) / 2;
  switch (format) {
    case ServeFormat::kYuy2Packed:
    case ServeFormat::kBgr24BottomUp:
      l.count = 1;
      l.width[0] = width * (format == ServeFormat::kYuy2Packed ? 2 : 3);
      l.height[0] = height;
      break;
    case ServeFormat::kRgb24:
      l.count = 1;
      l.width[0] = width * 3;
      l.height[0] = height;
      break;
    case ServeFormat::kYuv420p:
    case ServeFormat::kCompressor420:
    case ServeFormat::kCompressor420Full:
      l.count = 3;
      l.width[0] = width, l.height[0] = height;
      l.width[1] = l.width[2] = cw;
      l.height[1] = l.height[2] = (height + 1) / 2;
      break;
    default:
      l.count = 3;
      l.width[0] = width, l.height[0] = height;
      l.width[1] = l.width[2] = cw;
      l.height[1] = l.height[2] = height;
      break;
  }
  return l;
}

bool IsCompressor(ServeFormat f) {
  return f == ServeFormat::kCompressor422 || f == ServeFormat::kCompressor420 || f == ServeFormat::kCompressor422Full ||
         f == ServeFormat::kCompressor420Full;
}

ServeFormat CompressorFormat(bool chroma_420, bool full_range) {
  if (chroma_420) return full_range ? ServeFormat::kCompressor420Full : ServeFormat::kCompressor420;
  return full_range ? ServeFormat::kCompressor422Full : ServeFormat::kCompressor422;
}

PlaneLayout LayoutOf(const ServeInfo& info) { return LayoutOf(info.format, info.width, info.height); }

struct FrameSource::Cached {
  int64_t picture = -1;
  uint64_t used = 0;
  AlignedBytes frame;
};

FrameSource::FrameSource() = default;

FrameSource::~FrameSource() = default;

int FrameSource::Fail(int code, const std::string& why) {
  error_ = why;
  return code;
}

int FrameSource::Open(const std::string& path, const ServeTuning& tuning) {
  auto index = std::make_shared<ServeIndex>();
  const ProjectReadResult r = ReadServeProject(path, &index->project);
  switch (r.error) {
    case ProjectError::kNone: break;
    case ProjectError::kIo: return Fail(kServeIo, r.message);
    case ProjectError::kFormat: return Fail(kServeProject, r.message);
    case ProjectError::kInput: return Fail(kServeInput, r.message);
    case ProjectError::kInputChanged: return Fail(kServeInputChanged, r.message);
  }
  index->path = path;
  return OpenIndex(std::move(index), tuning);
}

int FrameSource::Open(const ProjectIndex& project, const ServeTuning& tuning) {
  auto index = std::make_shared<ServeIndex>();
  index->project = project;
  // The run's frame window (--from/--to, chapters) as a project file's
  // Frames line gives it.
  index->project.frames = ServedFrames(index->project);
  index->path = "the indexing run's project";
  if (const ProjectReadResult r = CheckProjectValues(index->project); r.error != ProjectError::kNone)
    return Fail(kServeProject, r.message);
  if (const ProjectReadResult r = CheckProjectInputs(index->project); r.error != ProjectError::kNone)
    return Fail(r.error == ProjectError::kInput ? kServeInput : kServeInputChanged, r.message);
  return OpenIndex(std::move(index), tuning);
}

// Opens the decoder and finds which pictures Save AVI gets; the index is
// shared from then on.
int FrameSource::OpenIndex(std::shared_ptr<ServeIndex> index, const ServeTuning& tuning) {
  index_ = index;
  building_ = index.get();
  int rc = OpenDecoder(tuning);
  if (rc == kServeOk) rc = FindServedPictures();
  if (rc == kServeOk && tuning.picture_frames) rc = ServePictureFrames();
  building_ = nullptr;
  if (rc != kServeOk) return rc;
  if (project().frames.empty()) return Fail(kServeDecode, "no picture of the project can be decoded");
  // (Pictures met while the served ones were found had other numbers.)
  facts_.assign(project().field_codes.size(), {});
  return SetFormat(ServeFormat::kYuv422p);
}

int FrameSource::Open(std::shared_ptr<const ServeIndex> index, const ServeTuning& tuning) {
  if (!index) return Fail(kServeArgument, "no index");
  index_ = std::move(index);
  if (int rc = OpenDecoder(tuning); rc != kServeOk) return rc;
  if (project().frames.empty()) return Fail(kServeDecode, "no picture of the project can be decoded");
  // (Pictures met while the served ones were found had other numbers.)
  facts_.assign(project().field_codes.size(), {});
  return SetFormat(ServeFormat::kYuv422p);
}

// The inputs, the project's settings and the decoder on the stream's first
// sequence header.
int FrameSource::OpenDecoder(const ServeTuning& tuning) {
  const ServeProject& pr = project();
  p_ = std::make_unique<Program>();
  Program& p = *p_;
  for (const std::string& in : pr.inputs)
    if (!AppendNamedInput(p.files, in)) return Fail(kServeInput, "cannot open input " + in);
  ResetForNewFileList(p);
  if (building_) IndexSeekPositions();
  // The project's settings, as Load Project takes them; the clip and resize
  // values stay exactly as written.
  Settings& s = p.settings;
  p.stream_kind = pr.stream_kind;
  s.MPEG2_Transport_PID[0] = pr.transport_pid[0];
  s.MPEG2_Transport_PID[1] = pr.transport_pid[1];
  int idct = pr.idct_algorithm;
  if (idct == 1 || idct == 2 || idct == 5) idct = DefaultIdctAlgorithm(DetectCpuFeatures());
  s.iDCT_Algorithm = tuning.idct_algorithm >= 0 ? tuning.idct_algorithm : idct;
  if (tuning.resize_function >= 0) s.Resize_Function = tuning.resize_function;
  tuning_ = tuning;
  s.YUVRGB_Scale = tuning.yuvrgb_scale >= 0 ? tuning.yuvrgb_scale : pr.yuvrgb_scale;
  s.Luminance[0] = pr.luminance[0];
  s.Luminance[1] = pr.luminance[1];
  std::copy(std::begin(pr.picture_size), std::end(pr.picture_size), s.Picture_Size);
  s.Field_Operation = pr.field_operation;
  p.out.aspect_choice = kAspectFree;
  p.run.display_on.store(0);
  if (tuning.slice_threads != 1)
    p.video.SetSliceThreads(tuning.slice_threads > 0 ? tuning.slice_threads : UsableProcessorCount(), true);
  // The stream's first sequence header sets up the decoder: found here on
  // the calling thread by the first source, taken from the index by the
  // others.
  if (!building_) p.stream_kind = index_->stream_kind;
  if (!OpenDecoderOnThisThread(p, building_ ? nullptr : &index_->sequence))
    return Fail(kServeInputChanged, "no MPEG-2 sequence header in the inputs of " + index_->path +
                                        ": they changed since the project was written");
  if (building_) building_->sequence = p.video.sequence(), building_->stream_kind = p.stream_kind;
  p.video.SetSliceObserver(tuning.slice_observer);
  const FrameSizes& sizes = p.video.sizes();
  format_ = {sizes.coded_width, sizes.coded_height, sizes.chroma_format};
  geometry_ = ComputePictureGeometry(format_.coded_width, format_.coded_height, s.Picture_Size);
  pipeline_.Allocate(format_);
  if (!pipeline_.allocated()) return Fail(kServeMemory, "out of memory");
  return kServeOk;
}

// Which listed pictures Save AVI gets, from the headers of the pictures at
// the range's start and in the last GOP: no slice is decoded.
int FrameSource::FindServedPictures() {
  ServeTrim& trim = building_->trim;
  if (const ProjectServed& told = project().served; told.known) {
    // The indexing run that made the index saw it: nothing is read.
    trim.first_dropped = told.first_unserved;
    if (trim.first_dropped) DropFirstPicture();
    trim.appended = told.appended;
    trim.usable = static_cast<int64_t>(project().field_codes.size()) + trim.appended;
    AppendPictures(trim.appended);
    return kServeOk;
  }
  // A range that starts with a pair of I fields: the first listed picture
  // is written before any picture is handed out, and Save AVI never gets it.
  if (int rc = SeekGop(0, 0); rc != kServeOk) return rc;
  trim.first_dropped = PassLeadingBPictures(p_->video.picture().picture_structure).i_fields;
  if (trim.first_dropped) DropFirstPicture();
  if (int rc = CountUsablePictures(&trim.usable, &trim.appended); rc != kServeOk) return rc;
  AppendPictures(trim.appended);
  DropPicturesFrom(trim.usable);
  return kServeOk;
}

// Each picture's two fields as one frame, in place of the field pairing.
int FrameSource::ServePictureFrames() {
  ServeProject& pr = building_->project;
  if (pr.field_operation != 0 || pr.window.Set())
    return Fail(kServeArgument,
                "one frame per picture needs a project without Forced FILM, Swap Field Order or a "
                "frame window");
  pr.frames = PictureFrames(pr);
  return kServeOk;
}

int FrameSource::SetFormat(ServeFormat format) {
  switch (format) {
    case ServeFormat::kYuv422p:
    case ServeFormat::kYuv420p:
    case ServeFormat::kRgb24:
    case ServeFormat::kYuy2Packed:
    case ServeFormat::kBgr24BottomUp:
    case ServeFormat::kCompressor422:
    case ServeFormat::kCompressor420:
    case ServeFormat::kCompressor422Full:
    case ServeFormat::kCompressor420Full: break;
    default: return Fail(kServeArgument, "unknown pixel format");
  }
  const bool rgb = format == ServeFormat::kRgb24 || format == ServeFormat::kBgr24BottomUp;
  const PictureGeometry& geo = geometry_;
  const bool planar = (format == ServeFormat::kYuv422p || format == ServeFormat::kYuv420p || IsCompressor(format)) &&
                      geo.output_width == geo.clipped_width && geo.output_height == geo.clipped_height &&
                      (geo.clipped_width & 1) == 0;
  if (rgb != rgb_ || planar != planar_ || !frame_) {
    rgb_ = rgb;
    planar_ = planar;
    cache_.clear();
    pending_ = -1;
    last_served_ = -1;
    const PictureGeometry& g = geometry_;
    frame_bytes_ = static_cast<size_t>(g.clipped_width) * g.clipped_height * (rgb ? 3 : 2);
    frame_ = AllocateAligned(frame_bytes_);
    resized_ = AllocateAligned(static_cast<size_t>(g.output_width) * g.output_height * 3);
    black_row_ = AllocateAligned(static_cast<size_t>(g.clipped_width) * (rgb ? 3 : 2));
    if (!frame_ || !resized_ || !black_row_) return Fail(kServeMemory, "out of memory");
    if (!rgb)
      for (int32_t x = 0; x < g.clipped_width; ++x) black_row_[2 * x] = 0, black_row_[2 * x + 1] = 128;
    luma_row_.resize(static_cast<size_t>(g.output_width) + 64);
    // Pictures are converted whole at the clipped size; frames are paired
    // from their fields and resized here.
    FrameOptions conv;
    conv.colour_space = rgb ? OutputColourSpace::kRgb24 : OutputColourSpace::kYuy2;
    conv.luminance_gain = project().luminance[0];
    conv.luminance_offset = project().luminance[1];
    conv.yuvrgb_scale = p_->settings.YUVRGB_Scale;
    std::copy(std::begin(project().picture_size), std::end(project().picture_size), conv.picture_size);
    conv.picture_size[kWidthReduction] = conv.picture_size[kHeightReduction] = 0;
    pipeline_.Start(conv, format_, 1);
    resizer_.Release();
    resizer_.Build(rgb ? OutputColourSpace::kRgb24 : OutputColourSpace::kYuy2, g.clipped_width, g.clipped_height,
                   g.output_width, g.output_height, p_->settings.Resize_Function);
    int max_gop = 1;
    for (const ServeGop& gop : project().gops) max_gop = std::max(max_gop, gop.pictures);
    const size_t by_bytes = kCacheBytes / std::max<size_t>(frame_bytes_, 1);
    const size_t wanted =
        tuning_.cache_pictures > 0 ? size_t(tuning_.cache_pictures) : std::min<size_t>(by_bytes, size_t(max_gop) + 8);
    const size_t slots = std::max<size_t>(kMinCachedPictures, wanted);
    cache_.resize(slots);
    for (auto& c : cache_) c = std::make_unique<Cached>();
  }
  info_.format = format;
  ComputeInfo();
  error_.clear();
  return kServeOk;
}

void FrameSource::ComputeInfo() {
  const Program& p = *p_;
  const SequenceInfo& seq = p.video.sequence();
  const PictureGeometry& g = geometry_;
  info_.width = g.output_width;
  info_.height = g.output_height;
  info_.coded_width = g.coded_width;
  info_.coded_height = g.coded_height;
  info_.chroma_width = p.video.sizes().chroma_width;
  info_.chroma_height = p.video.sizes().chroma_height;
  info_.frame_count = static_cast<int64_t>(project().frames.size());
  static const int32_t kRates[9][2] = {{25, 1}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                       {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
  const int code = seq.frame_rate_code >= 1 && seq.frame_rate_code <= 8 ? seq.frame_rate_code : 0;
  int64_t num = kRates[code][0], den = kRates[code][1];
  const FieldOperation op = FieldOperationFromCode(project().field_operation);
  if (op == FieldOperation::kForcedFilm) num *= 4, den *= 5;
  ReduceRatio(num, den, &info_.fps_num, &info_.fps_den);
  const int first_code = project().field_codes.empty() ? 2 : project().field_codes[0];
  info_.progressive_sequence = seq.progressive_sequence != 0;
  info_.picture_frames = tuning_.picture_frames;
  if (op == FieldOperation::kForcedFilm || seq.progressive_sequence) {
    info_.field_order = FieldOrder::kProgressive;
  } else {
    const bool top = ((first_code >> 1) != 0) != (op == FieldOperation::kSwapFieldOrder);
    info_.field_order = top ? FieldOrder::kTopFirst : FieldOrder::kBottomFirst;
  }
  // The sample aspect of the coded picture, carried through clip and resize.
  OutputSampleAspect(seq.aspect_ratio_information, seq.seen_sequence_extension, seq.horizontal_size, seq.vertical_size,
                     g, &info_.sar_num, &info_.sar_den);
  info_.dar_num = info_.dar_den = 0;
  if (info_.sar_num > 0)
    ReduceRatio(int64_t{info_.sar_num} * g.output_width, int64_t{info_.sar_den} * g.output_height, &info_.dar_num,
                &info_.dar_den);
}

// Frame output's conversion of one picture, both fields at once (a picture
// shown once without a repeated field is one frame of its own two fields).
// The frame stays in the pipeline until the next picture is converted.
void FrameSource::ConvertPicture(uint8_t* const planes[3], const PictureRecord& record) {
  PictureRecord once = record;
  once.field_code = 2;
  pipeline_.Output(planes, once, format_, 0, 1, {});
}

// The last frame that takes a field of `picture`.
int64_t FrameSource::LastFrameUsing(int64_t picture) const {
  const std::vector<FramePair>& f = project().frames;
  auto it = std::partition_point(f.begin(), f.end(), [&](const FramePair& fp) {
    return std::min(fp.top == FramePair::kBlackField ? fp.bottom : fp.top, fp.bottom) <= picture;
  });
  return (it - f.begin()) - 1;
}

// A cache slot with its buffer for the next picture: in frame order one
// whose picture no later frame takes, so a linear pass keeps only the few
// pictures it still needs; else the least recently used.
FrameSource::Cached* FrameSource::FreeSlot() {
  Cached* slot = cache_[0].get();
  for (auto& c : cache_) {
    if (sequential_ && c->frame && c->picture >= 0 && LastFrameUsing(c->picture) <= last_served_) {
      slot = c.get();
      break;
    }
    if (c->used < slot->used) slot = c.get();
  }
  if (!slot->frame) slot->frame = AllocateAligned(frame_bytes_);
  return slot->frame ? slot : nullptr;
}

// Moves the picture held in the pipeline into the cache, unless a source
// read in frame order will not ask for it again.
void FrameSource::KeepPending() {
  if (pending_ < 0) return;
  const int64_t picture = pending_;
  pending_ = -1;
  if (sequential_ && LastFrameUsing(picture) <= last_served_) return;
  Cached* slot = FreeSlot();
  if (!slot) return;
  std::memcpy(slot->frame.get(), pipeline_.current_frame(), frame_bytes_);
  slot->picture = picture;
  slot->used = ++tick_;
}

// The 4:2:2 planes of `picture` into the cache.
void FrameSource::StorePlanar(uint8_t* const planes[3], const PictureRecord& record, int64_t picture) {
  if (sequential_ && LastFrameUsing(picture) <= last_served_) return;
  Cached* slot = FreeSlot();
  if (!slot) return;
  slot->picture = picture;
  slot->used = ++tick_;
  const int32_t w = geometry_.clipped_width, h = geometry_.clipped_height, cw = w / 2;
  uint8_t* y = slot->frame.get();
  uint8_t* cb = y + static_cast<size_t>(w) * h;
  pipeline_.PicturePlanes422To(planes, record, y, cb, cb + static_cast<size_t>(cw) * h);
}

// A frame's rows, each from the picture of its field, as FrameRows pairs
// the YUY2 rows; a missing field is black as there.
void FrameSource::WritePlanar(const FramePair& pair, uint8_t* const planes[], const ptrdiff_t strides[]) {
  const int32_t w = geometry_.clipped_width, h = geometry_.clipped_height, cw = w / 2;
  const uint8_t* field[2] = {pair.top == FramePair::kBlackField ? nullptr : Lookup(pair.top),
                             pair.bottom == FramePair::kBlackField ? nullptr : Lookup(pair.bottom)};
  const ServeFormat f = info_.format;
  if (f == ServeFormat::kYuv420p)
    return WritePlanar420(field, info_.field_order == FieldOrder::kProgressive, planes, strides);
  if (IsCompressor(f)) {
    // As Yuy2RowsToPlanes makes them of the frame's YUY2 rows: 4:2:0 from
    // the mean of neighbouring rows.
    const bool c420 = f == ServeFormat::kCompressor420 || f == ServeFormat::kCompressor420Full;
    if (c420)
      WritePlanar420(field, true, planes, strides);
    else
      WritePlanar422(field, planes, strides);
    if (f == ServeFormat::kCompressor422Full || f == ServeFormat::kCompressor420Full)
      for (int p = 0; p < 3; ++p)
        for (int32_t y = 0, n = p == 0 || !c420 ? h : (h + 1) / 2; y < n; ++y)
          VideoToFullRange(planes[p] + y * strides[p], p == 0 ? w : cw, p != 0);
    return;
  }
  WritePlanar422(field, planes, strides);
}

void FrameSource::WritePlanar422(const uint8_t* const field[2], uint8_t* const planes[], const ptrdiff_t strides[]) {
  const int32_t w = geometry_.clipped_width, h = geometry_.clipped_height, cw = w / 2;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* dy = planes[0] + r * strides[0];
    uint8_t* du = planes[1] + r * strides[1];
    uint8_t* dv = planes[2] + r * strides[2];
    const uint8_t* src = field[r & 1];
    if (!src) {
      std::memset(dy, 0, static_cast<size_t>(w));
      std::memset(du, 128, static_cast<size_t>(cw));
      std::memset(dv, 128, static_cast<size_t>(cw));
      continue;
    }
    const uint8_t* cb = src + static_cast<size_t>(w) * h;
    const uint8_t* cr = cb + static_cast<size_t>(cw) * h;
    std::memcpy(dy, src + static_cast<size_t>(r) * w, static_cast<size_t>(w));
    std::memcpy(du, cb + static_cast<size_t>(r) * cw, static_cast<size_t>(cw));
    std::memcpy(dv, cr + static_cast<size_t>(r) * cw, static_cast<size_t>(cw));
  }
}

// The 4:2:0 frame straight from the pictures' cached 4:2:2 planes: each
// chroma row the mean of two rows of the same field (of neighbouring rows in
// a progressive frame), as WriteOut makes it of the frame's YUY2 rows.
void FrameSource::WritePlanar420(const uint8_t* const field[2], bool progressive, uint8_t* const planes[],
                                 const ptrdiff_t strides[]) {
  const int32_t w = geometry_.clipped_width, h = geometry_.clipped_height, cw = w / 2;
  const size_t luma_bytes = static_cast<size_t>(w) * h, chroma_bytes = static_cast<size_t>(cw) * h;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* src = field[r & 1];
    uint8_t* dy = planes[0] + r * strides[0];
    if (src)
      std::memcpy(dy, src + static_cast<size_t>(r) * w, static_cast<size_t>(w));
    else
      std::memset(dy, 0, static_cast<size_t>(w));
  }
  // The chroma row `r` of plane 1 (Cb) or 2 (Cr); grey for a black field.
  chroma_rows_.assign(static_cast<size_t>(cw), 128);
  auto chroma = [&](int plane, int32_t r) -> const uint8_t* {
    const uint8_t* src = field[r & 1];
    if (!src) return chroma_rows_.data();
    return src + luma_bytes + (plane == 2 ? chroma_bytes : 0) + static_cast<size_t>(r) * cw;
  };
  const int32_t rows = (h + 1) / 2;
  for (int32_t j = 0; j < rows; ++j) {
    int32_t a, b;
    ChromaSourceRows(j, h, progressive, &a, &b);
    for (int plane = 1; plane <= 2; ++plane) {
      const uint8_t* ca = chroma(plane, a);
      const uint8_t* cb = chroma(plane, b);
      uint8_t* d = planes[plane] + j * strides[plane];
      for (int32_t x = 0; x < cw; ++x) d[x] = static_cast<uint8_t>((ca[x] + cb[x] + 1) >> 1);
    }
  }
}

void FrameSource::OnPicture(uint8_t* const planes[3], const PictureRecord& record) {
  const int64_t picture = next_picture_++;
  ++decoded_;
  if (!references_complete_) {
    if (record.type() == PictureCodingType::kB) return;
    references_complete_ = true;
  }
  if (picture >= 0 && picture < static_cast<int64_t>(facts_.size()))
    facts_[static_cast<size_t>(picture)] = {static_cast<int8_t>(record.picture_coding_type),
                                            record.progressive_frame != 0};
  if (picture < keep_first_ || picture > keep_last_) return;
  const FrameSizes& sizes = p_->video.sizes();
  if (sizes.coded_width != format_.coded_width || sizes.coded_height != format_.coded_height) return;
  if (planar_) return StorePlanar(planes, record, picture);
  KeepPending();
  ConvertPicture(planes, record);
  pending_ = picture;
}

const uint8_t* FrameSource::Lookup(int64_t picture) {
  if (picture == pending_) return pipeline_.current_frame();
  for (auto& c : cache_)
    if (c->picture == picture && c->frame) {
      c->used = ++tick_;
      return c->frame.get();
    }
  return nullptr;
}

// Decodes the picture whose headers were read and keeps what display order
// makes due; false at the end of the input.
bool FrameSource::DecodeOne() {
  Program& p = *p_;
  video::PictureResult r;
  if (p.video.DecodePicture(&r) != video::Status::kOk) return false;
  // The picture's own damage (cut short by the end of the input, say) is
  // told as a slice's is.
  if (const VideoError e = p.video.TakePendingError(); e != VideoError::kNone && tuning_.slice_observer)
    tuning_.slice_observer->SliceDamaged(e);
  if (r.due_ahead) OnPicture(r.ahead.planes, r.ahead.record);
  if (r.due) OnPicture(r.picture.planes, r.picture.record);
  return true;
}

// Reads and decodes the next picture; false when the run has ended, at the
// end of the range or of the input.
bool FrameSource::Advance() {
  RunEnd end = FindNextPicture(*p_);
  if (end == RunEnd::kNone) {
    // A B-picture before the first one kept is nobody's reference: its
    // slices are passed over. (Its number is at most one past the next
    // picture's, and a pair's fields are passed over or decoded together.)
    if (p_->video.picture().picture_coding_type == PictureCodingType::kB && next_picture_ + 2 < keep_first_)
      p_->video.SkipNextBSlices();
    if (DecodeOne()) return true;
    end = RunEnd::kEndOfInput;
  }
  End(end);
  return false;
}

// The run has ended. At the end of the input the decoder hands on what it
// holds back, as Save AVI's run does there; so it does at the end of a range
// that lists that picture too (a disc title's range ends with its last).
void FrameSource::End(RunEnd end) {
  live_ = false;
  at_input_end_ = end == RunEnd::kEndOfInput;
  if (!at_input_end_ && next_picture_ >= static_cast<int64_t>(project().field_codes.size())) return;
  video::Picture pic;
  while (p_->video.Flush(&pic) == video::Status::kOk) OnPicture(pic.planes, pic.record);
}

// Where a seek to each GOP starts: at its own line, unless that lies so
// close after the line before that a seek could land before the earlier
// I-picture's header (then where that one starts; the pictures between are
// passed by their headers). Found once.
void FrameSource::IndexSeekPositions() {
  const std::vector<ServeGop>& gops = project().gops;
  const InputFileList& fl = p_->files;
  std::vector<int32_t>& seek = building_->seek_gop;
  seek.resize(gops.size());
  for (size_t j = 0; j < gops.size(); ++j)
    seek[j] = j > 0 && AbsoluteOf(fl, gops[j].location) - AbsoluteOf(fl, gops[j - 1].location) < kSafeSeekGap
                  ? seek[j - 1]
                  : static_cast<int32_t>(j);
}

// Positions the decoder's run at the I-picture of GOP `gop`, its headers
// read: from a seek to the line of GOP `from` (seek_gop: where a seek lands
// after the I-picture before), passing the pictures of the GOPs between by
// their headers alone. kWalkMissed when the I-picture reached is not where
// the line of `gop` says.
int FrameSource::SeekGop(int from, int gop) {
  Program& p = *p_;
  const InputFileList& fl = p.files;
  const std::vector<ServeGop>& gops = project().gops;
  StreamLocation seek = project().range_start;
  if (from > 0) {
    // One block before the named one, so a header that begins at the end of
    // the block before is read whole.
    seek = gops[from].location;
    if (seek.block > 0) {
      --seek.block;
    } else if (seek.file > 0) {
      --seek.file;
      seek.block = std::max<int64_t>(0, (fl.SizeOf(seek.file) - 1) / kBlockSize);
    }
  }
  RunState& run = p.run;
  run.finish_code.store(0);
  run.stop_requested.store(0);
  // The run ends where Save AVI's ends: at the end of the range or of the
  // input.
  run.range.end_file = project().range_end.file;
  run.range.end_offset = RangeEndOffset(p.files, project().range_end);
  p.video.ResetRun();
  p.demux.vob_id = p.demux.cell_id = 0;
  live_ = false;
  at_input_end_ = false;
  SeekInput(p, seek.file, seek.block * kBlockSize);
  // The project's positions lie inside the inputs (ReadServeProject): an
  // input that ends before the GOP is not the one the project was made of.
  if (!PrimeBitReader(p)) return Ended(from);
  auto found_at = [&](int j) {
    const PictureRecord& rec = p.video.current_record();
    const int64_t found = AbsoluteOf(fl, {rec.file, rec.block()});
    const int64_t named = AbsoluteOf(fl, gops[j].location);
    return found >= named - kBlockSize && found <= named + kBlockSize;
  };
  do {
    if (FindNextPicture(p) != RunEnd::kNone) return Ended(from);
  } while (p.video.picture().picture_coding_type != PictureCodingType::kI);
  if (!found_at(from))
    return Fail(kServeInputChanged, "no I-picture where the project's GOP line " + std::to_string(from + 1) +
                                        " says: the input changed since the project was written");
  // Every I-picture that is a frame or a first field opens a GOP line; the
  // fields pair as the decoder pairs them.
  bool second = p.video.picture().picture_structure != PictureStructure::kFrame;
  PictureStructure first_structure = p.video.picture().picture_structure;
  bool first_b = false;
  for (int at = from; at < gop;) {
    if (FindNextPicture(p) != RunEnd::kNone) return kWalkMissed;
    const PictureInfo& pic = p.video.picture();
    const bool frame = pic.picture_structure == PictureStructure::kFrame;
    const bool b = pic.picture_coding_type == PictureCodingType::kB;
    if (second && (frame || pic.picture_structure == first_structure || b != first_b)) second = false;
    if (second) {
      second = false;
      continue;
    }
    if (pic.picture_coding_type == PictureCodingType::kI) ++at;
    if (!frame) second = true, first_structure = pic.picture_structure, first_b = b;
  }
  if (gop > from && !found_at(gop)) return kWalkMissed;
  return kServeOk;
}

// At the I-picture of GOP *gop, or when the walk there misses, at that of
// the GOP its seek starts at (then *gop).
int FrameSource::SeekForRun(int* gop) {
  const int safe = index_->seek_gop[static_cast<size_t>(*gop)];
  const int rc = SeekGop(safe, *gop);
  if (rc != kWalkMissed) return rc;
  *gop = safe;
  return SeekGop(safe, safe);
}

int FrameSource::Ended(int gop) {
  return Fail(kServeInputChanged, "the input ends inside GOP line " + std::to_string(gop + 1) +
                                      ": it changed since the project was written");
}

// After the I-picture a run starts at, the B-pictures before the next
// reference picture belong to the GOP before: passed over, as the run does.
// Whether the I-picture is a pair of fields (a field that the next field
// completes; else it came alone and stands as a frame I-picture does), and
// why the run ended there if it did.
FrameSource::RunStart FrameSource::PassLeadingBPictures(PictureStructure structure) {
  Program& p = *p_;
  RunStart s;
  bool passed_b = false;
  for (;;) {
    s.end = FindNextPicture(p);
    if (s.end != RunEnd::kNone || p.video.picture().picture_coding_type != PictureCodingType::kB) break;
    passed_b = true;
  }
  const PictureStructure next = p.video.picture().picture_structure;
  s.i_fields = structure != PictureStructure::kFrame && s.end == RunEnd::kNone && !passed_b &&
               next != PictureStructure::kFrame && next != structure;
  return s;
}

// Starts the run at the I-picture of GOP `gop`, from a seek to its own line
// or, when the lines lie too close for that, past the GOPs from where a seek
// is safe (or decoding from there when that walk misses).
int FrameSource::Restart(int gop) {
  int j = gop;
  if (int rc = SeekForRun(&j); rc != kServeOk) return rc;
  started_gop_ = j;
  Program& p = *p_;
  const std::vector<ServeGop>& gops = project().gops;
  // A frame I-picture is the first picture the run hands out. A pair of
  // I fields is listed when its second field is decoded, with the previous
  // GOP's last reference picture: the run hands out the picture after
  // that one first, and the B-pictures before the I-picture's own turn lack
  // their forward reference.
  const PictureStructure structure = p.video.picture().picture_structure;
  next_picture_ = gops[j].first_picture;
  if (!DecodeOne()) return Ended(j);
  // A run may end after the GOP's I-picture: what the decoder holds back
  // then is all that comes.
  const RunStart s = PassLeadingBPictures(structure);
  RunEnd end = s.end;
  i_fields_ = s.i_fields;
  next_picture_ = gops[j].first_picture + (s.i_fields && j > 0 ? 1 : 0);
  references_complete_ = !s.i_fields || j == 0;
  if (end == RunEnd::kNone && !DecodeOne()) end = RunEnd::kEndOfInput;
  if (end != RunEnd::kNone) {
    End(end);
    return kServeOk;
  }
  live_ = true;
  return kServeOk;
}

// The run from the I-picture of GOP `gop` (or of the GOP its seek starts at,
// SeekForRun) by the pictures' headers alone: `seen` is told the number
// and record of each picture decoding would hand out, as Restart, Advance
// and End number them (the entry of a run's first pair of I fields, frame
// -1, is the previous GOP's last reference then), and the walk goes on
// while `more` says so. *walk says why and where it ended.
int FrameSource::WalkHeaders(int gop, const std::function<void(int64_t, const PictureRecord&)>& seen,
                             const std::function<bool(int64_t next)>& more, HeaderWalk* walk) {
  int j = gop;
  if (int rc = SeekForRun(&j); rc != kServeOk) return rc;
  Program& p = *p_;
  p.video.SetHeadersOnly(true);
  struct Decoding {
    video::Decoder& v;
    ~Decoding() { v.SetHeadersOnly(false); }
  } decoding{p.video};
  int64_t& next = walk->next;
  next = project().gops[static_cast<size_t>(j)].first_picture;
  auto due = [&](const video::Picture& pic) {
    if (pic.frame >= 0 && seen) seen(next, pic.record);
    if (pic.frame >= 0 || j > 0) ++next;
  };
  auto decode = [&] {
    video::PictureResult r;
    if (p.video.DecodePicture(&r) != video::Status::kOk) return false;
    if (r.due_ahead) due(r.ahead);
    if (r.due) due(r.picture);
    return true;
  };
  const PictureStructure structure = p.video.picture().picture_structure;
  if (!decode()) return Ended(j);
  RunEnd end = PassLeadingBPictures(structure).end;
  if (end == RunEnd::kNone && !decode()) end = RunEnd::kEndOfInput;
  while (end == RunEnd::kNone && more(next)) {
    end = FindNextPicture(p);
    if (end == RunEnd::kNone && !decode()) end = RunEnd::kEndOfInput;
  }
  walk->end = end;
  const int64_t listed = static_cast<int64_t>(project().field_codes.size());
  if (end != RunEnd::kNone && (end == RunEnd::kEndOfInput || next < listed)) {
    // What the decoder holds back, then the last reference of field
    // pictures that the entries lack (its record is not known here).
    const bool unlisted = p.video.HoldsUnlistedReference();
    video::Picture held;
    while (p.video.Flush(&held) == video::Status::kOk) due(held);
    if (unlisted) ++next;
  }
  return kServeOk;
}

// How many pictures Save AVI gets against the list, from the headers of the
// last GOP's pictures to where its run ends: the end of the input hands on
// one the list lacks (the last reference of field pictures, whose entry the
// list gave to the range's first pair of I fields).
int FrameSource::CountUsablePictures(int64_t* usable, int64_t* appended) {
  const int64_t listed = static_cast<int64_t>(project().field_codes.size());
  // An interrupted run listed the pictures it got to: the input past them
  // is none of the project, however far it goes on.
  const bool interrupted = project().interrupted;
  HeaderWalk walk;
  if (int rc = WalkHeaders(
          static_cast<int>(project().gops.size()) - 1, nullptr,
          [&](int64_t next) { return !(interrupted && next >= listed); }, &walk);
      rc != kServeOk)
    return rc;
  const bool at_input_end = walk.end == RunEnd::kEndOfInput;
  *appended = at_input_end && !interrupted ? std::max<int64_t>(0, walk.next - listed) : 0;
  *usable = std::min(walk.next, listed) + *appended;
  return kServeOk;
}

void FrameSource::DropFirstPicture() {
  ServeProject& pr = building_->project;
  if (pr.field_codes.empty()) return;
  pr.field_codes.erase(pr.field_codes.begin());
  pr.gops[0].pictures -= 1;
  for (size_t g = 1; g < pr.gops.size(); ++g) pr.gops[g].first_picture -= 1;
  PairFrames();
}

// Field pictures have field code 0 (top_field_first and repeat_first_field
// are 0 in them), so the last listed code stands for those appended.
void FrameSource::AppendPictures(int64_t n) {
  ServeProject& pr = building_->project;
  if (n <= 0 || pr.field_codes.empty()) return;
  pr.field_codes.insert(pr.field_codes.end(), static_cast<size_t>(n), pr.field_codes.back());
  pr.gops.back().pictures += static_cast<int32_t>(n);
  pr.frames = ServedFrames(pr);
}

void FrameSource::DropPicturesFrom(int64_t usable) {
  ServeProject& pr = building_->project;
  if (usable >= static_cast<int64_t>(pr.field_codes.size())) return;
  pr.field_codes.resize(static_cast<size_t>(usable));
  while (!pr.gops.empty() && pr.gops.back().first_picture >= usable) pr.gops.pop_back();
  if (!pr.gops.empty()) pr.gops.back().pictures = static_cast<int32_t>(usable - pr.gops.back().first_picture);
  PairFrames();
}

// Save AVI's frames of the listed pictures.
void FrameSource::PairFrames() {
  ServeProject& pr = building_->project;
  pr.frames = ServedFrames(pr);
}

int FrameSource::Ensure(int64_t first, int64_t last) {
  auto missing_from = [&](int64_t from) {
    for (int64_t i = std::max<int64_t>(from, 0); i <= last; ++i)
      if (!Lookup(i)) return i;
    return int64_t{-1};
  };
  const int64_t missing = missing_from(first);
  if (missing < 0) return kServeOk;
  int gop = project().GopOfPicture(missing);
  // Continuing the running decoder costs no more than starting at the GOP.
  bool go_on = live_ && next_picture_ <= missing && next_picture_ >= project().gops[gop].first_picture;
  // A GOP asked for again (a step back inside it) is kept whole when it
  // fits, so stepping on back decodes nothing. The first time only what is
  // asked for is kept, and the B-pictures before it are not decoded.
  const int64_t gop_first = project().gops[gop].first_picture;
  const bool again = gop == asked_gop_;
  asked_gop_ = gop;
  keep_first_ =
      again && last - gop_first + 1 <= static_cast<int64_t>(cache_.size()) ? std::min(missing, gop_first) : missing;
  keep_last_ = static_cast<int64_t>(project().field_codes.size()) - 1;
  for (;;) {
    if (!go_on) {
      if (int rc = Restart(gop); rc != kServeOk) return rc;
    }
    while (live_ && next_picture_ <= last) Advance();
    const int64_t still = missing_from(first);
    if (still < 0) return kServeOk;
    // A picture that the run from its own GOP does not give (the first ones
    // of a GOP of field pictures) comes from the GOP before.
    if (started_gop_ == 0 && !go_on)
      return Fail(kServeDecode, "picture " + std::to_string(still) + " of the project could not be decoded");
    // Back past where the last attempt started decoding.
    const int started = started_gop_;
    const int next = project().GopOfPicture(still) - (go_on ? 0 : 1);
    gop = std::max(0, go_on ? next : std::min(next, started - 1));
    go_on = false;
  }
}

// The stored rows of the frame of `pair` (YUY2 top-down, RGB bottom-up):
// straight from the two pictures' frames, or assembled and resized.
void FrameSource::FrameRows(const FramePair& pair) {
  const PictureGeometry& g = geometry_;
  const int32_t hc = g.clipped_height;
  const size_t row = static_cast<size_t>(g.clipped_width) * (rgb_ ? 3 : 2);
  const uint8_t* top = pair.top == FramePair::kBlackField ? nullptr : Lookup(pair.top);
  const uint8_t* bottom = pair.bottom == FramePair::kBlackField ? nullptr : Lookup(pair.bottom);
  auto source_row = [&](int32_t s) -> const uint8_t* {
    // RGB rows are stored bottom-up: stored row s is clipped row hc - 1 - s.
    const int32_t r = rgb_ ? hc - 1 - s : s;
    const uint8_t* src = (r & 1) == 0 ? top : bottom;
    return src ? src + s * row : black_row_.get();
  };
  rows_.resize(static_cast<size_t>(std::max(hc, g.output_height)));
  if (!resizer_.has_horizontal() && !resizer_.has_vertical()) {
    for (int32_t s = 0; s < hc; ++s) rows_[s] = source_row(s);
    return;
  }
  for (int32_t s = 0; s < hc; ++s) std::memcpy(frame_.get() + s * row, source_row(s), row);
  const uint8_t* out = resizer_.Resize(frame_.get(), resized_.get());
  const size_t out_row = static_cast<size_t>(g.output_width) * (rgb_ ? 3 : 2);
  for (int32_t s = 0; s < g.output_height; ++s) rows_[s] = out + s * out_row;
}

void FrameSource::WriteOut(uint8_t* const planes[], const ptrdiff_t strides[]) {
  const int32_t wo = info_.width, ho = info_.height;
  if (info_.format == ServeFormat::kYuy2Packed || info_.format == ServeFormat::kBgr24BottomUp) {
    const size_t row = static_cast<size_t>(wo) * (rgb_ ? 3 : 2);
    for (int32_t y = 0; y < ho; ++y) std::memcpy(planes[0] + y * strides[0], rows_[y], row);
    return;
  }
  if (info_.format == ServeFormat::kRgb24) {
    for (int32_t y = 0; y < ho; ++y) BgrToRgbRow(rows_[ho - 1 - y], wo, planes[0] + y * strides[0]);
    return;
  }
  const ServeFormat f = info_.format;
  if (IsCompressor(f)) {
    chroma_rows_.resize(static_cast<size_t>(wo) * 2);
    const bool c420 = f == ServeFormat::kCompressor420 || f == ServeFormat::kCompressor420Full;
    const bool full = f == ServeFormat::kCompressor422Full || f == ServeFormat::kCompressor420Full;
    Yuy2RowsToPlanes(rows_.data(), wo, ho, c420, full, planes, strides, chroma_rows_.data());
    return;
  }
  if (info_.format == ServeFormat::kYuv422p) {
    for (int32_t y = 0; y < ho; ++y)
      UnpackYuy2Row(rows_[y], wo, planes[0] + y * strides[0], planes[1] + y * strides[1], planes[2] + y * strides[2]);
    return;
  }
  // 4:2:0: the luma as it is, each chroma row the average of two 4:2:2 rows
  // of the same field (of neighbouring rows for progressive frames).
  const int32_t cw = (wo + 1) / 2;
  chroma_rows_.resize(static_cast<size_t>(cw) * 4);
  uint8_t* ua = chroma_rows_.data();
  uint8_t* va = ua + cw;
  uint8_t* ub = va + cw;
  uint8_t* vb = ub + cw;
  const bool progressive = info_.field_order == FieldOrder::kProgressive;
  const int32_t rows = (ho + 1) / 2;
  for (int32_t j = 0; j < rows; ++j) {
    int32_t a, b;
    ChromaSourceRows(j, ho, progressive, &a, &b);
    UnpackYuy2Row(rows_[a], wo, luma_row_.data(), ua, va);
    UnpackYuy2Row(rows_[b], wo, luma_row_.data(), ub, vb);
    uint8_t* du = planes[1] + j * strides[1];
    uint8_t* dv = planes[2] + j * strides[2];
    for (int32_t x = 0; x < cw; ++x) {
      du[x] = static_cast<uint8_t>((ua[x] + ub[x] + 1) >> 1);
      dv[x] = static_cast<uint8_t>((va[x] + vb[x] + 1) >> 1);
    }
  }
  for (int32_t y = 0; y < ho; ++y) {
    const uint8_t* src = rows_[y];
    uint8_t* dy = planes[0] + y * strides[0];
    for (int32_t x = 0; x < wo; ++x) dy[x] = src[2 * x];
  }
}

const uint8_t* FrameSource::FrameInPlace(int64_t n) {
  if (!p_ || !planar_ || info_.format != ServeFormat::kYuv422p || n < 0 || n >= info_.frame_count) return nullptr;
  const FramePair& pair = project().frames[static_cast<size_t>(n)];
  if (pair.top != pair.bottom || pair.top == FramePair::kBlackField) return nullptr;
  if (Ensure(pair.top, pair.top) != kServeOk) return nullptr;
  const uint8_t* at = Lookup(pair.top);
  if (at) last_served_ = n, error_.clear();
  return at;
}

// The facts of pictures lo..hi from the headers of the run that gives them:
// from their GOP's, and from the GOP before for the first ones of field
// pictures that run does not give.
int FrameSource::LearnFacts(int64_t lo, int64_t hi) {
  auto learn = [&](int64_t picture, const PictureRecord& record) {
    if (picture >= 0 && picture < static_cast<int64_t>(facts_.size()) && facts_[static_cast<size_t>(picture)].type == 0)
      facts_[static_cast<size_t>(picture)] = {static_cast<int8_t>(record.picture_coding_type),
                                              record.progressive_frame != 0};
  };
  live_ = false;
  HeaderWalk walk;
  int gop = project().GopOfPicture(lo);
  if (int rc = WalkHeaders(
          gop, learn, [&](int64_t next) { return next <= hi; }, &walk);
      rc != kServeOk)
    return rc;
  if (facts_[static_cast<size_t>(lo)].type == 0 && gop > 0)
    return WalkHeaders(
        gop - 1, learn, [&](int64_t next) { return next <= hi; }, &walk);
  return kServeOk;
}

int FrameSource::FramePictureFacts(int64_t n, PictureFacts* top, PictureFacts* bottom) {
  if (!p_) return Fail(kServeArgument, "the source is not open");
  if (n < 0 || n >= info_.frame_count)
    return Fail(kServeRange, "frame " + std::to_string(n) + " is outside 0.." + std::to_string(info_.frame_count - 1));
  const FramePair& pair = project().frames[static_cast<size_t>(n)];
  auto known = [&](int64_t pic) { return pic == FramePair::kBlackField || facts_[static_cast<size_t>(pic)].type != 0; };
  if (!known(pair.top) || !known(pair.bottom)) {
    const int64_t lo = pair.top == FramePair::kBlackField      ? pair.bottom
                       : pair.bottom == FramePair::kBlackField ? pair.top
                                                               : std::min(pair.top, pair.bottom);
    const int64_t hi = std::max(pair.top, pair.bottom);
    // The pictures' headers tell; decoding only where they do not (the last
    // reference of field pictures at the end of the input). (A picture in
    // the cache was decoded by this source: its facts are known.)
    if (int rc = LearnFacts(lo, hi); rc != kServeOk) return rc;
    if (!known(pair.top) || !known(pair.bottom))
      if (int rc = Ensure(lo, hi); rc != kServeOk) return rc;
  }
  *top = pair.top == FramePair::kBlackField ? PictureFacts{} : facts_[static_cast<size_t>(pair.top)];
  *bottom = pair.bottom == FramePair::kBlackField ? PictureFacts{} : facts_[static_cast<size_t>(pair.bottom)];
  error_.clear();
  return kServeOk;
}

int FrameSource::GetFrame(int64_t n, uint8_t* const planes[], const ptrdiff_t strides[]) {
  if (!p_) return Fail(kServeArgument, "the source is not open");
  if (n < 0 || n >= info_.frame_count)
    return Fail(kServeRange, "frame " + std::to_string(n) + " is outside 0.." + std::to_string(info_.frame_count - 1));
  if (!planes || !strides) return Fail(kServeArgument, "no planes given");
  const PlaneLayout layout = LayoutOf(info_);
  for (int i = 0; i < layout.count; ++i)
    if (!planes[i] || strides[i] < layout.width[i]) return Fail(kServeArgument, "a plane is missing or too narrow");
  const FramePair& pair = project().frames[static_cast<size_t>(n)];
  int64_t lo = INT64_MAX, hi = -1;
  for (int64_t pic : {pair.top, pair.bottom})
    if (pic != FramePair::kBlackField) lo = std::min(lo, pic), hi = std::max(hi, pic);
  if (hi >= 0)
    if (int rc = Ensure(lo, hi); rc != kServeOk) return rc;
  if (planar_) {
    WritePlanar(pair, planes, strides);
  } else {
    FrameRows(pair);
    WriteOut(planes, strides);
  }
  last_served_ = n;
  error_.clear();
  return kServeOk;
}

}  // namespace kestrel
