#pragma once

// The MPEG-2 video decoder as one object: it owns its reader, the headers it
// has read, the frame store and the macroblock layer, reads the elementary
// stream from a ByteSource and hands out pictures in display order with their
// records. It knows nothing of the run that drives it: the caller decides
// what a picture means (index it, show it, save it) and when to stop.
//
// Two ways to drive it:
// - Next(): pictures in display order from the stream position, the end of
//   the source handing out what is held back; for libraries and tests.
// - The picture steps a run uses, so it can act between them exactly where
//   it must: ReadPictureStart (up to picture_coding_type: an I-picture's
//   input position is taken here, before another byte is read),
//   ReadPictureHeaderRest, DecodePicture.
//
// Decoders share nothing mutable: several may run at once on different
// threads (the code tables and kernel tables are built once, then read).

#include <cstdint>
#include <functional>
#include <memory>

#include "input/assembled_stream.h"
#include "input/bit_reader.h"
#include "input/byte_source.h"
#include "video/headers.h"
#include "video/picture.h"

namespace kestrel::video {

enum class Status {
  kOk,
  kNeedData,  // the source has no more bytes; the step stopped where they ended
  kEnd,       // nothing more to hand out (Next and Flush)
  kError,     // no usable sequence header, or no memory for the store
};

// The pictures of a run by display order. The record carries the picture
// type, the position of the I-picture it follows, progressive_frame and the
// field code (top_field_first * 2 + repeat_first_field).
struct Picture {
  uint8_t* planes[3] = {};  // Y, Cb, Cr at the coded size; null when indexing
  PictureRecord record;
  int32_t frame = 0;            // display number within the run
  bool field_pictures = false;  // coded as two field pictures, not as a frame
  bool gop_listed = false;      // indexing: an I-picture whose GOP line is written already
  int top_field_first() const { return record.field_code >> 1; }
  int repeat_first_field() const { return record.field_code & 1; }
};

struct PictureStart {
  PictureCodingType type = PictureCodingType::kNone;
  int32_t temporal_reference = 0;
};

// What DecodePicture made due.
struct PictureResult {
  // Display order puts `picture` next (when indexing: the entry of the
  // picture that is due, without planes).
  bool due = false;
  Picture picture;
  // Due before `picture`: what a reference field that came without its
  // second field made due when this picture ended its frame (damage).
  bool due_ahead = false;
  Picture ahead;
  // Indexing: a GOP line opens before the entry (at the second field of a
  // pair of I fields, whose record `gop` is).
  bool opens_gop = false;
  PictureRecord gop;
  // The first complete picture of the run (frame counter 0) is decoded; it
  // stays held back as LastReference() until the next reference picture.
  bool first_complete = false;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The stream's bytes. A source that does not hold them in memory is read
  // through an assembler of the decoder's own when slices go to threads.
  void SetSource(ByteSource* source) {
    source_ = source;
    Connect();
  }
  BitReader& bits() { return d_.bits; }

  // Options.
  // Indexing: no slices, the entries due are handed out without planes.
  void SetHeadersOnly(bool on) { headers_only_ = on; }
  // No pictures at all (a pass that only wants the audio on the way).
  void SetSkipVideo(bool on) { skip_video_ = on; }
  bool skip_video() const { return skip_video_; }
  // The next B-picture's slices are passed over: it is handed out as due,
  // its planes undefined (a seek that wants no picture before its target).
  void SkipNextBSlices() { skip_b_slices_ = true; }
  // The inverse DCT by its iDCT_Algorithm code; `live` is read for every
  // coded macroblock, so another thread may change it while pictures decode.
  void SetIdctAlgorithm(int32_t algorithm);
  void FollowIdctAlgorithm(const int32_t* live);
  // Whether the end of the source closes the stream as a sequence end code
  // would, so that the last picture is completed with what came of it (on
  // at first). Off, the end stops the step where the bytes ended.
  void SetCloseAtEnd(bool on) { d_.bits.close_at_end = on; }
  // Decodes each picture's slices on `threads` threads (1: one by one, on
  // the caller's); the pictures, damage reports and reader are as with one
  // (slice_threads.h). Set before a run: a source that does not hold the
  // stream in memory is then read through an assembler from its next span.
  // With `when_faster` the pictures are shared among only as many threads
  // as make them faster at the time (slice_threads.h).
  void SetSliceThreads(int threads, bool when_faster = false);
  // Told of every slice abandoned for damage, when it happens.
  void SetSliceObserver(SliceObserver* observer) { d_.observer = observer; }

  // Reads up to the first sequence header whose size can be decoded and
  // builds the store for it. `other` (may be empty) sees every other start
  // code met on the way.
  Status Open(const std::function<void(uint32_t)>& other = {});
  // Builds the store for a known sequence.
  Status Open(const SequenceInfo& sequence);
  bool is_open() const { return d_.frames.backward[0] != nullptr; }
  void Close();

  // A new run: frame counter, field pairing and held-back pictures start
  // afresh (the store keeps its pictures).
  void ResetRun();
  // After the source was positioned: ResetRun, then reload the reader.
  Status Restart();

  // The steps of one picture.
  Status ReadPictureStart(PictureStart* start);
  // The input position of the I-picture just started, into its record (and
  // into the records of the pictures that follow it).
  void SetPicturePosition(int32_t file, int64_t block);
  Status ReadPictureHeaderRest();
  Status DecodePicture(PictureResult* result);
  // The damage of a decoded picture waits for the next picture handed out;
  // the caller takes it when it shows that picture.
  VideoError TakePendingError();

  // After the source has ended: the pictures still held back, in display
  // order (the last reference picture, and one the end cut short after its
  // slices; when indexing, the entry that waits for the next reference
  // picture); kEnd when none is left.
  Status Flush(Picture* picture);
  // Indexing, after the source has ended: decoding would hand on one more
  // picture than Flush's entries, the last reference when it came as a pair
  // of fields (the entry it has is the one a range's first pair of I fields
  // takes, with frame -1).
  bool HoldsUnlistedReference() const;

  // Next picture in display order, from the first I-picture after Open or
  // Restart; at the end of the source the held-back ones, then kEnd.
  Status Next(Picture* picture);

  // Fed as libavcodec's send and receive: Send hands over the stream's
  // bytes (whole pictures or any pieces of the stream; they are copied),
  // Send(nullptr, 0) ends the stream. Receive gives the next picture in
  // display order (from the first I-picture, as Next does) as soon as every
  // byte of the picture that makes it due has been sent, kNeedData until
  // then, and after the end the held-back pictures, then kEnd. The decoder
  // opens on the first sequence header sent. It reads from what was sent
  // alone (SetSource is not to be used with it); kError when damaged
  // headers made it read on past everything sent before the end.
  Status Send(const uint8_t* data, size_t size);
  Status Receive(Picture* picture);

  const SequenceInfo& sequence() const { return d_.h.seq; }
  const PictureInfo& picture() const { return d_.h.pic; }
  const PictureRecord& current_record() const { return d_.h.current_record; }
  const FrameSizes& sizes() const { return d_.sizes; }
  int32_t frame_counter() const { return d_.frame_counter; }
  // The first field of a pair is decoded and its second awaited.
  bool awaiting_second_field() const { return d_.second_field != 0; }
  // The most recent reference picture (what a redraw shows).
  Picture LastReference() const;
  // Damaged slices and pictures since Open, per VideoError.
  int64_t error_count(VideoError e) const { return d_.error_counts[static_cast<int>(e)]; }

 private:
  void PrepareFlush();
  void Connect();
  // One picture of Next's walk; false when it made none due and the walk
  // goes on.
  bool Step(Picture* picture, Status* status);

  DecoderState d_;
  ByteSource* source_ = nullptr;
  std::unique_ptr<SpanAssembler> assembler_;
  std::unique_ptr<FedStream> fed_;  // Send's bytes
  bool fed_open_ = false;
  bool headers_only_ = false;
  bool skip_video_ = false;
  bool skip_b_slices_ = false;
  // Next(): where the run's picture walk stands.
  enum class Walk { kFirstI, kAfterFirstI, kRunning };
  Walk walk_ = Walk::kFirstI;
  // Flush: the pictures found held back, and how many were handed out.
  Picture held_[2];
  int held_count_ = -1;  // -1: not yet looked at
  int held_given_ = 0;
  // Next(): a picture due after the one handed out.
  Picture next_;
  bool has_next_ = false;
};

}  // namespace kestrel::video
