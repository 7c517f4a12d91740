#include "app/threaded_jobs.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "app/disc_info.h"
#include "app/statistics.h"
#include "app/subtitle_burn.h"
#include "app/subtitle_output.h"
#include "lib/parallel_serve.h"
#include "output/clip_geometry.h"
#include "platform/clock.h"
#include "platform/cpu_features.h"
#include "project/project_file.h"
#include "run/audio_extract.h"
#include "run/program.h"
#include "run/run_driver.h"
#include "run/run_errors.h"
#include "run/run_output.h"

namespace kestrel {

namespace {

constexpr const char* kIndexFolderLead = "kestrel-index.";

// Index folders that killed runs of earlier versions left (the index is in
// memory now): those of this user named for a process that is gone. Another
// user's folders, or ones of a process still running, stay.
void RemoveStaleIndexFolders(const std::string& tmp) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(tmp, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kIndexFolderLead, 0) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + std::strlen(kIndexFolderLead), &end, 10);
    struct stat st;
    if (pid <= 0 || *end != '.' || ::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::getuid())
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(e.path(), ignored);
  }
}

// Damage the workers meet, counted as it happens (on any of them).
class DamageCount final : public SliceObserver {
 public:
  void SliceDamaged(VideoError) override { count_.fetch_add(1, std::memory_order_relaxed); }
  // Whether damage came since the last call.
  bool TakeNew() {
    const int64_t now = count_.load(std::memory_order_relaxed);
    return std::exchange(taken_, now) != now;
  }

 private:
  std::atomic<int64_t> count_{0};
  int64_t taken_ = 0;
};

}  // namespace

void IndexingRun::Prepare(Program& p, const std::string& audio_base) {
  const char* tmp_env = std::getenv("TMPDIR");
  RemoveStaleIndexFolders(tmp_env && *tmp_env ? tmp_env : "/tmp");
  // The project header carries the sizes Save AVI takes at its first picture.
  OutputState& o = p.out;
  if (o.aspect_choice == kAspectPendingTv43) {
    o.aspect_choice = kAspectTv43;
    AutoSizeForAspect(p.video.sizes().coded_width, p.video.sizes().coded_height,
                      p.video.sequence().aspect_ratio_information, o.aspect_choice, p.settings.Picture_Size);
  }
  index_ = std::make_shared<ProjectIndex>();
  p.project.file.reset();
  p.project.error.clear();
  p.project.gop_lines = 0;
  p.project.index_error.clear();
  p.project.index = index_.get();
  p.project.base = audio_base;
  p.run.project_output_active.store(1);
}

std::shared_ptr<const ProjectIndex> IndexingRun::Take(const Program& p, std::string* error) const {
  if (!p.project.index_error.empty()) return *error = "the index: " + p.project.index_error, nullptr;
  return index_;
}

int DefaultThreadCount() { return UsableProcessorCount(); }

bool ServeAviFrames(Program& p, std::shared_ptr<const ProjectIndex> index, int threads, const StopAsked& stop,
                    const FrameProgress& progress, std::string* error, int burn) {
  const Settings& s = p.settings;
  const FrameOptions options = FrameOptionsFromSettings(s, true);
  ServeRequest req;
  req.index = std::move(index);
  req.threads = threads;
  req.format =
      options.colour_space == OutputColourSpace::kYuy2 ? ServeFormat::kYuy2Packed : ServeFormat::kBgr24BottomUp;
  req.tuning.idct_algorithm = s.iDCT_Algorithm;
  req.tuning.resize_function = s.Resize_Function;
  // The frames' damage and picture kinds reach the statistics as a run's do.
  DamageCount damage;
  req.tuning.slice_observer = &damage;
  auto tell_damage = [&] {
    if (damage.TakeNew()) p.events().Info(kVideoErrorMark);
  };
  p.out.written_progressive = -1;
  req.facts = [&](int64_t, const PictureFacts& top, const PictureFacts& bottom) {
    p.out.written_progressive =
        (top.type == 0 || top.progressive_frame) && (bottom.type == 0 || bottom.progressive_frame);
  };
  // A run checks the split size after each picture: after the last frame
  // that picture's output completes.
  std::vector<int64_t> completed_by;
  SubtitleBurner burner;
  std::string burn_error;
  std::vector<uint8_t> burned;
  req.listed = [&](const ServeProject& pr) {
    if (burn >= 0 && !burner.Prepare(pr, burn, &burn_error)) burn = -1;
    if (burn >= 0 && burner.damaged() > 0)
      std::fprintf(stderr, "kestrel: warning: %s\n", DamagedUnitsWarning(burn, burner.damaged()).c_str());
    completed_by.resize(pr.frames.size());
    for (size_t i = 0; i < pr.frames.size(); ++i) completed_by[i] = std::max(pr.frames[i].top, pr.frames[i].bottom);
  };
  AviOutput& avi = p.out.avi;
  int64_t total = 0, frames_written = 0;
  bool stopped = false;
  double frame_seconds = 0;
  bool output_failed = false;
  // The compressor is chosen before the first frame is decoded; one that
  // takes planes gets them made on the workers.
  bool planes = false;
  PlaneLayout layout;
  auto opened = [&](const ServeInfo& info) {
    if (!burn_error.empty()) return false;
    avi.Start(options.colour_space, info.width, info.height,
              AviStreamRate(p.video.sequence().frame_rate, options.field_operation == FieldOperation::kForcedFilm),
              {info.sar_num, info.sar_den});
    total = info.frame_count;
    frame_seconds = info.fps_num > 0 ? double(info.fps_den) / info.fps_num : 0;
    if (total > 0 && !avi.BeginOutput(0)) return output_failed = true, false;
    return true;
  };
  req.reformat = [&](const ServeInfo& info) {
    bool c420 = false, full = false;
    planes = avi.writer && avi.writer->TakesPlanes(&c420, &full);
    ServeInfo as = info;
    as.format = planes ? CompressorFormat(c420, full) : info.format;
    layout = LayoutOf(as);
    if (burn >= 0) {
      burner.SetOutput(as);
      burned.resize(FrameBytes(as));
    }
    return as.format;
  };
  // Stop is seen between pictures, as a run sees it.
  auto deliver = [&](int64_t n, const uint8_t* frame) {
    if (burn >= 0) {
      std::copy(frame, frame + burned.size(), burned.data());
      burner.Draw(n, burned.data());
      frame = burned.data();
    }
    tell_damage();
    bool written = avi.BeginOutput(static_cast<int>(n));
    if (written && planes) {
      const uint8_t* plane[3];
      ptrdiff_t stride[3];
      for (int i = 0; i < 3; ++i) {
        plane[i] = frame;
        stride[i] = layout.width[i];
        frame += static_cast<size_t>(layout.width[i]) * layout.height[i];
      }
      written = avi.FramePlanes(plane, stride);
    } else if (written) {
      written = avi.Frame(frame);
    }
    if (!written) return output_failed = true, false;
    const bool picture_done =
        n + 1 >= static_cast<int64_t>(completed_by.size()) || completed_by[n + 1] != completed_by[n];
    if (picture_done && !avi.SplitIfFull(false)) return output_failed = true, false;
    frames_written = n + 1;
    if (progress) progress(n + 1, total);
    return !picture_done || !(stopped = stop());
  };
  const int rc = ServeFrames(req, opened, deliver, error);
  tell_damage();
  if (!burn_error.empty()) *error = burn_error;
  EndAviOutput(p);
  // The indexing run extracted the whole range's audio: a stopped run keeps
  // what goes with the frames written, as a run on one thread does.
  if (stopped && frames_written < total) CutAudioFilesAt(p, frames_written * frame_seconds);
  return rc == kServeOk && !output_failed && avi.error.empty();
}

void ArrangeThreadedAvi(Program& p, int threads) {
  auto indexing = std::make_shared<IndexingRun>();
  indexing->Prepare(p, p.out.avi.base);
  p.run.after_indexing = [indexing, threads](Program& p) {
    // The AVI figures of the statistics from here on.
    p.run.avi_output_active.store(1);
    const int64_t video_bytes = p.input.video_bytes;
    p.out.written_video_bytes_per_frame = 0;
    // As a run refreshes them: from the first percent on, every half second.
    uint32_t shown = 0;
    bool first = true;
    auto progress = [&](int64_t done, int64_t total) {
      // The times are the encode's: the indexing pass before it is no part.
      if (done == 1) {
        p.run.stats_start_ms = p.out.stats_last_ms = NowMs() | 1;
        p.out.stats_last_playback = 0;
        p.out.written_video_bytes_per_frame = total > 0 ? video_bytes / total : 0;
      }
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 0;
      const uint32_t now = NowMs();
      // The last frame always: the figures end as the encode does.
      if (percent == 0 || (!first && now - shown < 500 && done < total)) return;
      first = false;
      shown = now;
      p.events().FramesWritten(percent, done);
    };
    auto stop = [&] {
      PausePoint(p);
      return p.run.stop_requested.load() != 0;
    };
    // The indexing run extracted the audio of all it indexed: a frame
    // window (a loaded project's, a disc's chapters) keeps its own.
    CutAudioToFrames(p);
    std::string why;
    std::shared_ptr<const ProjectIndex> index = indexing->Take(p, &why);
    const bool ok = index && ServeAviFrames(p, std::move(index), threads, stop, progress, &why);
    if (!ok && p.out.avi.error.empty() && !p.out.avi.cancelled && !p.run.stop_requested.load()) {
      p.run.workers_refused = why.empty() ? "the frame server refused the index" : why;
      return true;
    }
    return ok;
  };
}

}  // namespace kestrel
