/*
 * Prints what the input carries from one read of its first kScanBytes. p.stream_kind picks the
 * scan and the printer: programs, video PIDs and audio for a transport stream, audio alone for a
 * program stream, a fixed line otherwise. Where a setting can select an audio stream, its line
 * ends with the --set text to copy.
 */
#include "app/info_output.h"

#include <cstdio>
#include <string>

#include "input/stream_scan.h"
#include "run/program.h"

namespace kestrel {

namespace {

void PrintProgramStreamAudio(const StreamScan& scan) {
  if (scan.audio.empty()) {
    std::printf("audio:       none found\n");
    return;
  }
  std::printf("audio:\n");
  for (const AudioStreamInfo& a : scan.audio) {
    char where[48];
    if (a.substream >= 0)
      std::snprintf(where, sizeof where, "stream 0xBD:%02X", a.substream);
    else
      std::snprintf(where, sizeof where, "stream 0x%02X", a.stream_id);
    // Shown from 1 but set from 0: a.track 2 prints as "track 3" with Track_Number=2. A negative
    // track has no number to offer.
    if (a.track >= 0)
      std::printf("  track %d: %s (%s, --set Track_Number=%d)\n", a.track + 1, DescribeAudio(a).c_str(), where,
                  a.track);
    else
      std::printf("  %s (%s; no Track_Number selects it)\n", DescribeAudio(a).c_str(), where);
  }
}

void PrintTransportStreamContents(const Program& p, const StreamScan& scan) {
  const int video_pid = p.settings.MPEG2_Transport_PID[0], audio_pid = p.settings.MPEG2_Transport_PID[1];
  if (scan.programs.empty()) std::printf("programs:    none found (no PAT)\n");
  for (const TsProgram& prog : scan.programs) {
    std::printf("program %d:   PMT PID 0x%X\n", prog.number, prog.pmt_pid);
    if (prog.streams.empty()) std::printf("  no PMT found\n");
    for (const TsElementaryStream& e : prog.streams)
      std::printf("  PID 0x%X: %s\n", e.pid, TsStreamTypeName(e).c_str());
  }
  if (!scan.mpeg2_video_pids.empty()) {
    std::printf("MPEG-2 video on PID");
    for (size_t i = 0; i < scan.mpeg2_video_pids.size(); ++i)
      std::printf("%s0x%X", i ? ", " : " ", scan.mpeg2_video_pids[i]);
    std::printf("\n");
  }
  bool any = false;
  for (const AudioStreamInfo& a : scan.audio) {
    // Entries of format kTrackNone are skipped, so the heading waits for the first one printed,
    // and a list of nothing else still ends in "none found".
    if (a.format == kTrackNone) continue;
    if (!any) std::printf("audio:\n");
    any = true;
    // The stream on the configured audio PID is track 1. Another one is reached by changing the
    // PID pair, whose video half comes from TransportVideoFor.
    if (a.pid == audio_pid)
      std::printf("  track 1: %s (PID 0x%X, --set Track_Number=0)\n", DescribeAudio(a).c_str(), a.pid);
    else
      std::printf("  %s (PID 0x%X, --set MPEG2_Transport_PID=%X,%X)\n", DescribeAudio(a).c_str(), a.pid,
                  TransportVideoFor(scan, a.pid, video_pid), a.pid);
  }
  if (!any) std::printf("audio:       none found\n");
}

}  // namespace

void PrintStreamContents(const Program& p) {
  const std::vector<uint8_t> start = ReadInputStart(p.files, kScanBytes);
  if (p.stream_kind == kTransportStream) {
    PrintTransportStreamContents(p, ScanTransportStream(start.data(), start.size()));
  } else if (p.stream_kind == kProgramStream) {
    PrintProgramStreamAudio(ScanProgramStream(start.data(), start.size()));
  } else {
    std::printf("audio:       none (video elementary stream)\n");
  }
}

}  // namespace kestrel
