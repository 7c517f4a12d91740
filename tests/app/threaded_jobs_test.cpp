// Save AVI and decode on several threads write what one thread writes: for
// every kind of fixture the files of `kestrel avi` and `kestrel decode` with
// --threads 4 equal those of --threads 1 byte for byte (video, audio, what
// is said on standard error and the exit status), and the indexing pass
// leaves nothing behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/audio_extract_support.h"

namespace kestrel::testing {
namespace {

std::string Md5(const fs::path& path) { return Capture("md5sum < " + Q(path.string()) + " | cut -c1-32"); }

struct Case {
  const char* name;
  const char* input;  // fixture
  const char* args;   // options shared by both runs
};

const Case kCases[] = {
    {"pulldown", "es_pulldown.m2v", ""},
    {"pulldown_rgb", "es_pulldown.m2v", "--set Store_Flag=1"},
    {"pulldown_film", "es_pulldown.m2v", "--set Field_Operation=1"},
    {"pulldown_swap", "es_pulldown.m2v", "--set Field_Operation=2"},
    {"bff", "es_interlaced_bff.m2v", ""},
    {"field_pictures", "es_field_pictures.m2v", ""},
    {"field_pictures_bff", "es_field_pictures_bff.m2v", ""},
    {"dual_prime", "es_dual_prime.m2v", ""},
    {"open_gop", "es_open_gop.m2v", ""},
    {"open_gop_start", "es_open_gop_start.m2v", ""},
    {"closed_gop", "es_closed_gop.m2v", ""},
    {"chroma_422", "es_422.m2v", ""},
    {"hd_1080", "es_1080.m2v", ""},
    {"cut_in_a_slice", "es_truncated.m2v", ""},
    {"idct_1_bicubic", "vob_pal.vob", "--set iDCT_Algorithm=1 --set Resize_Function=2 --set Picture_Size=0,0,0,0,360,288"},
    {"vob_ac3", "vob_ac3.vob", "--set Track_Number=0"},
    {"vob_clip_resize_luma", "vob_ac3.vob",
     "--set Picture_Size=8,6,16,24,96,40 --set Luminance=150,-12 --set Resize_Function=1"},
    {"vob_range", "vob_ac3.vob", "--range 0:40-0:120 --set Track_Number=0"},
    {"vob_lpcm", "vob_lpcm.vob", "--set Track_Number=0"},
    {"vob_mpa", "vob_mpa.vob", "--set Track_Number=0"},
    {"vob_cut_packet", "vob_truncated.vob", "--set Track_Number=0"},
    {"split_aligned", "split_aligned/VTS_01_1.VOB", ""},
    {"split_unaligned", "split_unaligned/VTS_01_1.VOB", ""},
    {"split_range", "split_unaligned/VTS_01_1.VOB", "--range 0:20-2:10"},
    {"ts", "ts_default_pids.ts", ""},
    {"ts_cut_packet", "ts_truncated.ts", ""},
    {"huffyuv", "vob_ac3.vob", "--codec huffyuv"},
    {"mjpeg_rgb", "es_pulldown.m2v", "--codec mjpeg --set Store_Flag=1"},
    {"no_picture", "garbage.bin", ""},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// What a run left: every file with its digest, the exit statuses and
// standard error.
std::vector<std::string> RunBoth(const Case& c, int threads, const fs::path& dir) {
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp);
  const std::string cd = "cd " + Q(dir.string()) + " && TMPDIR=" + Q(tmp.string()) + " ";
  const std::string bin = Q(KESTREL_BINARY) + " ";
  const std::string t = " --threads " + std::to_string(threads) + " ";
  const std::string in = Q(FixturePath(c.input));
  const bool codec = std::string(c.args).find("--codec") != std::string::npos;
  std::vector<std::string> out;
  out.push_back("avi " + std::to_string(Shell(cd + bin + "avi" + t + c.args + " -o out " + in + " 2>avi.err")));
  if (!codec)
    out.push_back("decode " +
                  std::to_string(Shell(cd + bin + "decode" + t + c.args + " -o dec.y4m " + in + " 2>dec.err")));
  for (const std::string& name : FileNames(dir))
    if (fs::is_regular_file(dir / name))
      out.push_back(name + " " + (name.ends_with(".err") ? Capture("cat " + Q((dir / name).string())) : Md5(dir / name)));
  out.push_back("left in TMPDIR: " + std::to_string(FileNames(tmp).size()));
  return out;
}

class ThreadedJobs : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadedJobs, WriteWhatOneThreadWrites) {
  const Case& c = GetParam();
  const fs::path dir = FreshDir(std::string("threads-") + c.name);
  const std::vector<std::string> one = RunBoth(c, 1, dir / "one");
  const std::vector<std::string> four = RunBoth(c, 4, dir / "four");
  EXPECT_EQ(four, one);
  EXPECT_EQ(four.back(), "left in TMPDIR: 0");
  const bool wrote = std::string(c.input) != "garbage.bin";
  EXPECT_EQ(fs::exists(dir / "four" / "out.01.avi"), wrote);
  if (wrote) {
    EXPECT_EQ(four[0], "avi 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ThreadedJobs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kestrel::testing
