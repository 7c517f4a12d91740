#pragma once

// The program's state, grouped by subsystem and owned by one object, so a test
// can create a fresh program. The interface thread and the run thread share it;
// the flags either side writes while the other runs are atomics.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "input/bit_reader.h"
#include "input/block_reader.h"
#include "input/demux.h"
#include "input/file_list.h"
#include "input/video_source.h"
#include "project/project_file.h"
#include "run/audio_extract.h"
#include "run/run_input.h"
#include "run/run_observer.h"
#include "run/run_output.h"
#include "run/run_project.h"
#include "run/settings.h"
#include "video/decoder.h"

namespace kestrel {

struct Program;

enum RunMode : int32_t {
  kModeFirstPicture = 0,
  kModeStepForward = 1,
  kModeSeek = 2,
  kModeRange = 3,
  kModeStepBack = -1,
};

// `finish_code`: how the last run ended, 0 while one runs (or when it ended
// otherwise: after its single picture, or on an error).
enum FinishCode : int32_t {
  kFinishEndOfRange = 97,
  kFinishEndOfInput = 98,
  kFinishStop = 99,
};

// Why a run ends; what the run's top frame acts on.
enum class RunEnd : int32_t {
  kNone = 0,  // not ended
  kEndOfRange = kFinishEndOfRange,
  kEndOfInput = kFinishEndOfInput,
  kStop = kFinishStop,
  kPictureShown,  // a run that shows one picture has shown it
  kOutputFailed,  // the AVI output failed or its compressor choice was cancelled
  kError,         // an exception (no memory, a failed write) stopped the run
};

// Byte range of one run; all values 64-bit.
struct RunRange {
  int32_t start_file = 0;
  int64_t start_offset = 0;
  int32_t end_file = 0;
  int64_t end_offset = 0;
  int64_t absolute_start = 0;
  int64_t absolute_end = 0;
};

struct RunState {
  std::atomic<int32_t> mode{kModeFirstPicture};
  // The range ends where a disc title ends: the picture held back at its
  // end is handed on, as at the end of the input, so the title is whole.
  std::atomic<bool> range_ends_title{false};
  std::atomic<int32_t> finish_code{0};
  // Why the last run stopped on an error; empty when it did not. Written by
  // the run thread, read once it has ended.
  std::string error;
  std::atomic<int32_t> stop_requested{0};
  std::atomic<int32_t> paused{0};
  std::atomic<int32_t> display_on{0};
  std::atomic<int32_t> avi_output_active{0};
  std::atomic<int32_t> project_output_active{0};
  std::atomic<int32_t> prescale_run_active{0};
  std::atomic<int32_t> video_started{0};
  // A job that goes on after its range run indexed the range (Save AVI on
  // several threads), set by the one who starts the run: called on the run
  // thread once the project and audio files are complete, before the run
  // ends; false when it was stopped or failed. Taken by that run.
  std::function<bool(Program&)> after_indexing;
  // Why that job's workers refused the index (empty when they did not): the
  // one who started the run saves the range again on one thread. Written by
  // the run thread, read once it has ended.
  std::string workers_refused;
  std::atomic<int32_t> decoder_ready{0};
  std::atomic<int32_t> exit_after_run{0};
  std::atomic<int32_t> exit_now{0};
  float output_frame_rate = 0.0f;

  StreamLocation selected_start;  // SelectedRange
  StreamLocation selected_end;
  StreamLocation current_position;
  RunRange range;
  int32_t trackbar_selection[2] = {0, kPositionScale};  // the range on the scale of run_observer.h

  // Absolute input position at the last I-picture, for progress displays.
  std::atomic<int64_t> progress_position{0};
  // Pictures an indexing run has listed so far (written by the run thread only).
  std::atomic<int64_t> pictures_indexed{0};
  uint32_t stats_start_ms = 0;
  uint32_t stats_second_ms = 0;

  // The run thread. `alive` is cleared by the thread as its very last step, so
  // a zero-time-out wait is a load of it.
  std::thread thread;
  bool has_thread = false;  // run_thread_handle is not none
  std::atomic<bool> alive{false};
  std::mutex pause_mutex;
  std::condition_variable pause_cv;
  std::mutex done_mutex;
  std::condition_variable done_cv;
};

struct Program {
  Settings settings;
  // Who follows the runs (the window, the statistics, a progress bar); none
  // by default.
  RunObserver* observer = nullptr;
  RunObserver& events() { return observer ? *observer : quiet_; }

  InputFileList files;
  BlockReader input{files};
  // The reader's buffer and the stream kind in force, under their old names.
  BlockBuffer& buf = input.buf;
  int32_t& stream_kind = input.kind;

  RunState run;
  // The stream's state as the video's reader has reached it (what the
  // packets handed on so far left), and as the demultiplexers have read it
  // (ahead of the reader, by a picture).
  DemuxState demux;
  DemuxState demux_ahead;
  AudioExtraction audio;
  ProgramStreamDemux ps_demux{input, demux_ahead};
  TransportStreamDemux ts_demux{input, demux_ahead};
  RunPacketSink packet_sink{*this};
  video::Decoder video;
  // The decoder reads the input's video bytes through its own reader.
  VideoPayloadSource video_source{input, ps_demux, ts_demux, demux_ahead, demux};
  BitReader& bits = video.bits();
  OutputState out;
  ProjectOutput project;

  Program();
  ~Program();
  RunObserver quiet_;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
};

}  // namespace kestrel
