#include "lib/parallel_serve.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrel {

namespace {

// About this many runs per worker over the range, so the last runs do not
// leave workers idle; never less than one GOP.
constexpr int kRunsPerWorker = 4;
// Frames of a run at most, which bounds the frames waiting to be written;
// fewer for large frames (a run is still at least a GOP).
constexpr int64_t kMaxRunFrames = 32;
constexpr size_t kRunBytes = size_t{32} << 20;

void FramePlanes(const ServeInfo& info, uint8_t* base, uint8_t* planes[3], ptrdiff_t strides[3]) {
  const PlaneLayout l = LayoutOf(info);
  for (int i = 0; i < 3; ++i) {
    planes[i] = i < l.count ? base : nullptr;
    strides[i] = i < l.count ? l.width[i] : 0;
    if (i < l.count) base += static_cast<size_t>(l.width[i]) * l.height[i];
  }
}

// Runs of whole GOPs covering first..last.
std::vector<std::pair<int64_t, int64_t>> CutRuns(const ServeProject& pr, int64_t first, int64_t last, int workers,
                                                 size_t frame_bytes) {
  std::vector<int64_t> starts;
  for (const ServeGop& g : pr.gops) {
    const int64_t f = FirstFrameFrom(pr, g.first_picture);
    if (f > first && f <= last && (starts.empty() || f > starts.back())) starts.push_back(f);
  }
  const int64_t total = last - first + 1;
  const int64_t most =
      std::clamp<int64_t>(static_cast<int64_t>(kRunBytes / std::max<size_t>(frame_bytes, 1)), 1, kMaxRunFrames);
  const int64_t want = std::clamp<int64_t>(total / (int64_t{workers} * kRunsPerWorker), 1, most);
  std::vector<std::pair<int64_t, int64_t>> runs;
  int64_t begin = first;
  for (int64_t s : starts) {
    if (s - begin >= want) {
      runs.push_back({begin, s - 1});
      begin = s;
    }
  }
  runs.push_back({begin, last});
  // A GOP longer than a run's limit is cut inside (the worker then decodes
  // from that GOP's start).
  std::vector<std::pair<int64_t, int64_t>> out;
  for (auto [a, b] : runs)
    for (int64_t s = a; s <= b; s += kMaxRunFrames) out.push_back({s, std::min(b, s + kMaxRunFrames - 1)});
  return out;
}

}  // namespace

size_t FrameBytes(const ServeInfo& info) {
  const PlaneLayout l = LayoutOf(info);
  size_t n = 0;
  for (int i = 0; i < l.count; ++i) n += static_cast<size_t>(l.width[i]) * l.height[i];
  return n;
}

int ServeFrames(const ServeRequest& request, const std::function<bool(const ServeInfo&)>& opened,
                const std::function<bool(int64_t n, const uint8_t* frame)>& deliver, std::string* error) {
  auto first_source = std::make_unique<FrameSource>();
  int rc = request.index ? first_source->Open(*request.index, request.tuning)
                         : first_source->Open(request.project, request.tuning);
  if (rc == kServeOk) rc = first_source->SetFormat(request.format);
  first_source->SetSequential(true);
  if (rc != kServeOk) return *error = first_source->error(), rc;
  ServeInfo info = first_source->info();
  const int64_t first = request.first;
  int64_t last = request.last < 0 ? info.frame_count - 1 : request.last;
  if (request.last_up_to_end) last = std::min(last, info.frame_count - 1);
  if (request.last_up_to_end && first >= info.frame_count) {
    *error = "frame " + std::to_string(first) + " lies beyond the last frame, " + std::to_string(info.frame_count - 1);
    return kServeRange;
  }
  if (first < 0 || first > last || last >= info.frame_count) {
    *error = "the frames " + std::to_string(first) + "-" + std::to_string(last) + " are not inside 0-" +
             std::to_string(info.frame_count - 1);
    return kServeRange;
  }
  if (request.listed) request.listed(first_source->project());
  if (!opened(info)) return kServeOk;
  if (request.reformat) {
    if ((rc = first_source->SetFormat(request.reformat(info))) != kServeOk) return *error = first_source->error(), rc;
    info = first_source->info();
  }
  const ServeFormat format = info.format;
  const size_t bytes = FrameBytes(info);
  uint8_t* planes[3];
  ptrdiff_t strides[3];

  const int asked = std::max(1, request.threads);
  if (asked == 1) {
    std::vector<uint8_t> frame(bytes);
    FramePlanes(info, frame.data(), planes, strides);
    for (int64_t n = first; n <= last; ++n) {
      // A frame the source holds whole goes out from where it lies.
      const uint8_t* in_place = first_source->FrameInPlace(n);
      if (!in_place) {
        if ((rc = first_source->GetFrame(n, planes, strides)) != kServeOk) return *error = first_source->error(), rc;
        in_place = frame.data();
      }
      if (request.facts) {
        PictureFacts top, bottom;
        if ((rc = first_source->FramePictureFacts(n, &top, &bottom)) != kServeOk)
          return *error = first_source->error(), rc;
        request.facts(n, top, bottom);
      }
      if (!deliver(n, in_place)) return kServeOk;
    }
    return kServeOk;
  }

  const std::vector<std::pair<int64_t, int64_t>> runs = CutRuns(first_source->project(), first, last, asked, bytes);
  // No more workers than runs: one without a run would only open its source.
  const int workers = std::min(asked, static_cast<int>(runs.size()));
  const size_t slots = static_cast<size_t>(workers) + 2;  // runs decoded ahead of the writer
  struct Slot {
    AlignedBytes frames;
    size_t capacity = 0;
    std::vector<std::pair<PictureFacts, PictureFacts>> facts;  // per frame, when asked for
    size_t run = SIZE_MAX;
    bool done = false;
  };
  std::vector<Slot> slot(slots);
  std::mutex mutex;
  std::condition_variable changed;
  size_t next_run = 0, written = 0;
  bool stop = false;
  int failure = kServeOk;
  std::string failure_text;
  auto fail = [&](int code, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure == kServeOk) failure = code, failure_text = why;
    stop = true;
    changed.notify_all();
  };

  // The next run goes to the idle worker with the lowest number: when the
  // writer is what holds the job up (a compressor), a few workers keep it
  // fed and the others stay asleep. Eight workers taking turns cost MPEG-4
  // half as much time again, a thread of theirs always in the way of the
  // compressor's slices.
  // A worker still opening its source counts as busy.
  std::vector<char> busy(static_cast<size_t>(workers), 1);
  busy[0] = 0;
  auto lowest_idle = [&] { return static_cast<int>(std::find(busy.begin(), busy.end(), 0) - busy.begin()); };
  const std::shared_ptr<const ServeIndex> index = first_source->index();
  auto work = [&](int w, FrameSource* src) {
    std::unique_ptr<FrameSource> own;
    if (!src) {
      own = std::make_unique<FrameSource>();
      // One index for every worker.
      int orc = own->Open(index, request.tuning);
      if (orc == kServeOk) orc = own->SetFormat(format);
      own->SetSequential(true);
      if (orc != kServeOk) return fail(orc, own->error());
      src = own.get();
      std::lock_guard<std::mutex> lock(mutex);
      busy[w] = 0;
      changed.notify_all();
    }
    uint8_t* wp[3];
    ptrdiff_t ws[3];
    for (;;) {
      size_t r;
      Slot* s;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
          return stop || next_run >= runs.size() || (next_run < written + slots && lowest_idle() == w);
        });
        if (stop || next_run >= runs.size()) return;
        busy[w] = 1;
        r = next_run++;
        s = &slot[r % slots];
        changed.notify_all();  // the next idle worker may take the run after
      }
      const auto [a, b] = runs[r];
      const size_t need = bytes * static_cast<size_t>(b - a + 1);
      if (s->capacity < need) {
        s->frames = AllocateAligned(need);
        s->capacity = s->frames ? need : 0;
        if (!s->frames) return fail(kServeMemory, "out of memory");
      }
      for (int64_t n = a; n <= b; ++n) {
        FramePlanes(info, s->frames.get() + bytes * static_cast<size_t>(n - a), wp, ws);
        if (int frc = src->GetFrame(n, wp, ws); frc != kServeOk) return fail(frc, src->error());
      }
      if (request.facts) {
        s->facts.resize(static_cast<size_t>(b - a + 1));
        for (int64_t n = a; n <= b; ++n) {
          auto& [top, bottom] = s->facts[static_cast<size_t>(n - a)];
          if (int frc = src->FramePictureFacts(n, &top, &bottom); frc != kServeOk) return fail(frc, src->error());
        }
      }
      std::lock_guard<std::mutex> lock(mutex);
      busy[w] = 0;
      s->run = r;
      s->done = true;
      changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(work, 0, first_source.get());
  for (int w = 1; w < workers; ++w) threads.emplace_back(work, w, nullptr);
  for (size_t r = 0; r < runs.size(); ++r) {
    Slot& s = slot[r % slots];
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stop || (s.done && s.run == r); });
      if (stop) break;
    }
    const auto [a, b] = runs[r];
    bool go_on = true;
    for (int64_t n = a; n <= b && go_on; ++n) {
      if (request.facts)
        request.facts(n, s.facts[static_cast<size_t>(n - a)].first, s.facts[static_cast<size_t>(n - a)].second);
      go_on = deliver(n, s.frames.get() + bytes * static_cast<size_t>(n - a));
    }
    std::lock_guard<std::mutex> lock(mutex);
    s.done = false;
    ++written;
    if (!go_on) stop = true;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (auto& t : threads) t.join();
  if (failure != kServeOk) return *error = failure_text, failure;
  return kServeOk;
}

}  // namespace kestrel
