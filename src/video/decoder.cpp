#include "video/decoder.h"

#include <utility>

#include "video/slice_threads.h"

namespace kestrel::video {

namespace {
// Larger than any MPEG-2 level; a header beyond it is damage.
constexpr int kMaxPictureSize = 4096;
}  // namespace

Decoder::Decoder() { d_.bits.close_at_end = true; }
Decoder::~Decoder() = default;

void Decoder::SetIdctAlgorithm(int32_t algorithm) {
  d_.own_idct_algorithm = algorithm;
  d_.idct_algorithm = &d_.own_idct_algorithm;
}

void Decoder::FollowIdctAlgorithm(const int32_t* live) { d_.idct_algorithm = live ? live : &d_.own_idct_algorithm; }

Status Decoder::Open(const std::function<void(uint32_t)>& other) {
  BitReader& br = d_.bits;
  try {
    for (;;) {
      br.SkipToStartCode();
      const uint32_t code = br.GetBits(32);
      if (code == kSequenceHeaderCode) {
        ReadSequenceHeader(br, d_.h);
        // A header without a picture size, or one far beyond any MPEG-2
        // level, is not one the frame store can be built for: look on.
        const SequenceInfo& s = d_.h.seq;
        if (s.horizontal_size < 1 || s.vertical_size < 1 || s.horizontal_size > kMaxPictureSize ||
            s.vertical_size > kMaxPictureSize)
          continue;
        return SetupFrameStore(d_) ? Status::kOk : Status::kError;
      }
      if (other) other(code);
    }
  } catch (const ByteSourceEnded&) {
    return Status::kNeedData;
  }
}

Status Decoder::Open(const SequenceInfo& sequence) {
  d_.h.seq = sequence;
  return SetupFrameStore(d_) ? Status::kOk : Status::kError;
}

void Decoder::Close() { ReleaseFrameStore(d_); }

void Decoder::ResetRun() {
  d_.second_field = 0;
  d_.frame_counter = 0;
  d_.pending_error = VideoError::kNone;
  ForgetLastSlicePicture(d_);
  ResetReferences(d_);
  walk_ = Walk::kFirstI;
  skip_b_slices_ = false;
  held_count_ = -1;
  held_given_ = 0;
  has_next_ = false;
}

void Decoder::Connect() {
  d_.stream = dynamic_cast<AssembledStream*>(source_);
  if (d_.stream == nullptr && source_ != nullptr && d_.threading) {
    assembler_ = std::make_unique<SpanAssembler>(source_);
    d_.stream = assembler_.get();
  } else {
    assembler_.reset();
  }
  d_.bits.source = d_.stream != nullptr ? d_.stream : source_;
}

Status Decoder::Restart() {
  ResetRun();
  if (assembler_) assembler_->Reset();
  try {
    d_.bits.Prime();
  } catch (const ByteSourceEnded&) {
    return Status::kNeedData;
  }
  return Status::kOk;
}

Status Decoder::ReadPictureStart(PictureStart* start) {
  try {
    ::kestrel::ReadPictureStart(d_.bits, d_.h);
  } catch (const ByteSourceEnded&) {
    return Status::kNeedData;
  }
  start->type = d_.h.pic.picture_coding_type;
  start->temporal_reference = d_.h.pic.temporal_reference;
  return Status::kOk;
}

void Decoder::SetPicturePosition(int32_t file, int64_t block) {
  d_.h.current_record.file = file;
  d_.h.current_record.set_block(block);
}

Status Decoder::ReadPictureHeaderRest() {
  try {
    ::kestrel::ReadPictureHeaderRest(d_.bits, d_.h);
  } catch (const ByteSourceEnded&) {
    return Status::kNeedData;
  }
  return Status::kOk;
}

Status Decoder::DecodePicture(PictureResult* result) {
  *result = PictureResult{};
  DecoderState& d = d_;
  FrameStore& fs = d.frames;
  const PictureInfo& pic = d.h.pic;
  const bool frame_picture = pic.picture_structure == PictureStructure::kFrame;
  const bool b_picture = pic.picture_coding_type == PictureCodingType::kB;
  const bool skip_slices = std::exchange(skip_b_slices_, false) && b_picture;

  // A field pairs with the first field before it only when it is of the
  // other parity and, like it, a B-picture or not; else that one came alone
  // (damage) and its frame ends with the field it has, doubled.
  // A lone reference field is a frame as a pair would be: what its second
  // field would have made due comes ahead of this picture's own.
  if (d.second_field &&
      (frame_picture || pic.picture_structure == d.first_field_structure || b_picture != d.first_field_b)) {
    const bool decoding = !headers_only_ && !skip_video_ && is_open();
    if (!d.first_field_b) {
      if (decoding) CompleteLoneField(d);
      if (d.frame_counter != 0 && (decoding || headers_only_)) {
        Picture& out = result->ahead;
        result->due_ahead = true;
        for (int k = 0; k < 3; ++k) out.planes[k] = decoding ? fs.forward[k] : nullptr;
        out.record = d.prev_ref_record;
        out.frame = d.frame_counter - 1;
        out.field_pictures = d.prev_ref_fields;
        out.gop_listed = d.prev_ref_listed;
      }
      ++d.frame_counter;
    }
    d.second_field = 0;
  }
  // A pair of fields is one reference: its first field's record stands for
  // it (the I field of an I/P pair).
  if (!b_picture && !d.second_field) {
    d.prev_ref_record = d.last_ref_record;
    d.last_ref_record = d.h.current_record;
    d.prev_ref_fields = d.last_ref_fields;
    d.last_ref_fields = !frame_picture;
    d.prev_ref_listed = d.last_ref_listed;
    d.last_ref_listed = false;
  }

  if (headers_only_) {
    // The entries come as the pictures do when decoding (display order). A
    // pair of I fields opens its GOP line at its own second field, ahead of
    // the picture due there; the first of a run also lists itself there.
    const bool complete = frame_picture || d.second_field;
    const bool i_pair = complete && !b_picture && !frame_picture && d.last_ref_record.type() == PictureCodingType::kI;
    if (i_pair) {
      result->opens_gop = true;
      result->gop = d.last_ref_record;
      d.last_ref_listed = true;
    }
    if (complete && (d.frame_counter != 0 || i_pair)) {
      Picture& out = result->picture;
      result->due = true;
      out.frame = d.frame_counter - 1;
      if (b_picture) {
        out.record = d.h.current_record;
        out.field_pictures = !frame_picture;
      } else if (d.frame_counter != 0) {
        out.record = d.prev_ref_record;
        out.field_pictures = d.prev_ref_fields;
        out.gop_listed = d.prev_ref_listed;
      } else {
        out.record = d.last_ref_record;
        out.field_pictures = true;
        out.gop_listed = true;
      }
    }
  } else if (!skip_video_ && is_open()) {
    for (int plane = 0; plane < 3; ++plane) {
      if (b_picture) {
        fs.current[plane] = fs.auxiliary[plane];
      } else {
        if (!d.second_field) std::swap(fs.forward[plane], fs.backward[plane]);
        fs.current[plane] = fs.backward[plane];
      }
    }
    if (pic.picture_structure == PictureStructure::kBottomField) {
      fs.current[0] += d.sizes.coded_width;
      fs.current[1] += d.sizes.chroma_width;
      fs.current[2] += d.sizes.chroma_width;
    }
    try {
      // The whole picture into memory first: its slices are read from there.
      if (d.stream != nullptr && !skip_slices) d.stream->ReadAhead(d.bits);
      const VideoError e = skip_slices ? VideoError::kNone : DecodeSlices(d);
      if (e != VideoError::kNone) {
        d.pending_error = e;
        ++d.error_counts[static_cast<int>(e)];
      }
    } catch (const ByteSourceEnded&) {
      return Status::kNeedData;
    }

    const int n = d.frame_counter;
    const bool complete = frame_picture || d.second_field;
    if (n != 0 && complete) {
      // A B-picture is shown when decoded, a reference picture when the next
      // one has been.
      result->due = true;
      Picture& out = result->picture;
      for (int k = 0; k < 3; ++k) out.planes[k] = b_picture ? fs.auxiliary[k] : fs.forward[k];
      out.record = b_picture ? d.h.current_record : d.prev_ref_record;
      out.frame = n - 1;
      out.field_pictures = b_picture ? !frame_picture : d.prev_ref_fields;
    } else if (n == 0 && complete) {
      result->first_complete = true;
    }
  }

  if (!frame_picture) {
    d.second_field ^= 1;
    d.first_field_structure = pic.picture_structure;
    d.first_field_b = b_picture;
  }
  if (!d.second_field) ++d.frame_counter;
  return Status::kOk;
}

void Decoder::SetSliceThreads(int threads, bool when_faster) {
  d_.threading = threads > 1 ? decltype(d_.threading){CreateSliceThreading(threads, when_faster), DestroySliceThreading}
                             : decltype(d_.threading){nullptr, nullptr};
  Connect();
}

VideoError Decoder::TakePendingError() { return std::exchange(d_.pending_error, VideoError::kNone); }

Picture Decoder::LastReference() const {
  Picture p;
  for (int k = 0; k < 3; ++k) p.planes[k] = d_.frames.backward[k];
  p.record = d_.last_ref_record;
  p.frame = d_.frame_counter > 0 ? d_.frame_counter - 1 : 0;
  p.field_pictures = d_.last_ref_fields;
  return p;
}

void Decoder::PrepareFlush() {
  held_count_ = 0;
  held_given_ = 0;
  const DecoderState& d = d_;
  const FrameStore& fs = d.frames;
  auto hold = [&](uint8_t* const* planes, const PictureRecord& record, bool fields) {
    Picture& p = held_[held_count_];
    for (int k = 0; k < 3; ++k) p.planes[k] = planes ? planes[k] : nullptr;
    p.record = record;
    p.field_pictures = fields;
    p.frame = d.frame_counter - 1 + held_count_;
    ++held_count_;
  };
  const int n = d.frame_counter;
  const bool b_picture = d.h.pic.picture_coding_type == PictureCodingType::kB;
  if (headers_only_) {
    // The entry of the last reference picture waits for the next one, unless
    // it came as a pair of fields (due at its own second field). After a
    // lone first field of a reference the one before it waits the same way.
    if (n == 0) return;
    if (d.second_field && !b_picture) {
      if (!d.prev_ref_fields) hold(nullptr, d.prev_ref_record, false);
    } else if (!d.last_ref_fields) {
      hold(nullptr, d.last_ref_record, false);
    }
    return;
  }
  if (!fs.backward[0] || skip_video_) return;
  const bool b_fields = d.h.pic.picture_structure != PictureStructure::kFrame;
  const int64_t last = LastSlicePicture(d);
  if (last >= 0 && last == PictureKey(d.frame_counter, d.second_field)) {
    // The end came after the slices of a picture: what its decoding had left
    // to hand out, then the held-back reference.
    const bool complete = d.h.pic.picture_structure == PictureStructure::kFrame || d.second_field;
    if (complete) {
      if (b_picture) {
        hold(fs.auxiliary, d.h.current_record, b_fields);
      } else if (n != 0) {
        hold(fs.forward, d.prev_ref_record, d.prev_ref_fields);
      }
      hold(fs.backward, d.last_ref_record, d.last_ref_fields);
    } else if (n != 0) {
      // Only the first field of a frame came: its frame is left out.
      if (b_picture)
        hold(fs.backward, d.last_ref_record, d.last_ref_fields);
      else
        hold(fs.forward, d.prev_ref_record, d.prev_ref_fields);
    }
    return;
  }
  if (n == 0) return;
  if (d.second_field && !b_picture)
    hold(fs.forward, d.prev_ref_record, d.prev_ref_fields);  // a lone first field of a reference came last
  else
    hold(fs.backward, d.last_ref_record, d.last_ref_fields);
}

bool Decoder::HoldsUnlistedReference() const {
  const DecoderState& d = d_;
  if (!headers_only_ || d.frame_counter == 0) return false;
  const bool b_picture = d.h.pic.picture_coding_type == PictureCodingType::kB;
  return d.second_field && !b_picture ? d.prev_ref_fields : d.last_ref_fields;
}

Status Decoder::Flush(Picture* picture) {
  if (held_count_ < 0) PrepareFlush();
  if (held_given_ >= held_count_) return Status::kEnd;
  *picture = held_[held_given_++];
  return Status::kOk;
}

Status Decoder::Next(Picture* picture) {
  if (!is_open()) return Status::kError;
  Status s;
  while (!Step(picture, &s)) {
  }
  return s;
}

bool Decoder::Step(Picture* picture, Status* status) {
  Status& s = *status;
  if (std::exchange(has_next_, false)) {
    *picture = next_;
    s = Status::kOk;
    return true;
  }
  if (held_count_ >= 0) {
    s = Flush(picture);
    return true;
  }
  PictureStart start;
  s = ReadPictureStart(&start);
  if (s == Status::kOk) s = ReadPictureHeaderRest();
  if (s == Status::kNeedData) {
    s = Flush(picture);
    return true;
  }
  // A run starts at an I-picture; the B-pictures right after it refer to
  // a picture before it and are passed over.
  if (walk_ == Walk::kFirstI) {
    if (start.type != PictureCodingType::kI) return false;
    walk_ = Walk::kAfterFirstI;
  } else if (walk_ == Walk::kAfterFirstI) {
    if (start.type == PictureCodingType::kB) return false;
    walk_ = Walk::kRunning;
  }
  PictureResult r;
  s = DecodePicture(&r);
  if (s == Status::kNeedData) {
    s = Flush(picture);
    return true;
  }
  TakePendingError();
  if (r.due_ahead) {
    *picture = r.ahead;
    if (r.due) next_ = r.picture, has_next_ = true;
    s = Status::kOk;
    return true;
  }
  if (r.due) {
    *picture = r.picture;
    s = Status::kOk;
    return true;
  }
  return false;
}

Status Decoder::Send(const uint8_t* data, size_t size) {
  if (!fed_) {
    fed_ = std::make_unique<FedStream>();
    fed_open_ = false;
    SetSource(fed_.get());
  }
  if (fed_->ended()) return Status::kError;
  if (data == nullptr)
    fed_->End();
  else
    fed_->Feed(d_.bits, data, size);
  return Status::kOk;
}

Status Decoder::Receive(Picture* picture) {
  if (!fed_) return Status::kNeedData;
  // Nothing is read before a whole picture lies ahead (or the end came):
  // a step that met the end of the bytes sent so far would end the stream.
  if (!fed_open_) {
    if (!fed_->ended() && !fed_->HoldsPicture(d_.bits)) return Status::kNeedData;
    if (Restart() != Status::kOk) return fed_->ended() ? Status::kEnd : Status::kNeedData;
    const Status opened = is_open() ? Status::kOk : Open();
    if (fed_->ran_dry() && !fed_->ended()) return Status::kError;
    if (opened == Status::kNeedData) return Status::kEnd;
    if (opened != Status::kOk) return opened;
    fed_open_ = true;
  }
  for (;;) {
    if (!has_next_ && held_count_ < 0 && !fed_->ended() && !fed_->HoldsPicture(d_.bits)) return Status::kNeedData;
    Status s;
    const bool done = Step(picture, &s);
    // Damaged headers that read on past every byte sent: the stream cannot
    // go on as it would have.
    if (fed_->ran_dry() && !fed_->ended()) return Status::kError;
    if (done) return s;
  }
}

}  // namespace kestrel::video
