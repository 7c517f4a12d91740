// Cutting finished audio files where a shorter video ends: ffmpeg makes the
// streams, ffprobe counts what is left (the frames, and the WAV's samples).
#include "audio/audio_cut.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/test_program.h"
#include "fixture_paths.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using kestrel_fixtures::ShellQuote;
using testing::Capture;

// The frames (packets) ffprobe reads in the file.
std::string Probed(const fs::path& file) {
  return Capture("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                 ShellQuote(file.string()));
}

TEST(AudioCut, RawFramesAndWavSamples) {
  const fs::path dir = testing::TempDir("audio-cut");
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* what;
    const char* encode;  // ffmpeg options and extension
    const char* ext;
    double start, end;
    const char* frames_left;
  } cases[] = {
      // 48 kHz AC-3: 32 ms frames; 0.1 s keeps those that start before it.
      {"AC-3 48 kHz", "-c:a ac3 -b:a 192k -ar 48000", "ac3", 0, 0.1, "4\n"},
      {"AC-3 late start", "-c:a ac3 -b:a 192k -ar 48000", "ac3", 0.05, 0.1, "2\n"},
      {"AC-3 early start", "-c:a ac3 -b:a 192k -ar 48000", "ac3", -0.05, 0.1, "5\n"},
      {"AC-3 44.1 kHz", "-c:a ac3 -b:a 192k -ar 44100", "ac3", 0, 0.2, "6\n"},
      // MPEG-1 layer II at 48 kHz: 24 ms frames.
      {"MP2 48 kHz", "-c:a mp2 -b:a 192k -ar 48000", "mp2", 0, 0.1, "5\n"},
      // MPEG-2 layer III at 24 kHz: 576 samples.
      {"MP3 24 kHz", "-c:a libmp3lame -b:a 64k -ar 24000", "mp3", 0, 0.25, "11\n"},
      // Past the end: nothing goes.
      {"AC-3 whole", "-c:a ac3 -b:a 192k -ar 48000", "ac3", 0, 100, "32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / (std::string("a.") + c.ext);
    ASSERT_EQ(testing::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -ac 2 " + std::string(c.encode) +
                             (std::string(c.ext) == "mp3" ? " -write_xing 0 -id3v2_version 0" : "") + " -f " +
                             (std::string(c.ext) == "mp2" ? "mp2" : c.ext) + " " + ShellQuote(file.string())),
              0);
    std::string error;
    ASSERT_TRUE(std::string(c.ext) == "ac3" ? CutAc3At(file.string(), c.start, c.end, &error)
                                            : CutMpegAudioAt(file.string(), c.start, c.end, &error))
        << error;
    EXPECT_EQ(Probed(file), c.frames_left);
  }
  // A WAV of 1 s at 48 kHz: cut to 0.25 s, its header says so too.
  const fs::path wav = dir / "a.wav";
  ASSERT_EQ(testing::Shell("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1:r=48000 -ac 2 -c:a pcm_s16le -bitexact " +
                           ShellQuote(wav.string())),
            0);
  ASSERT_EQ(fs::file_size(wav), 44u + 192000u);
  std::string error;
  ASSERT_TRUE(CutWavAt(wav.string(), 0.25, &error)) << error;
  EXPECT_EQ(fs::file_size(wav), 44u + 48000u);
  EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + ShellQuote(wav.string())),
            "12000\n");
  ASSERT_TRUE(CutWavAt(wav.string(), 5, &error)) << error;  // longer than the file: unchanged
  EXPECT_EQ(fs::file_size(wav), 44u + 48000u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kestrel
