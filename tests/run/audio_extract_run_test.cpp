// Audio extraction seen from the run: runs that only note the formats,
// outputs that cannot be created, the Pre-Scale Decision, and the `prescale`
// and `wav` commands.

#include <gtest/gtest.h>

#include <cmath>

#include "app/run_events.h"
#include "app/statistics.h"
#include "app/ui_services.h"
#include "project/project_file.h"
#include "run/audio_extract.h"
#include "run/audio_extract_support.h"
#include "run/run_driver.h"

namespace kestrel {
namespace {

using namespace testing;

// A program with the file list open and its first picture shown.
class AudioRun : public ::testing::Test {
 protected:
  // Loads one file the way a user would before a range run: the list is filled, the state reset
  // and the whole input selected before a first-picture run starts. It appends to the list without
  // emptying it, so a test that needs another file must close the list itself. A failed ASSERT
  // here leaves just this helper, not the calling test.
  void Open(const std::string& file) {
    p.settings.Track_Number = 0;
    ASSERT_TRUE(AppendFile(p.files, file));
    ResetForNewFileList(p);
    SelectWholeInput(p);
    StartRun(p, kModeFirstPicture);
    WaitForRun(p);
    ui.ProcessPendingEvents();
    ASSERT_TRUE(p.run.decoder_ready.load());
  }
  // Returns when the run has ended and its queued events have been handled, so a test can check
  // files, fields and dialog texts right after it without racing the run.
  void RangeRun() {
    LockForRangeRun(p);
    StartRun(p, kModeRange);
    WaitForRun(p);
    ui.ProcessPendingEvents();
  }
  std::string Info() { return ui.Text(kStatisticsDialog, kFieldInfo); }

  // The order matters: follow_p is built from p and ui, so it is declared last. Members are
  // destroyed in reverse, which takes it down while both still exist.
  HeadlessUi ui;
  Program p;
  FollowRuns follow_p{p, ui};
};

// Preview and first-picture runs write nothing but note the formats met.
TEST_F(AudioRun, RunsWithoutOutputOnlyNoteTheFormats) {
  const fs::path dir = FreshDir("preview");
  Open(FixturePath("vob_ac3_two_tracks.vob"));
  // Mode 0 writes every AC-3 track when a project is made, and the output base points into the
  // fresh folder. An empty folder afterwards therefore comes from the kind of run, not from the
  // settings.
  p.settings.AC3 = 0;
  p.audio.output_base = (dir / "out").string();
  p.run.display_on.store(1);
  RangeRun();
  EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
  EXPECT_TRUE(FileNames(dir).empty());
  EXPECT_EQ(p.demux.track_format[0], kTrackAc3);
  EXPECT_EQ(p.demux.track_format[1], kTrackAc3);
  EXPECT_EQ(p.demux.track_format[2], kTrackNone);
  EXPECT_EQ(Ac3FormatText(p, 0), "DD 3/2 448");
  EXPECT_EQ(Ac3FormatText(p, 1), "DD 2/0 192");
}

// An output file that cannot be created is reported; the run goes on and
// ends normally, the video indexed as usual.
TEST_F(AudioRun, UncreatableOutputIsReportedAndTheRunGoesOn) {
  // The cases reach the different writers: raw copies of two tracks, a decoded WAV, the same WAV
  // resampled to 44.1 kHz (src 4), LPCM and MPEG audio.
  struct Case {
    const char* fixture;
    int ac3;
    int src;
  } cases[] = {{"vob_ac3_two_tracks.vob", 0, 0},
               {"vob_ac3.vob", 2, 0},
               {"vob_ac3.vob", 2, 4},
               {"vob_lpcm.vob", 2, 0},
               {"vob_mpa.vob", 1, 0}};
  const fs::path dir = FreshDir("uncreatable");
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    // Open appends to the list, so later cases close the previous file first and then repeat its
    // setup without the first-picture run.
    if (first) {
      Open(FixturePath(c.fixture));
    } else {
      CloseAll(p.files);
      ASSERT_TRUE(AppendFile(p.files, FixturePath(c.fixture)));
      ResetForNewFileList(p);
      SelectWholeInput(p);
    }
    first = false;
    p.settings.AC3 = c.ac3;
    p.settings.SRC_Precision = c.src;
    // The project file is created in a folder that exists, and the base is redirected afterwards.
    // That way the audio outputs fail while the .kpf can still be completed and checked below.
    ASSERT_TRUE(OpenProjectFile(p, (dir / "out").string()));
    p.project.base = (dir / "missing" / "out").string();  // audio goes to a folder that does not exist
    p.run.project_output_active.store(1);
    RangeRun();
    EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
    const std::vector<std::string>& errors = p.audio.output_errors;
    // One error per output: mode 0 tries both tracks of the two-track fixture, the other cases try
    // a single file.
    ASSERT_EQ(errors.size(), c.ac3 == 0 ? 2u : 1u);
    // A prefix match, since the rest of the name (format, channels, delay) differs from case to
    // case.
    EXPECT_EQ(errors[0].rfind("cannot create " + (dir / "missing" / "out ").string(), 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("No such file or directory"), std::string::npos) << errors[0];
    EXPECT_EQ(Info(), "F.E.!");
    const std::string kpf = ReadFileText(dir / "out.kpf");
    EXPECT_NE(kpf.find("\n7 0 "), std::string::npos);
    EXPECT_EQ(kpf.substr(kpf.size() - 8), "FINISHED");
  }
}

// The command line says so and exits with 1; the project is still complete.
// Files that cannot be written (a full disk) are reported the same way.
TEST(AudioCli, UnwritableOutputFailsTheCommand) {
  // The output name has to be known before the run so that an obstacle can be put in its place.
  // The raw copy's name carries the delay, taken here from ffprobe's packets; the WAV's name does
  // not, as its delay is applied to the samples.
  const std::string vob = FixturePath("vob_ac3.vob");
  const AudioStart s = FirstAudioAfterVideo(ProbePackets(vob), StreamIndexOfId(vob, "0x80"), 0);
  const std::string raw = "out AC3 T01 2_0ch 192Kbps DELAY " + std::to_string(s.delay_ms) + "ms.ac3";
  const std::string wav = "out AC3 T01 2_0ch 192Kbps 48KHz.wav";
  struct Case {
    const char* sets;
    std::string name;
    bool full_disk;  // the name leads to /dev/full; else it is a folder
    std::string err;
  } cases[] = {
      {"--set AC3=1", raw, false, "kestrel: cannot create " + raw + ": Is a directory\n"},
      {"--set AC3=1", raw, true, "kestrel: writing " + raw + ": No space left on device\n"},
      {"--set AC3=2", wav, false, "kestrel: cannot create " + wav + ": Is a directory\n"},
      {"--set AC3=2", wav, true, "kestrel: writing " + wav + ": No space left on device\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.full_disk ? " on a full disk" : " as a folder"));
    const fs::path dir = FreshDir("cli-unwritable" + std::to_string(n++));
    // The two obstacles fail at different moments. A folder cannot be opened for writing, while
    // /dev/full opens normally and refuses the data, hence "cannot create" in one message and
    // "writing" in the other.
    if (c.full_disk)
      fs::create_symlink("/dev/full", dir / c.name);
    else
      fs::create_directory(dir / c.name);
    CliResult r = RunKestrel(dir, std::string("project --set Track_Number=0 ") + c.sets + " -o out " + Q(vob));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.err);
    const std::string kpf = ReadFileText(dir / "out.kpf");
    EXPECT_EQ(kpf.substr(kpf.size() - 8), "FINISHED");
  }
}

// ffmpeg's decode of the track from where a run from the file's start picks
// it up, with dynamic range control off, and the delay applied as the WAV
// output applies it.
std::vector<int16_t> ReferenceDecode(const std::string& vob, const fs::path& dir) {
  const AudioStart s = FirstAudioAfterVideo(ProbePackets(vob), StreamIndexOfId(vob, "0x80"), 0);
  std::vector<uint8_t> raw = FfmpegAudio(vob, "0:a:0", "ac3");
  // The stream is cut before decoding, not after: AC-3 blocks overlap, so the first samples depend
  // on whether earlier frames were decoded. The file stays in `dir`, which callers must allow for
  // when they list it.
  WriteFile(dir / "tail.ac3", std::vector<uint8_t>(raw.begin() + s.bytes_before, raw.end()));
  std::vector<int16_t> pcm = Samples(FfmpegAudio((dir / "tail.ac3").string(), "0:a:0", "s16le", "-drc_scale 0"));
  // 48 samples per ms times two channels gives 96 values: a delay of -40 ms removes 3840 values
  // (7680 bytes), +100 ms puts 9600 zeros in front.
  const int64_t samples = int64_t{s.delay_ms} * 96;  // 48 kHz, two channels
  if (samples < 0) pcm.erase(pcm.begin(), pcm.begin() + std::min<int64_t>(-samples, pcm.size()));
  if (samples > 0) pcm.insert(pcm.begin(), static_cast<size_t>(samples), int16_t{0});
  return pcm;
}

// The decision run decodes the selected track, writes nothing, and gives the
// gain that brings its peak to Norm_Ratio percent; normalisation is turned off.
TEST_F(AudioRun, PrescaleDecisionOnAQuietTrack) {
  const fs::path dir = FreshDir("decision");
  const std::string vob = FixturePath("vob_ac3.vob");
  const int ref_peak = PeakOf(ReferenceDecode(vob, dir));
  ASSERT_GT(ref_peak, 1000);
  // With the peak below half of full scale the expected gain is above 29491.2 / 16384 = 1.8, so a
  // gain left at 1 cannot pass.
  ASSERT_LT(ref_peak, 16384) << "a quiet track";
  Open(vob);
  // Matches the reference, which was decoded with -drc_scale 0; with range control on, the peaks
  // would not be comparable.
  p.settings.DR_Control = 0;
  p.settings.Norm_Enabled = 1;
  p.settings.Norm_Ratio = 90;
  p.audio.output_base = (dir / "out").string();
  BeginPrescaleRun(p);
  RangeRun();
  EXPECT_EQ(p.run.finish_code.load(), kFinishEndOfInput);
  const AudioExtraction& ax = p.audio;
  ASSERT_TRUE(ax.prescale_decided);
  // 327.68 is one percent of 32768, so 90 percent asks for a peak of 29491.2. The half percent of
  // tolerance below leaves room for rounding differences between the two decoders.
  const double want = 90 * 327.68 / ref_peak;
  EXPECT_NEAR(ax.prescale_gain, want, want * 0.005);
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", ax.prescale_gain);
  EXPECT_EQ(Info(), text);
  EXPECT_EQ(p.settings.Norm_Enabled, 0);
  // The decision run must leave no mode of its own behind, because the next range run uses the
  // same program state.
  EXPECT_FALSE(p.video.skip_video());
  EXPECT_FALSE(p.run.prescale_run_active.load());
  // The one file here is the reference's own input, written by ReferenceDecode.
  EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"tail.ac3"}));

  // The track not present: no decision, the gain stays 1.
  p.settings.Track_Number = 3;
  // Clears the gain decided above, so that the values checked after the second run cannot be left
  // over from the first.
  ResetPrescale(p);
  BeginPrescaleRun(p);
  RangeRun();
  EXPECT_FALSE(p.audio.prescale_decided);
  EXPECT_EQ(p.audio.prescale_gain, 1.0);
  EXPECT_EQ(Info(), "N.A.");
}

// `kestrel prescale` prints the gain; `project --prescale GAIN` decodes at it.
TEST(AudioCli, PrescaleThenProject) {
  const fs::path dir = FreshDir("cli-prescale");
  const std::string vob = FixturePath("vob_ac3.vob");
  // The reference gets its own folder because its tail.ac3 would break the check that `dir` stays
  // empty.
  const std::vector<int16_t> ref = ReferenceDecode(vob, FreshDir("cli-prescale-ref"));
  const int ref_peak = PeakOf(ref);
  CliResult r = RunKestrel(dir, "prescale --set Track_Number=0 --set DR_Control=0 " + Q(vob));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(FileNames(dir).empty()) << "a decision writes nothing";
  const double gain = std::stod(r.out);
  // No Norm_Ratio is given, and the gain aims at full scale, 32768.
  EXPECT_NEAR(gain, 32768.0 / ref_peak, 32768.0 / ref_peak * 0.005);

  // The printed text is passed on unchanged except for its newline, so the project decodes at the
  // same number that `gain` was parsed from.
  r = RunKestrel(dir, "project --set Track_Number=0 --set AC3=2 --set DR_Control=0 --prescale " +
                          r.out.substr(0, r.out.size() - 1) + " -o out " + Q(vob));
  ASSERT_EQ(r.code, 0) << r.err;
  const WavFile w = ReadWav(dir / "out AC3 T01 2_0ch 192Kbps 48KHz.wav");
  ASSERT_TRUE(w.ok);
  const std::vector<int16_t> got = Samples(w.data, 0);
  ASSERT_EQ(got.size(), ref.size());
  EXPECT_GE(PeakOf(got), 32767 * 0.99);
  // Every sample is the reference times the gain.
  int worst = 0;
  // The product is not clipped, so a reference sample pushed beyond the 16-bit range counts as a
  // difference.
  for (size_t i = 0; i < got.size(); ++i)
    worst = std::max(worst, std::abs(got[i] - static_cast<int>(std::lround(ref[i] * gain))));
  // The decoders may differ by 8 steps before the gain, which multiplies that difference; 2 more
  // cover rounding. A gain of 3 allows 26.
  EXPECT_LE(worst, static_cast<int>(8 * gain) + 2);
}

// Exit code 2 stands for a command line that cannot be used, 1 for a command that started and
// failed. Track_Number counts from 0 but messages count from 1, so track 1 is reported as "track
// 2". "2x" shows that a number followed by other text is refused.
TEST(AudioCli, PrescaleErrors) {
  const fs::path dir = FreshDir("cli-prescale-errors");
  const std::string vob = FixturePath("vob_ac3.vob");
  struct Case {
    std::string args;
    int code;
    std::string out, err;
  } cases[] = {
      {"prescale --set Track_Number=1 " + Q(vob), 1, "N.A.\n",
       "kestrel: no AC-3 audio of track 2 decoded in the range\n"},
      {"prescale --set Track_Number=255 " + Q(vob), 2, "",
       "kestrel: prescale needs a track: --set Track_Number=0..7 (see kestrel prescale --help)\n"},
      {"prescale --set Track_Number=0", 2, "", "kestrel: prescale needs an INPUT (see kestrel prescale --help)\n"},
      {"prescale --set Track_Number=0 nothing.vob", 1, "",
       "kestrel: cannot open nothing.vob: No such file or directory\n"},
      {"project --prescale 0 -o x " + Q(vob), 2, "",
       "kestrel: --prescale needs a GAIN above 0 and at most 1000, got '0'\n"},
      {"project --prescale 2x -o x " + Q(vob), 2, "",
       "kestrel: --prescale needs a GAIN above 0 and at most 1000, got '2x'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    CliResult r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  CliResult r = RunKestrel(dir, "prescale --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: kestrel prescale", 0), 0u);
}

// `kestrel wav` runs Process WAV on each input.
TEST(AudioCli, WavCommand) {
  const fs::path dir = FreshDir("cli-wav");
  // The bitexact flags keep ffmpeg from adding a metadata chunk. ReadWav takes everything after
  // byte 44 as samples, so an extra chunk would be counted as audio; the size check below (48000 x
  // 2 channels x 2 bytes) would catch it.
  ASSERT_EQ(
      Shell("ffmpeg -v error -nostdin -y -f lavfi -i sine=f=500:r=48000:d=1 -ac 2 -c:a pcm_s16le -fflags +bitexact "
            "-flags:a +bitexact " +
            Q((dir / "in.wav").string())),
      0);
  ASSERT_EQ(Shell("ffmpeg -v error -nostdin -y -f lavfi -i sine=f=500:r=48000:d=1 -ac 1 -c:a pcm_s16le " +
                  Q((dir / "mono.wav").string())),
            0);
  const WavFile in = ReadWav(dir / "in.wav");
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(in.data.size(), 192000u) << "a plain 44-byte header";

  CliResult r = RunKestrel(dir, "wav --delay 100 -o out.wav in.wav");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "out 48KHz DELAY 100ms compensated.wav\n");
  WavFile w = ReadWav(dir / "out 48KHz DELAY 100ms compensated.wav");
  ASSERT_TRUE(w.ok);
  // 100 ms x 48 samples x 4 bytes per stereo pair = 19200 bytes of silence, followed by the input
  // unchanged.
  std::vector<uint8_t> want(19200, 0);
  want.insert(want.end(), in.data.begin(), in.data.end());
  EXPECT_TRUE(w.data == want);
  EXPECT_EQ(w.data_size, want.size());

  // Without -o the output name is built from the input's name, and the negative delay cuts from
  // the start.
  r = RunKestrel(dir, "wav --set SRC_Precision=4 --delay -40 in.wav");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "in 44.1KHz DELAY -40ms compensated.wav\n");
  w = ReadWav(dir / "in 44.1KHz DELAY -40ms compensated.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.data_size, w.data.size());
  // 40 ms at 48 kHz is 7680 bytes, and 0.91875 is 44100 / 48000: 184320 x 0.91875 = 169344 bytes,
  // give or take one stereo pair.
  EXPECT_NEAR(static_cast<double>(w.data.size()), (in.data.size() - 7680) * 0.91875, 4);

  struct Case {
    std::string args;
    int code;
    std::string err;
  } cases[] = {
      {"wav", 2, "kestrel: wav needs an IN.wav (see kestrel wav --help)\n"},
      {"wav --delay", 2, "kestrel: --delay needs MS\n"},
      {"wav --delay 1.5 in.wav", 2,
       "kestrel: --delay needs whole milliseconds, at most 10000000 either way, got '1.5'\n"},
      {"wav --delay 10000001 in.wav", 2,
       "kestrel: --delay needs whole milliseconds, at most 10000000 either way, got '10000001'\n"},
      {"wav -o x in.wav in.wav", 2, "kestrel: -o BASE names the output of a single IN.wav (see kestrel wav --help)\n"},
      {"wav mono.wav", 1, "kestrel: mono.wav: Support 16-bit 48/44.1KHz Stereo LPCM Only !\n"},
      {"wav gone.wav", 1, "kestrel: cannot open gone.wav: No such file or directory\n"},
      {"wav -o missing/out in.wav", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = RunKestrel(dir, c.args);
    EXPECT_EQ(r.code, c.code);
    // An empty `err` means the wording is left open; the message must still be exactly one line.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
  r = RunKestrel(dir, "wav --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("usage: kestrel wav", 0), 0u);
}

}  // namespace
}  // namespace kestrel
