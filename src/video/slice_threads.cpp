#include "video/slice_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "input/bit_reader.h"
#include "video/headers.h"

namespace kestrel {

namespace {

// A span the reader took from its source while the picture was gathered:
// its bytes (with up to 8 it could look back at) in `spans`, and where its
// first new byte lies in the stream copy.
struct Segment {
  size_t at = 0;    // offset in spans of the span's base
  size_t look = 0;  // bytes before its first new one
  size_t len = 0;   // new bytes
  size_t stream_at = 0;
  bool closing = false;    // the reader's own closing end code
  bool in_stream = false;  // its look-back bytes are the stream's: no copy of its own
};

// One picture's bytes from the reader's position at the first slice search.
struct Gathered {
  std::vector<uint8_t> stream;  // the stream's bytes, then a closing end code
  size_t real = 0;              // bytes of the stream in it
  std::vector<uint8_t> spans;
  std::vector<Segment> segments;
  std::vector<size_t> slices;  // stream offsets of the slice start codes
  int loaded = 0;              // bytes of the stream in the reader's window at the start
};

void AddSegment(Gathered& g, const uint8_t* base, const uint8_t* cur, const uint8_t* end, bool closing) {
  Segment s;
  s.look = std::min<size_t>(8, static_cast<size_t>(cur - base));
  s.len = static_cast<size_t>(end - cur);
  s.stream_at = g.stream.size();
  s.closing = closing;
  // An elementary stream's blocks follow one another: what lies before a
  // span is the stream's own bytes, and the span is read from the copy.
  s.in_stream = s.look <= s.stream_at && std::memcmp(g.stream.data() + s.stream_at - s.look, cur - s.look, s.look) == 0;
  if (!s.in_stream) {
    s.at = g.spans.size();
    g.spans.insert(g.spans.end(), cur - s.look, end);
  }
  g.stream.insert(g.stream.end(), cur, end);
  g.segments.push_back(s);
}

// Where a gathered span's base lies now.
const uint8_t* SpanBase(const Gathered& g, const Segment& s) {
  return s.in_stream ? g.stream.data() + s.stream_at - s.look : g.spans.data() + s.at;
}

// Hands the reader the spans gathered after the one it is in, then the
// source they came from; it steps out of the way when they are used up.
class Replay final : public ByteSource {
 public:
  const Gathered* g = nullptr;
  size_t next = 0;
  ByteSource* inner = nullptr;
  ByteSpan inner_last;          // the last span the inner source handed out
  BitReader* reader = nullptr;  // null while a picture is gathered through it

  bool Pending() const { return g && next < g->segments.size() && !g->segments[next].closing; }

  bool Next(ByteSpan& span) override {
    if (Pending()) {
      const Segment& s = g->segments[next++];
      span.base = SpanBase(*g, s);
      span.cur = span.base + s.look;
      span.end = span.cur + s.len;
      return true;
    }
    if (reader) reader->source = inner, reader->origin = nullptr;
    ByteSpan used = inner_last;
    used.cur = used.end;
    if (!inner || !inner->Next(used)) return false;
    inner_last = used;
    span = used;
    return true;
  }
};

// Copies each span its source hands the reader into the picture's bytes.
class Recorder final : public ByteSource {
 public:
  ByteSource* inner = nullptr;
  Gathered* g = nullptr;
  ByteSpan last;
  bool from_origin = false;  // inner is the real source, not a replay

  bool Next(ByteSpan& span) override {
    if (!inner || !inner->Next(span)) return false;
    AddSegment(*g, span.base, span.cur, span.end, false);
    if (from_origin) last = span;
    return true;
  }
};

// Helpers take slices while the caller takes them too. Pictures come every
// few hundred microseconds, so a helper that is done spins a little for the
// next one before it sleeps, and so does the caller for the helpers.
class Pool {
 public:
  explicit Pool(int helpers) {
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { Work(i + 1); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // task(worker, 0) once on every worker, the caller being worker 0.
  void RunEach(const std::function<void(int, int)>& task) {
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      busy_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    task(0, 0);
    for (int spin = 0; spin < kSpins && busy_.load(std::memory_order_acquire) != 0; ++spin) Pause();
    if (busy_.load(std::memory_order_acquire) != 0) {
      std::unique_lock<std::mutex> lock(m_);
      done_.wait(lock, [&] { return busy_.load(std::memory_order_acquire) == 0; });
    }
  }

 private:
  static constexpr int kSpins = 8000;  // about a hundred microseconds
  static void Pause() { __builtin_ia32_pause(); }

  void Work(int worker) {
    uint64_t seen = 0;
    for (;;) {
      for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen; ++spin) Pause();
      if (generation_.load(std::memory_order_acquire) == seen) {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      }
      seen = generation_.load(std::memory_order_acquire);
      const std::function<void(int, int)>* task;
      {
        std::lock_guard<std::mutex> lock(m_);
        if (quit_) return;
        task = task_;
      }
      (*task)(worker, 0);
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(m_);
        done_.notify_one();
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* task_ = nullptr;
  std::atomic<int> busy_{0};
  std::atomic<uint64_t> generation_{0};
  bool quit_ = false;
};

// What the loop learns of a slice.
struct SliceOutcome {
  int increment = 0;
  int row = 0;
  int address = 0;
  int limit = 0;          // where the next slice decoded starts
  size_t header_end = 0;  // stream bit position after the first address increment
  bool decode = false;    // the one-by-one loop decodes it
  SliceResult result{0, VideoError::kNone};
  size_t end = 0;  // bit position where its decoding stopped
  int32_t quantiser_scale = 0;
};

size_t BitPosition(const BitReader& r, const uint8_t* base) {
  return static_cast<size_t>(r.in.cur - base) * 8 - static_cast<size_t>(r.avail);
}

// A reader over the stream copy with its window at byte `offset`.
void ReaderAt(BitReader& r, const Gathered& g, size_t offset) {
  const uint8_t* base = g.stream.data();
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | base[offset + i];
  r.window = w;
  r.avail = 64;
  r.in = ByteSpan{base, base + offset + 8, base + g.stream.size()};
  r.source = nullptr;
  r.origin = nullptr;
  r.close_at_end = false;
  r.closed = false;
}

}  // namespace

struct SliceThreading {
  explicit SliceThreading(int threads) : pool(threads - 1), workers(static_cast<size_t>(threads)) {
    for (DecoderState& w : workers) w.mb = {CreateMacroblockState(), DestroyMacroblockState};
  }
  Pool pool;
  std::vector<DecoderState> workers;
  Gathered buffers[2];
  int current = 0;
  Replay replay;
  Recorder recorder;
  std::vector<SliceOutcome> outcomes;
  std::vector<std::atomic<int>> band_next;
  std::vector<int> band_end;
};

SliceThreading* CreateSliceThreading(int threads) { return new SliceThreading(std::max(2, threads)); }
void DestroySliceThreading(SliceThreading* t) { delete t; }

namespace {

// Puts the reader where it stands after `bits` bits of the gathered picture,
// the spans it would be reading from with it.
void PlaceReader(DecoderState& d, SliceThreading& t, const Gathered& g, size_t bits, size_t loaded) {
  BitReader& br = d.bits;
  // Words are loaded four bytes at a time once 32 bits or fewer are left.
  const int64_t have = static_cast<int64_t>(loaded * 8) - static_cast<int64_t>(bits);
  if (have <= 32) loaded += 4 * static_cast<size_t>((32 - have) / 32 + 1);
  const int avail = static_cast<int>(static_cast<int64_t>(loaded * 8) - static_cast<int64_t>(bits));
  const uint8_t* s = g.stream.data() + bits / 8;
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | s[i];
  w <<= bits % 8;
  if (avail < 64) w &= ~uint64_t{0} << (64 - avail);
  br.window = w;
  br.avail = avail;
  size_t j = 0;
  while (j + 1 < g.segments.size() && g.segments[j].stream_at + g.segments[j].len < loaded) ++j;
  const Segment& seg = g.segments[j];
  ByteSource* origin = t.replay.inner;
  if (seg.closing) {
    br.in.base = kClosingEndCode;
    br.in.cur = kClosingEndCode + (loaded - seg.stream_at);
    br.in.end = kClosingEndCode + sizeof kClosingEndCode;
    br.closed = true;
    br.source = origin;
    br.origin = nullptr;
    t.replay.g = nullptr;
    return;
  }
  br.closed = false;
  br.in.base = SpanBase(g, seg);
  br.in.cur = br.in.base + seg.look + (loaded - seg.stream_at);
  br.in.end = br.in.base + seg.look + seg.len;
  t.replay.g = &g;
  t.replay.next = j + 1;
  t.replay.reader = &br;
  br.source = &t.replay;
  br.origin = origin;
}

// The reader at the start of the gathered bytes, as it stood.
void PlaceAtStart(DecoderState& d, SliceThreading& t, const Gathered& g) {
  PlaceReader(d, t, g, 0, static_cast<size_t>(g.loaded));
}

// The stream offset of the reader's next byte to load; SIZE_MAX once it has
// left the gathered spans.
size_t LoadedOffset(const BitReader& br, const SliceThreading& t, const Gathered& g) {
  if (br.in.base == kClosingEndCode) {
    for (const Segment& s : g.segments)
      if (s.closing) return s.stream_at + static_cast<size_t>(br.in.cur - kClosingEndCode);
    return SIZE_MAX;
  }
  if (br.source != &t.replay || t.replay.g != &g || t.replay.next == 0) return SIZE_MAX;
  const Segment& s = g.segments[t.replay.next - 1];
  return s.stream_at + static_cast<size_t>(br.in.cur - (SpanBase(g, s) + s.look));
}

// The reader `n` bits on, as that many bits of macroblocks take it.
bool AdvanceReader(DecoderState& d, SliceThreading& t, const Gathered& g, size_t n) {
  BitReader& br = d.bits;
  if (br.avail - static_cast<int64_t>(n) > 32) {
    br.window <<= n;
    br.avail -= static_cast<int>(n);
    return true;
  }
  const size_t loaded = LoadedOffset(br, t, g);
  if (loaded == SIZE_MAX) return false;
  PlaceReader(d, t, g, loaded * 8 - static_cast<size_t>(br.avail) + n, loaded);
  return true;
}

// Bytes gathered past the start code after the last slice.
constexpr size_t kMargin = 16;

// Reads the picture's bytes through the reader up to the first start code
// that is no slice's, and the spans the reader took them from; false when
// the source ended first. The reader then stands on that start code.
bool Gather(DecoderState& d, SliceThreading& t, Gathered& g) {
  BitReader& br = d.bits;
  br.ByteAlign();
  g.stream.clear();
  g.spans.clear();
  g.segments.clear();
  g.slices.clear();
  g.loaded = br.avail / 8;
  for (int k = 0; k < g.loaded; ++k) g.stream.push_back(static_cast<uint8_t>(br.window >> (56 - 8 * k)));
  bool closing_kept = br.in.base == kClosingEndCode;
  if (br.in.base != nullptr) AddSegment(g, br.in.base, br.in.cur, br.in.end, closing_kept);

  Replay& rp = t.replay;
  ByteSource* upstream = br.source;
  const bool replaying = upstream == &rp && rp.g != nullptr;
  if (upstream != &rp) {
    rp.inner = upstream;
    rp.inner_last = br.in;
  }
  rp.reader = nullptr;
  Recorder& rec = t.recorder;
  rec.inner = replaying ? &rp : rp.inner;
  rec.g = &g;
  rec.from_origin = !replaying;
  rec.last = rp.inner_last;
  br.source = &rec;
  br.origin = nullptr;
  bool ended = false;
  try {
    for (;;) {
      br.SkipToStartCode();
      if (br.in.base == kClosingEndCode && !closing_kept) {
        AddSegment(g, kClosingEndCode, kClosingEndCode, kClosingEndCode + sizeof kClosingEndCode, true);
        closing_kept = true;
      }
      const uint32_t code = br.ShowBits(32);
      if (code < kSliceStartCodeFirst || code > kSliceStartCodeLast) break;
      g.slices.push_back(g.stream.size() - static_cast<size_t>(br.in.end - br.in.cur) -
                         static_cast<size_t>(br.avail / 8));
      br.FlushBits(32);
    }
  } catch (const ByteSourceEnded&) {
    ended = true;
  }
  // A reader that stopped after the last slice may have loaded up to eight
  // bytes past that start code: they are gathered too.
  if (!ended) {
    const size_t want =
        g.stream.size() - static_cast<size_t>(br.in.end - br.in.cur) - static_cast<size_t>(br.avail / 8) + kMargin;
    while (g.stream.size() < want && !closing_kept) {
      ByteSpan used = rec.last;
      used.cur = used.end;
      if (!rec.Next(used)) {
        if (br.close_at_end)
          AddSegment(g, kClosingEndCode, kClosingEndCode, kClosingEndCode + sizeof kClosingEndCode, true);
        break;
      }
    }
  }
  if (!replaying) rp.inner_last = rec.last;
  // Spans of the last picture's bytes still to be replayed come after these.
  if (replaying)
    for (const Gathered* old = rp.g; rp.Pending();) {
      const Segment& s = old->segments[rp.next++];
      const uint8_t* base = SpanBase(*old, s);
      AddSegment(g, base, base + s.look, base + s.look + s.len, false);
    }
  rp.g = nullptr;
  br.source = rp.inner;
  g.real = g.stream.size();
  g.stream.insert(g.stream.end(), kClosingEndCode, kClosingEndCode + sizeof kClosingEndCode);
  return !ended;
}

}  // namespace

VideoError DecodeSlicesThreaded(DecoderState& d) {
  SliceThreading& t = *d.threading;
  if (d.bits.in.base == nullptr) return DecodeSlicesFrom(d, 0);
  Gathered& g = t.buffers[t.current];
  t.current ^= 1;
  if (!Gather(d, t, g)) {
    // The input ended inside the picture: one slice after another, so the
    // reader stops at the very bit it would have.
    PlaceAtStart(d, t, g);
    return DecodeSlicesFrom(d, 0);
  }
  const FrameSizes& v = d.sizes;
  const bool field_picture = d.h.pic.picture_structure != PictureStructure::kFrame;
  const int mb_count = field_picture ? (v.mb_width * v.mb_height) / 2 : v.mb_width * v.mb_height;
  const int mb_rows = field_picture ? v.mb_height / 2 : v.mb_height;
  const size_t count = g.slices.size();
  std::vector<SliceOutcome>& out = t.outcomes;
  out.assign(count, SliceOutcome{});

  // Every worker decodes with the picture's headers and planes.
  for (DecoderState& w : t.workers) {
    w.h = d.h;
    w.sizes = d.sizes;
    for (int k = 0; k < 3; ++k) {
      w.frames.forward[k] = d.frames.forward[k];
      w.frames.backward[k] = d.frames.backward[k];
      w.frames.auxiliary[k] = d.frames.auxiliary[k];
      w.frames.current[k] = d.frames.current[k];
    }
    w.second_field = d.second_field;
    w.frame_counter = d.frame_counter;
    w.idct_algorithm = d.idct_algorithm;
  }

  // The slice headers in order, as the loop reads them: it stops at a bad
  // first address increment or an address past the picture.
  DecoderState& first = t.workers[0];
  size_t stop = count;
  for (size_t i = 0; i < count && stop == count; ++i) {
    SliceOutcome& o = out[i];
    ReaderAt(first.bits, g, g.slices[i]);
    const uint32_t code = first.bits.GetBits(32);
    const int ext = ReadSliceHeader(first.bits, first.h);
    o.row = ext * 128 + static_cast<int>(code & 0xFF) - 1;
    o.increment = ReadFirstAddressIncrement(first);
    o.header_end = BitPosition(first.bits, g.stream.data());
    if (o.increment < 0) {
      stop = i;
      break;
    }
    if (o.row >= mb_rows) continue;
    o.address = o.row * v.mb_width + o.increment - 1;
    if (o.address >= mb_count) {
      stop = i;
      break;
    }
    o.decode = true;
  }
  std::vector<int> work;
  for (size_t i = 0; i < stop; ++i)
    if (out[i].decode) work.push_back(static_cast<int>(i));
  // Each slice decodes up to where the next one starts, so no two write the
  // same macroblock; one that would go on is taken up again one by one.
  // Slices that do not start in order are decoded one by one throughout.
  for (size_t k = 0; k < work.size(); ++k) {
    SliceOutcome& o = out[static_cast<size_t>(work[k])];
    o.limit = k + 1 < work.size() ? out[static_cast<size_t>(work[k + 1])].address : mb_count;
    if (o.limit <= o.address) {
      PlaceAtStart(d, t, g);
      return DecodeSlicesFrom(d, 0);
    }
  }

  const std::function<void(int, int)> task = [&](int worker, int k) {
    DecoderState& w = t.workers[static_cast<size_t>(worker)];
    SliceOutcome& o = out[static_cast<size_t>(work[static_cast<size_t>(k)])];
    ReaderAt(w.bits, g, g.slices[static_cast<size_t>(work[static_cast<size_t>(k)])]);
    w.bits.FlushBits(32);
    ReadSliceHeader(w.bits, w.h);
    ReadFirstAddressIncrement(w);
    o.result = DecodeSliceMacroblocks(w, o.address, o.limit);
    o.end = BitPosition(w.bits, g.stream.data());
    o.quantiser_scale = w.h.pic.quantiser_scale;
  };
  if (!work.empty()) {
    // Each worker starts on its own band of rows, the ones whose pictures it
    // decoded before (their reference rows are still in its cache), and
    // then helps the others from the front of theirs.
    const int nw = static_cast<int>(t.workers.size());
    std::vector<std::atomic<int>>& next = t.band_next;
    std::vector<int>& end = t.band_end;
    if (next.size() != static_cast<size_t>(nw)) next = std::vector<std::atomic<int>>(static_cast<size_t>(nw));
    end.assign(static_cast<size_t>(nw), 0);
    int b = 0;
    for (size_t k = 0; k < work.size(); ++k) {
      const int band = out[static_cast<size_t>(work[k])].row * nw / mb_rows;
      while (b < band && b < nw - 1) end[static_cast<size_t>(b++)] = static_cast<int>(k);
    }
    while (b < nw) end[static_cast<size_t>(b++)] = static_cast<int>(work.size());
    for (int i = 0; i < nw; ++i) next[static_cast<size_t>(i)].store(i == 0 ? 0 : end[static_cast<size_t>(i - 1)]);
    const std::function<void(int, int)> each = [&](int worker, int) {
      for (int j = 0; j < nw; ++j) {
        const size_t band = static_cast<size_t>((worker + j) % nw);
        for (int k; (k = next[band].fetch_add(1)) < end[band];) task(worker, k);
      }
    };
    t.pool.RunEach(each);
  }
  if (!work.empty()) SetLastSlicePicture(d, PictureKey(d.frame_counter, d.second_field));

  // The loop's way through the outcomes, on the reader: the start code
  // searches and slice headers as it makes them, the macroblocks skipped by
  // the bits they took.
  PlaceAtStart(d, t, g);
  BitReader& br = d.bits;
  int reached = 0;
  for (size_t i = 0; i < count; ++i) {
    const SliceOutcome& o = out[i];
    br.SkipToStartCode();
    // A slice that ran past the next one's start: the loop searches on from
    // where it stopped.
    const size_t loaded = LoadedOffset(br, t, g);
    if (loaded == SIZE_MAX || loaded - static_cast<size_t>(br.avail / 8) != g.slices[i]) break;
    br.FlushBits(32);
    ReadSliceHeader(br, d.h);
    const int increment = ReadFirstAddressIncrement(d);
    if (increment < 0) return VideoError::kAddressIncrement;
    if (o.row >= mb_rows) continue;
    if (o.address >= mb_count) return VideoError::kNone;
    if (o.result.more || o.end + 8 * kMargin > g.real * 8) {
      // It goes on past the next slice's start, or past the bytes gathered:
      // from here one by one.
      const SliceResult r = DecodeSliceMacroblocks(d, o.address, mb_count);
      reached = r.next_address;
      if (r.error != VideoError::kNone) {
        ++d.error_counts[static_cast<int>(r.error)];
        if (d.observer) d.observer->SliceDamaged(r.error);
      } else if (r.next_address >= mb_count) {
        return VideoError::kNone;
      }
      return DecodeSlicesFrom(d, reached);
    }
    if (!AdvanceReader(d, t, g, o.end - o.header_end)) break;
    d.h.pic.quantiser_scale = o.quantiser_scale;
    reached = o.result.next_address;
    if (o.result.error != VideoError::kNone) {
      ++d.error_counts[static_cast<int>(o.result.error)];
      if (d.observer) d.observer->SliceDamaged(o.result.error);
      continue;
    }
    if (o.result.next_address >= mb_count) return VideoError::kNone;
  }
  // On as the loop goes: to the start code that ends the picture.
  return DecodeSlicesFrom(d, reached);
}

}  // namespace kestrel
