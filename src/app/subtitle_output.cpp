/*
 * Times the pictures of a range and writes its sub-pictures and captions on the frames of the
 * output. A RangeSource, filled from a project or from the open program, goes to TimeRange, which
 * scans the inputs and fills SubtitleTimes; UnitTicks and the caption code then place their data
 * on its source clock, in 90 kHz ticks from the first field of the first picture shown. The frame
 * timeline turns that clock into output frames. ScanSubtitleContents takes a shorter way: a
 * bounded scan that finds what is there without timing it.
 */
#include "app/subtitle_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lib/serve_project.h"
#include "output/frame_output.h"
#include "platform/output_file.h"
#include "subtitle/cc608.h"
#include "subtitle/vobsub_writer.h"
#include "video/headers.h"

namespace kestrel {

using namespace subtitle;

std::string DecodeBaseName(const std::string& out) {
  const size_t slash = out.rfind('/'), dot = out.rfind('.');
  // A dot in a directory name or at the start of the file name begins no extension: "out.d/movie"
  // and "out/.movie" stay whole. Without a slash, npos + 1 wraps to 0, so the last test also
  // covers a bare ".movie".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) return out;
  return out.substr(0, dot);
}

std::string CheckSubtitleChoice(const SubtitleChoice& c) {
  const std::string& s = c.subs;
  // The length and digit tests come before std::stoi, which would throw on other text. "07" passes
  // as stream 7; "32" is refused.
  const bool number = !s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), ::isdigit) && std::stoi(s) < 32;
  const bool language = s.size() == 2 && std::all_of(s.begin(), s.end(), ::islower);
  if (s != "all" && s != "none" && !number && !language)
    return "--subs needs all, none, a stream number 0..31 or a two-letter language, got '" + s + "'";
  if (!c.captions.empty() && c.captions != "srt" && c.captions != "scc")
    return "--captions needs srt or scc, got '" + c.captions + "'";
  return "";
}

bool RangeOfProject(const ServeProject& project, InputFileList* files, RangeSource* r, std::string* error) {
  for (const std::string& name : project.inputs) {
    std::string path;
    int64_t offset = 0, extent = 0;
    const bool ok = ParsePieceName(name, &path, &offset, &extent) ? AppendFilePiece(*files, path, offset, extent)
                                                                  : AppendFile(*files, name);
    if (!ok) return *error = "cannot open " + name, false;
  }
  MeasureFiles(*files);
  *r = RangeSource{};
  // Borrowed, not copied: `files` must outlive `r`.
  r->files = files;
  r->stream_kind = project.stream_kind;
  r->video_pid = project.transport_pid[0];
  r->field_operation = project.field_operation;
  r->start = project.range_start;
  r->end = project.range_end;
  r->window = project.window;
  return true;
}

void TimeRange(const RangeSource& r, SubtitleTimes* t) {
  ScanOptions o;
  o.stream_kind = r.stream_kind;
  o.video_pid = r.video_pid;
  o.start = r.start;
  o.end = r.end;
  ScanSubtitles(*r.files, o, &t->scan);
  t->order = DisplayOrder(t->scan);
  std::vector<uint8_t> codes;
  t->first_field.clear();
  int64_t fields = 0;
  for (size_t k : t->order) {
    // Bit 0 of the code adds a third field to the picture. Codes 1, 0, 1, 0 give first fields 0,
    // 3, 5, 8 and, with the closing entry after the loop, 10.
    const int code = t->scan.pictures[k].field_code;
    codes.push_back(static_cast<uint8_t>(code));
    t->first_field.push_back(fields);
    fields += 2 + (code & 1);
  }
  t->first_field.push_back(fields);
  // Each output frame begins with its earlier field: the first of a picture
  // of its own, or the last of the earlier picture it pairs.
  std::vector<int64_t> frame_fields;
  // The last entry of first_field is the total, not a picture, so it is left out.
  if (r.picture_frames) frame_fields.assign(t->first_field.begin(), t->first_field.end() - 1);
  for (const FramePair& f : r.picture_frames ? std::vector<FramePair>{} : PairFields(codes, r.field_operation)) {
    // The frame's start, in fields. When pictures starting at fields 3 and 5 share a frame, it
    // begins at 5 - 1 = 4, the last field of the earlier one. A frame with a black field is put at
    // 0.
    int64_t at;
    if (f.top == FramePair::kBlackField || f.bottom == FramePair::kBlackField)
      at = 0;
    else if (f.top == f.bottom)
      at = t->first_field[static_cast<size_t>(f.top)];
    else
      at = t->first_field[static_cast<size_t>(std::max(f.top, f.bottom))] - 1;
    frame_fields.push_back(at);
  }
  // A window of the frames (chapters), and of those the frames served, is
  // the output: its first frame is frame 0. `after` is where the frame
  // after its last begins.
  int64_t after = t->first_field.back();
  auto cut = [&](int64_t first_frame, int64_t count) {
    const int64_t n = ssize(frame_fields);
    const int64_t first = std::clamp<int64_t>(first_frame, 0, n);
    const int64_t end = count < 0 ? n : std::clamp<int64_t>(first_frame + count, first, n);
    // Must be read before the list is cut below. When the cut reaches the end of the list, `after`
    // keeps its value.
    if (end < n) after = frame_fields[static_cast<size_t>(end)];
    frame_fields = std::vector<int64_t>(frame_fields.begin() + first, frame_fields.begin() + end);
  };
  // The order matters, as the second cut counts within the first. Of 200 frames, a window of 50
  // from 100 leaves 100..149; frames 10..19 of those are 110..119, and `after` is the start of
  // frame 120.
  if (r.window.Set()) cut(r.window.first, r.window.count);
  if (r.first_frame > 0 || r.last_frame >= 0)
    cut(r.first_frame, r.last_frame < 0 ? -1 : r.last_frame - r.first_frame + 1);
  double rate = kFrameRateTable[t->scan.frame_rate_code & 15];
  // Keeps the divisions below from a zero rate. At this rate a field lasts 90000 / 59.94 = 1501.5
  // ticks.
  if (rate <= 0) rate = 30000.0 / 1001.0;
  // Forced film hands out four frames for five, so each lasts longer: 3003 / 0.8 = 3753.75 ticks
  // at 29.97.
  const bool film = FieldOperationFromCode(r.field_operation) == FieldOperation::kForcedFilm;
  t->field_ticks = 90000.0 / (2 * rate);
  t->timeline = FrameTimeline::FromFields(frame_fields, t->field_ticks, 90000.0 / (film ? rate * 0.8 : rate));
  if (r.picture_frames && !frame_fields.empty()) {
    // Here frames last as long as their pictures, so each gets its own time, counted from the
    // first, and `after` closes the last one. Starts at fields 0, 3 and 5 give 0, 4504.5 and
    // 7507.5 ticks.
    std::vector<double> output;
    for (int64_t f : frame_fields) output.push_back(static_cast<double>(f - frame_fields[0]) * t->field_ticks);
    output.push_back(static_cast<double>(after - frame_fields[0]) * t->field_ticks);
    t->timeline.SetOutputTimes(std::move(output));
  }
}

namespace {

// Two caption bytes and their time; ticks are negative for pairs from before the range.
struct SourcePair {
  double ticks;
  uint8_t b1, b2;
};

// A field's pairs (0 first, 1 second) on the source clock, one a frame
// period: from the picture they came with (ATSC), or from the start of their
// GOP (DVD).
std::vector<SourcePair> FieldPairs(const SubtitleTimes& t, int field) {
  std::vector<SourcePair> pairs;
  const double frame = 2 * t.field_ticks;
  // Several pictures name the same GOP, so this keeps its pairs from being added more than once.
  std::vector<bool> gop_done(t.scan.gop_cc.size());
  for (size_t k = 0; k < t.order.size(); ++k) {
    const ScannedPicture& pic = t.scan.pictures[t.order[k]];
    const double at = static_cast<double>(t.first_field[k]) * t.field_ticks;
    for (const CcBytes& c : pic.cc)
      if (c.field == field) pairs.push_back({at + c.slot * frame, c.b1, c.b2});
    // The cast turns a negative gop into a huge index, which the bound below rejects.
    const size_t g = static_cast<size_t>(pic.gop);
    if (g < gop_done.size() && !gop_done[g]) {
      gop_done[g] = true;
      // A GOP's first picture shown has temporal reference 0, unless the
      // pictures before it were left out (the range's first GOP).
      const double gop_start = at - pic.temporal_reference * frame;
      for (const CcBytes& c : t.scan.gop_cc[g])
        if (c.field == field) pairs.push_back({gop_start + c.slot * frame, c.b1, c.b2});
    }
  }
  // The pictures before the range, one a frame period up to its first
  // picture: the B-pictures of its first GOP that are not shown, and those
  // read before it, by GOP and temporal reference.
  if (!t.scan.pictures.empty()) {
    const ScannedPicture& first = t.scan.pictures[0];
    std::vector<const ScannedPicture*> lead;
    for (const ScannedPicture& p : t.scan.lead) lead.push_back(&p);
    std::stable_sort(lead.begin(), lead.end(), [](const ScannedPicture* a, const ScannedPicture* b) {
      return a->gop != b->gop ? a->gop < b->gop : a->temporal_reference < b->temporal_reference;
    });
    // These go behind the sorted lead pictures, since they belong to the range's own first GOP and
    // so come nearest to its start.
    for (const ScannedPicture& p : t.scan.pictures)
      if (p.gop == first.gop && p.type == 3 && p.temporal_reference < first.temporal_reference) lead.push_back(&p);
    for (size_t k = 0; k < lead.size(); ++k) {
      const ScannedPicture& pic = *lead[k];
      // Counts back from tick 0: three lead pictures get -3, -2 and -1 frame periods.
      const double at = -static_cast<double>(lead.size() - k) * frame;
      for (const CcBytes& c : pic.cc)
        if (c.field == field) pairs.push_back({at + c.slot * frame, c.b1, c.b2});
      const size_t g = static_cast<size_t>(pic.gop);
      // The range's first GOP is left to the loop above, which places it by temporal reference;
      // earlier GOPs start at their first lead picture.
      if (g < gop_done.size() && !gop_done[g] && pic.gop != first.gop) {
        gop_done[g] = true;
        for (const CcBytes& c : t.scan.gop_cc[g])
          if (c.field == field) pairs.push_back({at + c.slot * frame, c.b1, c.b2});
      }
    }
  }
  // Pairs were gathered by picture and GOP, and slots can reach past the next picture. The stable
  // sort puts them in time order and keeps pairs of equal time as gathered.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const SourcePair& a, const SourcePair& b) { return a.ticks < b.ticks; });
  return pairs;
}

// CC1 goes to BASE.srt; CC2, CC3 and CC4 to BASE.CCn.srt when they carry
// captions. SCC holds the first field's codes (CC1 and CC2).
bool WriteCaptions(const SubtitleTimes& t, const std::string& kind, const std::string& base, std::string* error) {
  const FrameTimeline& tl = t.timeline;
  if (kind == "scc") {
    const std::vector<SourcePair> pairs = FieldPairs(t, 0);
    std::vector<TimedCcBytes> out;
    for (const SourcePair& s : pairs) {
      const int64_t f = tl.FrameAt(s.ticks);
      // Drops pairs from before the range, with half a tick allowed for rounding, and those past
      // the last frame. The SRT branch below does feed the earlier pairs to its decoder, so codes
      // sent before the range still count there.
      if (s.ticks < -0.5 || f >= tl.frames()) continue;
      out.push_back({tl.OutputMs(f), s.b1, s.b2});
    }
    return WriteWholeFile(base + ".scc", SccText(out), error);
  }
  for (int cc = 1; cc <= 4; ++cc) {
    // CC1 and CC2 come from field 0, CC3 and CC4 from field 1; 2 - cc % 2 gives channels 1, 2, 1,
    // 2.
    const std::vector<SourcePair> pairs = FieldPairs(t, (cc - 1) / 2);
    Cc608Decoder dec(2 - cc % 2);
    for (const SourcePair& s : pairs) dec.Pair(s.b1, s.b2, static_cast<int64_t>(std::llround(s.ticks)));
    dec.Finish(int64_t{1} << 60);  // a caption still shown lasts to the last frame
    const std::vector<Caption> timed = TimeCaptions(dec.captions, tl);
    // CC1 is written even when empty, so a successful run leaves a BASE.srt.
    if (cc > 1 && timed.empty()) continue;
    const std::string name = cc == 1 ? base + ".srt" : base + ".CC" + std::to_string(cc) + ".srt";
    if (!WriteWholeFile(name, SrtText(timed), error)) return false;
  }
  return true;
}

}  // namespace

std::vector<double> UnitTicks(const SubtitleTimes& t, const ScannedStream& s) {
  // Indexed in reading order, as the anchors are; -1 marks a picture that is not in the display
  // order.
  std::vector<double> start_of(t.scan.pictures.size(), -1.0);
  for (size_t k = 0; k < t.order.size(); ++k)
    start_of[t.order[k]] = static_cast<double>(t.first_field[k]) * t.field_ticks;
  // Needs a non-empty order; both callers check that first.
  const uint32_t zero = t.scan.pictures[t.order[0]].pts;
  std::vector<double> at = TicksFrom(s.units, zero);
  for (size_t k = 0; k < s.units.size(); ++k) {
    const int64_t a = s.anchor[k];
    if (a < 0 || start_of[static_cast<size_t>(a)] < 0) continue;
    const ScannedPicture& pic = t.scan.pictures[static_cast<size_t>(a)];
    // The signed difference lets a unit be stamped before its picture: 90000 against 93003 gives
    // -3003 ticks. Units without a usable anchor keep the time counted from the first picture's
    // stamp.
    at[k] = start_of[static_cast<size_t>(a)] + static_cast<int32_t>(s.units[k].pts - pic.pts);
  }
  return at;
}

SubtitleContents ScanSubtitleContents(const Program& p) {
  SubtitleContents c;
  const int last = p.files.count() - 1;
  if (last < 0) return c;
  ScanOptions o;
  o.stream_kind = p.stream_kind;
  o.video_pid = p.settings.MPEG2_Transport_PID[0];
  // One block past the last file's size, so that a partly filled last block is inside the range.
  o.end = {last, p.files.SizeOf(last) / kBlockSize + 1};
  o.look_back = 0;
  // A stream that first appears after these pictures is not reported.
  o.max_pictures = 900;  // half a minute at most
  SubtitleScan scan;
  ScanSubtitles(p.files, o, &scan);
  c.scanned = true;
  for (int id = 0; id < 32; ++id)
    if (scan.streams[id].packets > 0) c.streams |= 1u << id;
  c.captions = scan.caption_layout;
  return c;
}

const char* CaptionLayoutName(CcLayout layout) {
  switch (layout) {
    case CcLayout::kDvd: return "dvd";
    case CcLayout::kAtsc: return "atsc";
    default: return "none";
  }
}

std::string DamagedUnitsWarning(int stream, int32_t damaged) {
  return "sub-picture stream " + std::to_string(stream) + ": " + std::to_string(damaged) + " damaged unit" +
         (damaged == 1 ? "" : "s") + " skipped";
}

// Scans the input anew on every call; a caller that also wants the captions gets both from one
// ScanSubtitleContents.
uint32_t SubPictureStreamsPresent(const Program& p) { return ScanSubtitleContents(p).streams; }

void PrintSubtitleContents(const Program& p) {
  const SubtitleContents found = ScanSubtitleContents(p);
  if (!found.scanned) return;
  std::string streams;
  for (int id = 0; id < 32; ++id) {
    if (!((found.streams >> id) & 1)) continue;
    char line[64];
    std::snprintf(line, sizeof line, "%s0x%02X (stream %d)", streams.empty() ? "" : ", ", 0x20 + id, id);
    streams += line;
  }
  std::printf("sub-pictures: %s\n", streams.empty() ? "none" : streams.c_str());
  switch (found.captions) {
    case CcLayout::kDvd: std::printf("captions:     EIA-608 in GOP user data (DVD layout)\n"); break;
    case CcLayout::kAtsc: std::printf("captions:     EIA-608 in picture user data (ATSC A/53)\n"); break;
    default: std::printf("captions:     none\n"); break;
  }
}

bool WriteSubtitles(const Program& p, const SubtitleChoice& c, const StreamLocation& start, const StreamLocation& end,
                    const DiscTitle* disc, const std::string& base, std::string* error,
                    std::vector<std::string>* warnings) {
  // The frame selection and picture_frames keep their defaults, so fields are paired and all
  // frames of the project's window count.
  RangeSource r;
  r.files = &p.files;
  r.stream_kind = p.stream_kind;
  r.video_pid = p.settings.MPEG2_Transport_PID[0];
  r.field_operation = p.settings.Field_Operation;
  r.start = start;
  r.end = end;
  r.window = p.project.frames;
  return WriteRangeSubtitles(r, c, disc, base, error, warnings);
}

bool WriteRangeSubtitles(const RangeSource& r, const SubtitleChoice& c, const DiscTitle* disc, const std::string& base,
                         std::string* error, std::vector<std::string>* warnings) {
  SubtitleTimes t;
  TimeRange(r, &t);
  // Ends the call before t.order[0] is read below and in UnitTicks.
  if (t.order.empty()) return *error = "no picture in the range for the subtitles", false;
  if (!c.captions.empty()) {
    // Just a warning: the caption file is still written. Captions also go first, so they stay on
    // disk if the sub-pictures fail later.
    if (t.scan.caption_layout == CcLayout::kNone) warnings->push_back("the video carries no closed captions");
    if (!WriteCaptions(t, c.captions, base, error)) return false;
  }
  if (c.subs == "none") return true;
  auto language_of = [disc](int id) {
    if (disc)
      for (const DiscSubtitle& s : disc->subtitles)
        if (s.stream_id == 0x20 + id && !s.language.empty()) return s.language;
    return std::string();
  };
  // "none" has returned above and "all" is excluded here, so a lower-case first letter means a
  // language. Otherwise the text reaches std::stoi, which is why it has to pass
  // CheckSubtitleChoice beforehand.
  const bool by_language = std::islower(static_cast<unsigned char>(c.subs[0])) && c.subs != "all";
  const ScannedPicture& first = t.scan.pictures[t.order[0]];
  int written = 0;
  for (int id = 0; id < 32; ++id) {
    const ScannedStream& s = t.scan.streams[id];
    const std::string language = language_of(id);
    // A language can match several streams, and each of them is written; a number matches one.
    if (by_language ? language != c.subs : c.subs != "all" && std::stoi(c.subs) != id) continue;
    if (s.packets == 0) continue;
    // Tested once a wanted stream has packets, because UnitTicks counts from this stamp; captions
    // alone do without it.
    if (!first.has_pts) return *error = "the range's first picture has no time stamp for the sub-pictures", false;
    TimedSubPictures timed = TimeSubPictures(s.units, UnitTicks(t, s), t.timeline);
    timed.damaged += s.damaged;
    if (timed.damaged > 0) warnings->push_back(DamagedUnitsWarning(id, timed.damaged));
    VobSubTrack track;
    track.id = id;
    if (!language.empty()) track.language = language;
    track.width = t.scan.width > 0 ? t.scan.width : 720;
    track.height = t.scan.height > 0 ? t.scan.height : 480;
    // A disc palette with all entries zero counts as absent, and the default one is used.
    // `palette` can be true only with a disc, so the copy below does not read through a null
    // pointer.
    bool palette = false;
    if (disc)
      for (uint32_t e : disc->palette) palette |= e != 0;
    std::copy(palette ? disc->palette : kDefaultPalette, (palette ? disc->palette : kDefaultPalette) + 16,
              track.palette);
    // The stream number keeps names apart when languages repeat: "movie en 0" and "movie en 1".
    // "und" goes into the file name alone; track.language is left as it was.
    const std::string name = language.empty() ? "und" : language;
    if (!WriteVobSub(base + " " + name + " " + std::to_string(id), track, timed.events, error)) return false;
    ++written;
  }
  // Finding nothing is a warning for "all" but an error for a stream or language asked for by
  // name.
  if (written == 0) {
    if (c.subs == "all") {
      warnings->push_back("the input carries no sub-picture stream");
      return true;
    }
    *error = by_language
                 ? "no sub-picture stream in language '" + c.subs + "'" + (disc ? "" : " (languages come from a disc)")
                 : "no sub-picture stream " + c.subs + " in the range";
    return false;
  }
  return true;
}

}  // namespace kestrel
