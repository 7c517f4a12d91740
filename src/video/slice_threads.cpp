#include "video/slice_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "input/assembled_stream.h"
#include "input/bit_reader.h"
#include "video/headers.h"

namespace kestrel {

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The caller hands a picture's bands of slice rows out with its helpers.
// Nobody spins: a helper sleeps until a picture comes, and one that wakes
// late (its processor busy with another job) finds the bands taken and
// sleeps again, so the picture waits only for bands a running thread has
// in hand. The caller spins briefly only while such bands are out.
class Pool {
 public:
  explicit Pool(int helpers) {
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { Work(i + 1); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  int helpers() const { return static_cast<int>(threads_.size()); }

  // task(worker, band) once for every band, the caller being worker 0.
  void Run(const std::function<void(int, int)>& task, int bands) {
    const uint32_t gen = ++generation_;
    const int woken = std::min(helpers(), bands - 1);
    done_.store(0, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(m_);
      task_ = &task;
      posted_ = gen;
      claim_.store(Pack(gen, bands, 0), std::memory_order_release);
    }
    if (woken == helpers())
      wake_.notify_all();
    else
      for (int i = 0; i < woken; ++i) wake_.notify_one();
    for (int k, n; (k = Claim(gen, &n)) >= 0;) {
      task(0, k);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
    for (int spin = 0; spin < kSpins && done_.load(std::memory_order_acquire) != bands; ++spin) Pause();
    if (done_.load(std::memory_order_acquire) != bands) {
      std::unique_lock<std::mutex> lock(m_);
      finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == bands; });
    }
  }

 private:
  static constexpr int kSpins = 2000;  // some tens of microseconds
  static void Pause() { __builtin_ia32_pause(); }
  static uint64_t Pack(uint32_t gen, int bands, int next) {
    return uint64_t{gen} << 32 | static_cast<uint64_t>(bands) << 16 | static_cast<uint64_t>(next);
  }

  // The next band of picture `gen`, or -1 when they are all taken (or the
  // caller has gone on to another picture).
  int Claim(uint32_t gen, int* bands) {
    uint64_t c = claim_.load(std::memory_order_acquire);
    for (;;) {
      *bands = static_cast<int>(c >> 16 & 0xFFFF);
      const int next = static_cast<int>(c & 0xFFFF);
      if (static_cast<uint32_t>(c >> 32) != gen || next >= *bands) return -1;
      if (claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) return next;
    }
  }

  void Work(int worker) {
    uint32_t seen = 0;
    for (;;) {
      const std::function<void(int, int)>* task;
      {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return quit_ || posted_ != seen; });
        if (quit_) return;
        seen = posted_;
        task = task_;
      }
      int bands = 0;
      for (int k; (k = Claim(seen, &bands)) >= 0;) {
        (*task)(worker, k);
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands) {
          std::lock_guard<std::mutex> lock(m_);
          finished_.notify_one();
        }
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, finished_;
  const std::function<void(int, int)>* task_ = nullptr;  // the posted picture's, under m_
  uint32_t posted_ = 0;                                  // under m_
  uint32_t generation_ = 0;                              // the caller's alone
  std::atomic<uint64_t> claim_{0};                       // generation, band count, next band
  std::atomic<int> done_{0};
  bool quit_ = false;
};

// What the loop learns of a slice.
struct SliceOutcome {
  int increment = 0;
  int row = 0;
  int address = 0;
  int limit = 0;           // where the next slice decoded starts
  int64_t header_end = 0;  // bit position in the view after the first address increment
  bool decode = false;     // the one-by-one loop decodes it
  SliceResult result{0, VideoError::kNone};
  int64_t end = 0;  // bit position in the view where its decoding stopped
  int32_t quantiser_scale = 0;
};

// The picture's bytes in memory, from the reader's first whole byte on.
struct PictureView {
  const uint8_t* data = nullptr;
  int64_t size = 0;             // the stream's bytes; a sequence end code and zeros follow
  int64_t at = 0;               // stream offset of data[0]
  std::vector<int64_t> slices;  // offsets of the slice start codes
};

int64_t BitPosition(const BitReader& r, const uint8_t* base) {
  return static_cast<int64_t>(r.in.cur - base) * 8 - r.avail;
}

// A reader over the view with its window at byte `offset`.
void ReaderAt(BitReader& r, const PictureView& v, int64_t offset) {
  const uint8_t* base = v.data;
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w = (w << 8) | base[offset + i];
  r.window = w;
  r.avail = 64;
  r.in = ByteSpan{};
  r.in.base = base;
  r.in.cur = base + offset + 8;
  r.in.end = base + v.size + AssembledStream::kViewPad;
  r.source = nullptr;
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
  PictureView view;
  std::vector<SliceOutcome> outcomes;
  std::vector<int> band_end;  // past each band's last slice in `work`
  std::vector<int> work;
  bool when_faster = false;
  int helpers = 0;  // the picture's, as chosen
  // The time a picture's slices take, for each coding type and number of
  // helpers tried (all, a quarter, none), as a running mean of nanoseconds;
  // 0 when not yet measured.
  int64_t mean[4][3] = {};
  int count[4] = {};        // pictures of each type
  int best[4] = {};         // the way in use for each type
  int next_try[4][3] = {};  // the count at which a way not the fastest is tried again
  int try_gap[4][3] = {};   // pictures between such tries
};

SliceThreading* CreateSliceThreading(int threads, bool when_faster) {
  SliceThreading* t = new SliceThreading(std::max(2, threads));
  t->when_faster = when_faster;
  return t;
}
void DestroySliceThreading(SliceThreading* t) { delete t; }

namespace {

// Slice rows a band holds at least.
constexpr int kMinBandRows = 2;
// A way of decoding a type's pictures next to the fastest is tried again
// after this many of them, and each try that loses puts the next one twice
// as far off (up to the most), so the means follow the machine's load while
// a way that keeps losing (helpers on a busy machine, where one picture may
// wait milliseconds for them) costs little.
constexpr int kTryEvery = 32;
constexpr int kTryAtMost = 2048;
// Faster by an eighth at least.
constexpr int64_t kClearlyBy = 7, kClearlyOf = 8;

// Stream bytes that must follow the start code after the last slice: what
// the reader loads past it, and the slices' readers' look-ahead.
constexpr int64_t kMargin = 16;

// The picture's slice start codes, found in memory as the one-by-one loop's
// start code searches find them, up to the first start code that is no
// slice's; false when the buffered bytes end first.
bool FindSlices(const BitReader& br, const AssembledStream& stream, PictureView& v) {
  const int64_t loaded = stream.Offset(br);
  if (loaded < 0) return false;
  // The reader's first whole byte: where its byte-aligned search begins.
  const int64_t from = loaded - br.avail / 8;
  const AssembledStream::View view = stream.ViewFrom(from);
  if (view.data == nullptr) return false;
  v.data = view.data;
  v.size = view.size;
  v.at = from;
  v.slices.clear();
  const uint8_t* p = v.data;
  for (int64_t k = 0; k + 3 < v.size;) {
    if (p[k + 2] > 1) {
      k += 3;
      continue;
    }
    if (p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1) {
      ++k;
      continue;
    }
    const uint8_t code = p[k + 3];
    if (code < (kSliceStartCodeFirst & 0xFF) || code > (kSliceStartCodeLast & 0xFF)) return k + kMargin <= v.size;
    v.slices.push_back(k);
    k += 4;
  }
  return false;
}

// The one-by-one reader `n` bits on, as that many bits of macroblocks take
// it: words are loaded four bytes at a time once 32 bits or fewer are left.
bool AdvanceReader(BitReader& br, AssembledStream& stream, int64_t n) {
  if (br.avail - n > 32) {
    br.window <<= n;
    br.avail -= static_cast<int>(n);
    return true;
  }
  int64_t loaded = stream.Offset(br);
  if (loaded < 0) return false;
  const int64_t bit = loaded * 8 - br.avail + n;
  while (loaded * 8 - bit <= 32) loaded += 4;
  return stream.Place(br, bit, loaded);
}

VideoError DecodeSlicesShared(DecoderState& d) {
  SliceThreading& t = *d.threading;
  AssembledStream* stream = d.stream;
  PictureView& g = t.view;
  // Not in memory (the input ends inside the picture, or a source read
  // elsewhere): one slice after another.
  if (stream == nullptr || !FindSlices(d.bits, *stream, g)) return DecodeSlicesFrom(d, 0);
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
    o.header_end = BitPosition(first.bits, g.data);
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
  std::vector<int>& work = t.work;
  work.clear();
  for (size_t i = 0; i < stop; ++i)
    if (out[i].decode) work.push_back(static_cast<int>(i));
  // Each slice decodes up to where the next one starts, so no two write the
  // same macroblock; one that would go on is taken up again one by one.
  // Slices that do not start in order are decoded one by one throughout.
  for (size_t k = 0; k < work.size(); ++k) {
    SliceOutcome& o = out[static_cast<size_t>(work[k])];
    o.limit = k + 1 < work.size() ? out[static_cast<size_t>(work[k + 1])].address : mb_count;
    if (o.limit <= o.address) return DecodeSlicesFrom(d, 0);
  }

  const std::function<void(int, int)> task = [&](int worker, int k) {
    DecoderState& w = t.workers[static_cast<size_t>(worker)];
    SliceOutcome& o = out[static_cast<size_t>(work[static_cast<size_t>(k)])];
    ReaderAt(w.bits, g, g.slices[static_cast<size_t>(work[static_cast<size_t>(k)])]);
    w.bits.FlushBits(32);
    ReadSliceHeader(w.bits, w.h);
    ReadFirstAddressIncrement(w);
    o.result = DecodeSliceMacroblocks(w, o.address, o.limit);
    o.end = BitPosition(w.bits, g.data);
    o.quantiser_scale = w.h.pic.quantiser_scale;
  };
  if (!work.empty()) {
    const int helpers = t.helpers;
    // Bands of whole slice rows, one a thread as far as the rows allow:
    // fewer, larger bands cost less to hand out and to wait for.
    const int bands = std::clamp(mb_rows / kMinBandRows, 1, helpers + 1);
    std::vector<int>& end = t.band_end;
    end.assign(static_cast<size_t>(bands), static_cast<int>(work.size()));
    int b = 0;
    for (size_t k = 0; k < work.size(); ++k) {
      const int band = std::min(out[static_cast<size_t>(work[k])].row, mb_rows - 1) * bands / mb_rows;
      while (b < band) end[static_cast<size_t>(b++)] = static_cast<int>(k);
    }
    const std::function<void(int, int)> each = [&](int worker, int band) {
      for (int k = band == 0 ? 0 : end[static_cast<size_t>(band - 1)]; k < end[static_cast<size_t>(band)]; ++k)
        task(worker, k);
    };
    if (bands == 1) {
      each(0, 0);
    } else {
      t.pool.Run(each, bands);
    }
    SetLastSlicePicture(d, PictureKey(d.frame_counter, d.second_field));
  }

  // The loop's way through the outcomes, on the reader itself: the start
  // code searches and slice headers as it makes them, the macroblocks
  // passed over by the bits they took.
  BitReader& br = d.bits;
  const int64_t real = 8 * g.size;
  int reached = 0;
  for (size_t i = 0; i < count; ++i) {
    const SliceOutcome& o = out[i];
    br.SkipToStartCode();
    // A slice that ran past the next one's start: the loop searches on from
    // where it stopped.
    const int64_t loaded = stream->Offset(br);
    if (loaded < 0 || loaded - br.avail / 8 != g.at + g.slices[i]) break;
    br.FlushBits(32);
    ReadSliceHeader(br, d.h);
    const int increment = ReadFirstAddressIncrement(d);
    if (increment < 0) return VideoError::kAddressIncrement;
    if (o.row >= mb_rows) continue;
    if (o.address >= mb_count) return VideoError::kNone;
    if (o.result.more || o.end + 8 * kMargin > real) {
      // It goes on past the next slice's start, or past the bytes held:
      // from here one by one.
      const SliceResult r = DecodeSliceMacroblocks(d, o.address, mb_count);
      MarkDecoded(d, o.address, r.next_address);
      reached = r.next_address;
      if (r.error != VideoError::kNone) {
        ++d.error_counts[static_cast<int>(r.error)];
        if (d.observer) d.observer->SliceDamaged(r.error);
      } else if (r.next_address >= mb_count) {
        return VideoError::kNone;
      }
      return DecodeSlicesFrom(d, reached);
    }
    if (!AdvanceReader(br, *stream, o.end - o.header_end)) break;
    d.h.pic.quantiser_scale = o.quantiser_scale;
    MarkDecoded(d, o.address, o.result.next_address);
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

}  // namespace

// Helpers pay only while their processors are free: on a machine busy with
// other work they wake late and keep the picture waiting. So each coding
// type's pictures are timed with every helper, a quarter of them and none,
// and decoded the fastest way, trying another now and then.
VideoError DecodeSlicesThreaded(DecoderState& d) {
  SliceThreading& t = *d.threading;
  const int most = t.pool.helpers();
  if (!t.when_faster) {
    t.helpers = most;
    return DecodeSlicesShared(d);
  }
  const int choices[3] = {most, std::max(1, most / 4), 0};
  const int type = std::clamp(static_cast<int>(d.h.pic.picture_coding_type), 0, 3);
  int64_t* mean = t.mean[type];
  // The way in use gives way only to one clearly faster, so that noise in
  // the times does not make it change back and forth.
  int& best = t.best[type];
  for (int c = 0; c < 3; ++c)
    if (mean[c] != 0 && mean[c] * kClearlyOf < mean[best] * kClearlyBy) best = c;
  for (int c = 2; c >= 0; --c)
    if (mean[c] == 0) best = c;
  const int n = ++t.count[type];
  // Only the ways next to the fastest are tried: fewer helpers, or more.
  int pick = best;
  for (int c : {best + 1, best - 1})
    if (pick == best && c >= 0 && c < 3 && mean[c] != 0 && n >= t.next_try[type][c]) pick = c;
  t.helpers = choices[pick];
  const int64_t start = NowNs();
  const VideoError e = t.helpers == 0 ? DecodeSlicesFrom(d, 0) : DecodeSlicesShared(d);
  const int64_t took = std::max<int64_t>(1, NowNs() - start);
  if (pick != best || mean[pick] == 0) {
    int& gap = t.try_gap[type][pick];
    gap = mean[best] != 0 && took * kClearlyOf >= mean[best] * kClearlyBy
              ? std::min(kTryAtMost, std::max(kTryEvery, 2 * gap))
              : kTryEvery;
    t.next_try[type][pick] = n + gap;
  }
  mean[pick] = mean[pick] == 0 ? took : mean[pick] + (took - mean[pick]) / 4;
  return e;
}

}  // namespace kestrel
