// kestrel_get_audio against the WAV that `kestrel project` writes for the
// same input, track and frames at the same commit: the same samples, byte
// for byte, from random starts, and silence past the end.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace {

namespace fs = std::filesystem;
namespace kt = kestrel::testing;

// Paths are quoted because the commands below pass through a shell, where a space in a directory
// name would otherwise split the argument.
std::string Q(const std::string& s) { return kestrel_fixtures::ShellQuote(s); }

// The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted by
// 24 would reach the sign bit of an int. Bytes 44 AC 00 00 give 0x44 + 0xAC00 = 44100.
uint32_t Le32(const uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

// The data chunk of the one WAV in dir; empty when there is none.
std::vector<uint8_t> WavData(const fs::path& dir, int* channels, int* rate) {
  // Directory order is unspecified, so callers keep a single WAV in dir. A WAV without a data
  // chunk is passed over and the search goes on.
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".wav") continue;
    std::ifstream f(e.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". The condition guarantees that
    // the 8 bytes of id and length can be read.
    for (size_t at = 12; at + 8 <= all.size();) {
      const size_t length = Le32(&all[at + 4]);
      // The chunk's body starts at at + 8 with a two-byte format tag, so the channel count lies at
      // + 10 and the rate at + 12. This chunk has to come before the data chunk, whose branch
      // returns; otherwise the caller's values stay as they were.
      if (!std::memcmp(&all[at], "fmt ", 4)) {
        *channels = all[at + 10] | all[at + 11] << 8;
        *rate = static_cast<int>(Le32(&all[at + 12]));
      }
      // The end is clamped to the file's size, so a length field larger than what follows gives
      // the bytes present instead of a range past the buffer.
      if (!std::memcmp(&all[at], "data", 4))
        return {all.begin() + static_cast<ptrdiff_t>(at + 8),
                all.begin() + static_cast<ptrdiff_t>(std::min(all.size(), at + 8 + length))};
      // RIFF pads a chunk of odd length with one byte: a length of 5 advances by 8 + 5 + 1 = 14.
      at += 8 + length + (length & 1);
    }
  }
  return {};
}

// track goes both to the command line, as Track_Number, and to the library calls, so one number
// has to mean the same track in both.
struct AudioCase {
  const char* name;
  const char* input;
  int track;
  const char* args;  // more options of `kestrel project`
};

// The first field becomes both the test's name and part of its directory's name, so it must be
// unique and hold only letters, digits and underscores, as GoogleTest requires.
const AudioCase kAudioCases[] = {
    {"ac3", "vob_ac3.vob", 0, ""},
    {"ac3_second_track", "vob_ac3_two_tracks.vob", 1, ""},
    {"lpcm", "vob_lpcm.vob", 0, ""},
    {"lpcm24", "vob_lpcm24.vob", 0, ""},
    {"ts", "ts_default_pids.ts", 0, ""},
    {"frames_window", "vob_ac3.vob", 0, "--from 7 --to 40"},
    {"split_files", "split_unaligned/VTS_01_1.VOB", 0, ""},
    {"cut_input", "vob_truncated.vob", 0, ""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AudioCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class LibraryAudio : public ::testing::TestWithParam<AudioCase> {};

// One run of the command line leaves a project file and a WAV in dir. The library opens the
// project, and the WAV serves as the expected result for random ranges, for a range across the end
// and for the whole track.
TEST_P(LibraryAudio, SamplesEqualTheCommandLinesWav) {
  const AudioCase& c = GetParam();
  const fs::path dir = kt::TempDir(std::string("audio-") + c.name);
  const std::string input = FixturePath(c.input);
  // The cd makes the relative output name p land in dir, where p.kpf is opened and the WAV is
  // looked for.
  ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project --set Track_Number=" +
                      std::to_string(c.track) + " " + c.args + " -o p " + Q(input) + " >/dev/null 2>&1"),
            0);
  int channels = 0, rate = 0;
  const std::vector<uint8_t> wav = WavData(dir, &channels, &rate);
  // At four bytes a sample this also ensures n is over 4000, so the modulo by n and the start at n
  // - 1000 below are valid.
  ASSERT_GT(wav.size(), 16000u) << "the command line wrote no WAV of a tenth of a second";
  ASSERT_EQ(channels, 2);
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), nullptr), KESTREL_OK);
  kestrel_audio_info info;
  // The fill makes a field the call leaves unwritten stand out. size is set afterwards because the
  // fill would overwrite it.
  std::memset(&info, 0x5A, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(kestrel_get_audio_info(s, c.track, &info), KESTREL_OK);
  EXPECT_EQ(info.sample_rate, rate);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.bits_per_sample, 16);
  ASSERT_EQ(info.block_align, 4);
  const int64_t n = info.sample_count;
  // A sample here covers both channels: 2 channels of 2 bytes make 4 bytes.
  ASSERT_EQ(n * 4, static_cast<int64_t>(wav.size()));

  // The fixed seed repeats the same ranges on every run, so a failure can be reproduced.
  std::mt19937_64 rng(0x19);
  // The samples of one video frame, rounded down, plus one: at 48000 Hz and 30000/1001 frames a
  // second, 48000 * 1001 / 30000 = 1601, and so 1602.
  const int64_t frame_samples = int64_t{rate} * kestrel_get_info(s)->fps_den / kestrel_get_info(s)->fps_num + 1;
  for (int i = 0; i < 40; ++i) {
    const int64_t first = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
    // Odd passes ask for a frame's worth, even ones for 0 to 4999 samples, so an empty request is
    // possible too.
    const int64_t count = i % 2 ? frame_samples : static_cast<int64_t>(rng() % 5000);
    SCOPED_TRACE("samples " + std::to_string(first) + " + " + std::to_string(count));
    // Four bytes more than asked for act as a guard. They also keep the buffer from being empty
    // when count is 0.
    std::vector<uint8_t> got(static_cast<size_t>(count) * 4 + 4, 0xEE);
    ASSERT_EQ(kestrel_get_audio(s, c.track, first, count, got.data()), KESTREL_OK);
    // first is below n, so at least one sample is available. With n = 10000, first = 9000 and
    // count = 1602, 1000 samples must match the WAV and the other 602 must be zero.
    const int64_t inside = std::min(count, n - first);
    ASSERT_EQ(std::memcmp(got.data(), &wav[static_cast<size_t>(first) * 4], static_cast<size_t>(inside) * 4), 0);
    for (size_t b = static_cast<size_t>(inside) * 4; b < static_cast<size_t>(count) * 4; ++b) ASSERT_EQ(got[b], 0);
    EXPECT_EQ(got[static_cast<size_t>(count) * 4], 0xEE) << "written past count";
    // The same samples as floats, v / 32768, and nothing past count.
    std::vector<float> floats(static_cast<size_t>(count) * 2 + 1, 7.0f);
    ASSERT_EQ(kestrel_get_audio_float(s, c.track, first, count, floats.data()), KESTREL_OK);
    for (size_t v = 0; v < static_cast<size_t>(count) * 2; ++v) {
      // v counts single channel values, two to a sample: first = 100 and v = 3 give byte 406, the
      // second channel of sample 101.
      const size_t at = static_cast<size_t>(first) * 4 + v * 2;
      // Past the WAV's end the expected value is 0. The cast to int16_t restores the sign: bytes
      // FF FF become -1.
      const int16_t sample = at + 1 < wav.size() ? static_cast<int16_t>(wav[at] | wav[at + 1] << 8) : 0;
      // Exact equality is right here, as a 16-bit integer divided by a power of two has an exact
      // float value.
      ASSERT_EQ(floats[v], static_cast<float>(sample) / 32768.0f) << "value " << v;
    }
    // 7.0 lies outside the range of v / 32768, so no converted sample could be mistaken for the
    // guard.
    EXPECT_EQ(floats.back(), 7.0f) << "written past count";
  }
  // Across the end: the last samples, then silence.
  std::vector<uint8_t> tail(4000 * 4, 0xEE);
  // 1000 samples (4000 bytes) lie inside the track and 3000 (12000 bytes) beyond it.
  ASSERT_EQ(kestrel_get_audio(s, c.track, n - 1000, 4000, tail.data()), KESTREL_OK);
  EXPECT_EQ(std::memcmp(tail.data(), &wav[wav.size() - 4000], 4000), 0);
  EXPECT_EQ(std::vector<uint8_t>(tail.begin() + 4000, tail.end()), std::vector<uint8_t>(3000 * 4, 0));
  // Every sample, in one call.
  std::vector<uint8_t> whole(wav.size());
  ASSERT_EQ(kestrel_get_audio(s, c.track, 0, n, whole.data()), KESTREL_OK);
  EXPECT_TRUE(whole == wav);
  kestrel_close(s);
}

INSTANTIATE_TEST_SUITE_P(Tracks, LibraryAudio, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A source of kestrel_index gives the audio of `kestrel project` for its inputs.
TEST(LibraryAudioIndex, IndexedSourceGivesTheProjectsSamples) {
  // The command line only supplies the expected WAV; the library indexes the input itself and
  // never opens the project file.
  const fs::path dir = kt::TempDir("audio-index");
  const std::string input = FixturePath("vob_ac3.vob");
  ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project --set Track_Number=0 -o p " +
                      Q(input) + " >/dev/null 2>&1"),
            0);
  int channels = 0, rate = 0;
  const std::vector<uint8_t> wav = WavData(dir, &channels, &rate);
  // With an empty WAV the final comparison would hold trivially.
  ASSERT_FALSE(wav.empty());
  const char* inputs[] = {input.c_str()};
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_index(&s, inputs, 1, nullptr, nullptr, nullptr), KESTREL_OK);
  std::vector<uint8_t> got(wav.size());
  ASSERT_EQ(kestrel_get_audio(s, 0, 0, static_cast<int64_t>(wav.size() / 4), got.data()), KESTREL_OK);
  EXPECT_TRUE(got == wav);
  kestrel_close(s);
}

// The chosen track of kestrel_index2 (KESTREL_TRACK_CHOSEN): a disc's by
// language or number, or when none is chosen its first, as `kestrel project`
// with --audio-lang or --audio-track writes its WAV.
TEST(LibraryAudioChosen, TrackOfTheIndexOptionsIsTheCommandLines) {
  // args and the four fields after it state the same choice twice, once for the command line and
  // once for kestrel_index_options, and must be changed together.
  struct Case {
    const char* input;
    const char* args;  // of `kestrel project`
    int title, first_chapter, audio_track;
    const char* audio_language;
  };
  const Case cases[] = {
      {"dvd_disc.iso", "--title 1 --audio-lang fr", 1, 0, 0, "fr"},  // LPCM
      {"dvd_disc", "--title 1 --chapters 2 --audio-track 4", 1, 2, 4, nullptr},
      {"dvd_disc", "--title 1 --audio-track 1", 1, 0, 0, nullptr},  // none chosen: the first
      {"vob_ac3_two_tracks.vob", "--audio-track 2", 0, 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + c.args);
    const fs::path dir = kt::TempDir("audio-chosen");
    // Every case uses the same directory name. Emptying it keeps WavData from picking up the WAV
    // of the case before.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string input = FixturePath(c.input);
    ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project " + c.args + " -o p " +
                        Q(input) + " >/dev/null 2>&1"),
              0);
    int channels = 0, rate = 0;
    const std::vector<uint8_t> wav = WavData(dir, &channels, &rate);
    ASSERT_GT(wav.size(), 4000u);
    kestrel_index_options o;
    // Defaults come first, so only the four fields set below differ from them.
    kestrel_default_index_options(&o);
    o.title = c.title;
    o.first_chapter = c.first_chapter;
    o.audio_track = c.audio_track;
    o.audio_language = c.audio_language;
    const char* inputs[] = {input.c_str()};
    kestrel_source* s = nullptr;
    ASSERT_EQ(kestrel_index2(&s, inputs, 1, nullptr, &o), KESTREL_OK);
    kestrel_audio_info info{};
    info.size = sizeof info;
    ASSERT_EQ(kestrel_get_audio_info(s, KESTREL_TRACK_CHOSEN, &info), KESTREL_OK);
    // This must hold before the read below, which writes sample_count * 4 bytes into a buffer of
    // the WAV's size.
    ASSERT_EQ(info.sample_count * 4, static_cast<int64_t>(wav.size()));
    std::vector<uint8_t> got(wav.size());
    ASSERT_EQ(kestrel_get_audio(s, KESTREL_TRACK_CHOSEN, 0, info.sample_count, got.data()), KESTREL_OK);
    EXPECT_TRUE(got == wav);
    kestrel_close(s);
  }
}

// The settings' DRC and downmix reach the decoder as DR_Control and
// DS_Downmix reach the command line's: a 5.1 VOB of FFmpeg's, decoded with
// each, equals the command line's WAV; the downmixes differ.
TEST(LibraryAudioSettings, DrcAndDownmixAsTheCommandLines) {
  const fs::path dir = kt::TempDir("audio-settings");
  const std::string vob = (dir / "in51.vob").string();
  // Needs ffmpeg on the path. Each of the six channels carries a tone of its own frequency, so a
  // change in how they are mixed shows in the samples.
  ASSERT_EQ(kt::Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=352x240:r=30000/1001:d=2 -f lavfi -i "
                      "'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*660*t)|0.3*sin(2*PI*60*t)|"
                      "0.3*sin(2*PI*770*t)|0.9*sin(2*PI*880*t):c=5.1:s=48000:d=2' -c:v mpeg2video -g 15 -c:a ac3 "
                      "-b:a 448k -f dvd " +
                      Q(vob)),
            0);
  // A drc above 0 is DR_Control plus one (4 pairs with DR_Control=3), while 0 pairs with leaving
  // DR_Control unset. downmix has the same number as DS_Downmix.
  struct Case {
    int drc, downmix;  // the library's settings
    const char* sets;  // the command line's
  };
  const Case cases[] = {{0, 0, ""},
                        {1, 0, "--set DR_Control=0"},
                        {4, 0, "--set DR_Control=3"},
                        {0, 1, "--set DS_Downmix=1"},
                        {2, 1, "--set DR_Control=1 --set DS_Downmix=1"}};
  std::vector<uint8_t> plain, surround;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sets);
    // One directory per pair of settings keeps a single WAV in each. The project in "0-0" is
    // opened again at the end.
    const fs::path sub = dir / (std::to_string(c.drc) + "-" + std::to_string(c.downmix));
    fs::create_directories(sub);
    ASSERT_EQ(kt::Shell("cd " + Q(sub.string()) + " && " + Q(KESTREL_BINARY) + " project --set Track_Number=0 " +
                        c.sets + " -o p " + Q(vob) + " >/dev/null 2>&1"),
              0);
    int channels = 0, rate = 0;
    const std::vector<uint8_t> wav = WavData(sub, &channels, &rate);
    ASSERT_GT(wav.size(), 48000u);
    kestrel_settings k;
    kestrel_default_settings(&k);
    k.audio_drc = c.drc;
    k.audio_downmix = c.downmix;
    kestrel_source* s = nullptr;
    ASSERT_EQ(kestrel_open2(&s, (sub / "p.kpf").c_str(), &k), KESTREL_OK);
    std::vector<uint8_t> got(wav.size());
    ASSERT_EQ(kestrel_get_audio(s, 0, 0, static_cast<int64_t>(wav.size() / 4), got.data()), KESTREL_OK);
    EXPECT_TRUE(got == wav);
    kestrel_close(s);
    // Only the first and fourth cases have drc 0, so the two WAVs kept differ in downmix alone.
    if (c.drc == 0) (c.downmix ? surround : plain) = wav;
  }
  EXPECT_FALSE(plain == surround) << "the Dolby Surround downmix changed nothing";
  kestrel_settings bad;
  kestrel_default_settings(&bad);
  bad.audio_drc = 5;
  kestrel_source* s = nullptr;
  EXPECT_EQ(kestrel_open2(&s, (dir / "0-0" / "p.kpf").c_str(), &bad), KESTREL_ERROR_ARGUMENT);
  // Back to the defaults, so that the refusal can come only from audio_downmix.
  kestrel_default_settings(&bad);
  bad.audio_downmix = 2;
  EXPECT_EQ(kestrel_open2(&s, (dir / "0-0" / "p.kpf").c_str(), &bad), KESTREL_ERROR_ARGUMENT);
}

// A temporary WAV cut short by a full disk (a file size limit stands in for
// it) is refused, not served short.
TEST(LibraryAudioErrors, WavThatCannotBeWrittenIsAnError) {
  const fs::path dir = kt::TempDir("audio-full");
  ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project -o p " +
                      Q(FixturePath("vob_ac3.vob")) + " >/dev/null 2>&1"),
            0);
  // The lowered limit and the ignored signal belong to a process, so a child takes them on and the
  // other tests stay unaffected.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ would by default kill the child at the limit. Ignored, it lets the write fail with
    // an error that the library can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};  // the track's WAV is 280 kB
    ::setrlimit(RLIMIT_FSIZE, &limit);
    kestrel_source* s = nullptr;
    // _exit skips the exit handlers and stream buffers inherited from the test process. Status 10
    // marks a failure to open, before any audio was asked for.
    if (kestrel_open2(&s, (dir / "p.kpf").c_str(), nullptr) != KESTREL_OK) ::_exit(10);
    kestrel_audio_info info{};
    info.size = sizeof info;
    ::_exit(-kestrel_get_audio_info(s, 0, &info));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare. The status is the negated error
  // code, since an exit status cannot carry a negative number.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), -KESTREL_ERROR_IO);
}

// What has no audio, and what is asked wrongly.
TEST(LibraryAudioErrors, NoTrackAndBadArguments) {
  const fs::path dir = kt::TempDir("audio-errors");
  ASSERT_EQ(kt::Shell("cd " + Q(dir.string()) + " && " + Q(KESTREL_BINARY) + " project -o p " +
                      Q(FixturePath("vob_ac3.vob")) + " >/dev/null 2>&1"),
            0);
  kestrel_source* s = nullptr;
  ASSERT_EQ(kestrel_open2(&s, (dir / "p.kpf").c_str(), nullptr), KESTREL_OK);
  kestrel_audio_info info{};
  info.size = sizeof info;
  int16_t buffer[8];
  // Track 3 is a valid number without audio in this input, whereas 8 and -2 are no track numbers
  // at all; the two get different errors.
  EXPECT_EQ(kestrel_get_audio_info(s, 3, &info), KESTREL_ERROR_NO_AUDIO);
  EXPECT_EQ(kestrel_get_audio(s, 3, 0, 2, buffer), KESTREL_ERROR_NO_AUDIO);
  EXPECT_EQ(kestrel_get_audio_info(s, 8, &info), KESTREL_ERROR_RANGE);
  EXPECT_EQ(kestrel_get_audio_info(s, -2, &info), KESTREL_ERROR_RANGE);
  EXPECT_EQ(kestrel_get_audio(s, 0, -1, 2, buffer), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_get_audio(s, 0, 0, -2, buffer), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_get_audio(s, 0, 0, 2, nullptr), KESTREL_ERROR_ARGUMENT);
  // first + count would overflow 64 bits here, so the request is refused, unlike the distant but
  // representable start below.
  EXPECT_EQ(kestrel_get_audio(s, 0, INT64_MAX, 2, buffer), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_get_audio(nullptr, 0, 0, 2, buffer), KESTREL_ERROR_ARGUMENT);
  // Far past the end: silence.
  std::memset(buffer, 0x5A, sizeof buffer);
  ASSERT_EQ(kestrel_get_audio(s, 0, int64_t{1} << 40, 2, buffer), KESTREL_OK);
  // Two stereo samples are four values, and their OR is zero only if each one is. The fill before
  // the call shows that the silence was really written.
  EXPECT_EQ(buffer[0] | buffer[1] | buffer[2] | buffer[3], 0);
  kestrel_close(s);
}

}  // namespace
