/*
 * Sets the run's range for moving about in the input, either a small step from the current
 * position or a jump to a scaled position. Both run the range to the end of the last file and give
 * its start as file plus offset and as one offset over all files. Only a step back reads the
 * input, so it alone can end the run.
 */
#include "input/bit_reader.h"
#include "run/program.h"
#include "run/run_driver.h"

namespace kestrel {

namespace {

// Searches file f backwards in 32 KB windows for an I-picture header and makes
// its position the run's start. The end of the input or of the range met on
// the way ends the run.
RunEnd SeekBackToIPicture(Program& p, int32_t f, int64_t o) {
  RunRange& r = p.run.range;
  int64_t limit = o + kBlockSize;
  int64_t s = o - 32768;
  for (;;) {
    // With o = 100000 the windows start at 67232, 34464 and 1696; the next would be negative, so
    // the file's start is taken without a picture search.
    if (s <= 0) {
      r.start_file = f;
      r.start_offset = 0;
      return RunEnd::kNone;
    }
    SeekInput(p, f, s);
    if (!PrimeBitReader(p)) return RunEnd::kEndOfInput;
    for (;;) {
      if (const RunEnd end = FindNextPicture(p); end != RunEnd::kNone) return end;
      if (p.video_source.file() != f || p.video_source.file_position() > limit) break;
      if (p.video.picture().picture_coding_type == PictureCodingType::kI) {
        r.start_file = p.video.current_record().file;
        r.start_offset = p.video.current_record().block() * kBlockSize;
        return RunEnd::kNone;
      }
    }
    // Overlaps the window just scanned by one block, so a header near the boundary is still met.
    limit = s + kBlockSize;
    s -= 32768;
  }
}

void EndOfInput(Program& p) {
  RunRange& r = p.run.range;
  const InputFileList& fl = p.files;
  int last = fl.count() - 1;
  r.end_file = last;
  r.end_offset = RangeEndOffset(fl, {last, fl.SizeOf(last) / kBlockSize});
  r.absolute_end = fl.total_size - kBlockSize;
}

}  // namespace

RunEnd StepRange(Program& p, int32_t mode) {
  RunRange& r = p.run.range;
  const StreamLocation& cur = p.run.current_position;
  r.start_file = cur.file;
  r.start_offset = (cur.block + (mode == kModeStepForward ? 2 : -2)) * kBlockSize;
  if (r.start_offset < 0) r.start_offset = 0;
  // Must precede the search, which can stop at the range's end.
  EndOfInput(p);
  if (mode == kModeStepBack)
    if (const RunEnd end = SeekBackToIPicture(p, r.start_file, r.start_offset); end != RunEnd::kNone) return end;
  // Computed last because the search may have moved the start.
  r.absolute_start = p.files.BaseOf(r.start_file) + r.start_offset;
  return RunEnd::kNone;
}

void SetSeekRange(Program& p, int position) {
  RunRange& r = p.run.range;
  const InputFileList& fl = p.files;
  int64_t offset = static_cast<int64_t>(position) * fl.total_size / kPositionScale;
  int64_t base = 0;
  int file = 0;
  // With files of 1000 and 500 bytes, offset 1200 becomes file 1, offset 200, base 1000.
  while (file < fl.count() - 1 && fl.SizeOf(file) < offset) {
    offset -= fl.SizeOf(file);
    base += fl.SizeOf(file);
    ++file;
  }
  r.start_file = file;
  r.start_offset = offset;
  r.absolute_start = base + offset;
  EndOfInput(p);
}

}  // namespace kestrel
