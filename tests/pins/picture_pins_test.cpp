// Every picture kestrel writes for the deterministic streams, checksummed and
// compared with the references in tests/pins/: decode under each iDCT, and
// the AVI frames in YUY2 and RGB (both RGB scales). The oracle comparisons
// allow a few levels of difference; these see a change of one level in one
// sample, so any change of rounding in dequantisation, prediction, the
// transforms or colour conversion shows.
//
// A stream whose bytes are not the ones pinned (a generated fixture whose
// encoder changed) is skipped with that reason: it says nothing about the
// decoder. After an intended change of output, rewrite the references with
// tools/make_pins.sh and review the diff.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture_paths.h"

namespace {

using kestrel_fixtures::ShellQuote;
namespace fs = std::filesystem;

struct PinnedInput {
  const char* name;
  bool committed;  // in the repository, not generated: it cannot drift
  bool frames;     // also the AVI frames (colour conversion)
};

// Chosen for the decoding paths they take between them: frame and field
// pictures and the two mixed, both field orders, field DCT and prediction, dual prime, 4:2:2,
// alternate scan, intra VLC, DC precisions, the non-linear quantiser, user
// matrices, open GOPs, pulldown, a large picture, and the three
// container kinds. The field-picture streams come from the committed writer,
// not an encoder that can change; its matrices stream carries escape-coded
// levels under odd weights, whose rounding the others show only through
// FFmpeg-encoded streams.
const PinnedInput kInputs[] = {
    {"sample.vob", true, true},
    {"es_field_pictures.m2v", false, true},
    {"es_field_pictures_bff.m2v", false, false},
    {"es_field_pictures_matrices.m2v", false, false},
    {"es_mixed_pictures.m2v", false, false},
    {"es_progressive.m2v", false, true},
    {"es_interlaced_tff.m2v", false, true},
    {"es_interlaced_bff.m2v", false, false},
    {"es_alternate_scan.m2v", false, false},
    {"es_nonlinear_quant.m2v", false, false},
    {"es_intra_vlc.m2v", false, false},
    {"es_dc_precision_1.m2v", false, false},
    {"es_dc_precision_3.m2v", false, false},
    {"es_422.m2v", false, true},
    {"es_custom_matrices.m2v", false, false},
    {"es_open_gop.m2v", false, false},
    {"es_pulldown.m2v", false, true},
    {"es_dual_prime.m2v", false, false},
    {"es_1080.m2v", false, false},
    {"ts_default_pids.ts", false, false},
};

void PrintTo(const PinnedInput& in, std::ostream* os) { *os << in.name; }

struct Variant {
  const char* label;
  const char* command;
  const char* options;
  bool frames;  // an AVI, not decoded pictures
};

// The AVI frames with the automatic sizing off, so that only the colour
// conversion lies between the decoder and the pins.
const Variant kVariants[] = {
    {"decode iDCT_Algorithm=1", "decode", "--set iDCT_Algorithm=1", false},
    {"decode iDCT_Algorithm=2", "decode", "--set iDCT_Algorithm=2", false},
    {"decode iDCT_Algorithm=3", "decode", "--set iDCT_Algorithm=3", false},
    {"decode iDCT_Algorithm=4", "decode", "--set iDCT_Algorithm=4", false},
    {"decode iDCT_Algorithm=5", "decode", "--set iDCT_Algorithm=5", false},
    {"avi Store_Flag=2", "avi", "--aspect free --set Store_Flag=2", true},
    {"avi Store_Flag=1 YUVRGB_Scale=1", "avi", "--aspect free --set Store_Flag=1 --set YUVRGB_Scale=1", true},
    {"avi Store_Flag=1 YUVRGB_Scale=0", "avi", "--aspect free --set Store_Flag=1 --set YUVRGB_Scale=0", true},
};

std::string InputPath(const PinnedInput& in) {
  if (in.committed) return std::string(KESTREL_SOURCE_DIR) + "/samples/" + in.name;
  return FixturePath(in.name);
}

std::string PinsPath(const std::string& dir, const PinnedInput& in) { return dir + "/" + in.name + ".txt"; }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Shell(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return rc != -1 && WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Md5(const std::string& path) {
  std::string out;
  if (FILE* f = ::popen(("md5sum " + ShellQuote(path)).c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) out.assign(buf, 32);
    ::pclose(f);
  }
  return out;
}

std::string Checksum(const char* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 0x100000001b3ull;
  char s[17];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
  return s;
}

// The pictures of a YUV4MPEG2 file: the header gives the size and sampling.
std::vector<std::string> Y4mPictures(const std::string& data) {
  std::vector<std::string> sums;
  size_t eol = data.find('\n');
  if (data.rfind("YUV4MPEG2 ", 0) != 0 || eol == std::string::npos) return sums;
  std::istringstream header(data.substr(0, eol));
  size_t w = 0, h = 0;
  std::string chroma = "420", tok;
  while (header >> tok) {
    if (tok[0] == 'W') w = std::stoul(tok.substr(1));
    if (tok[0] == 'H') h = std::stoul(tok.substr(1));
    if (tok[0] == 'C') chroma = tok.substr(1);
  }
  const size_t size = chroma.rfind("444", 0) == 0 ? w * h * 3 : chroma.rfind("422", 0) == 0 ? w * h * 2 : w * h * 3 / 2;
  size_t pos = eol + 1;
  while (pos < data.size()) {
    eol = data.find('\n', pos);
    if (eol == std::string::npos || data.compare(pos, 5, "FRAME") != 0 || eol + 1 + size > data.size()) {
      sums.push_back("truncated");
      break;
    }
    sums.push_back(Checksum(data.data() + eol + 1, size));
    pos = eol + 1 + size;
  }
  return sums;
}

uint32_t Le32(const std::string& d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8 | static_cast<uint8_t>(d[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3])) << 24;
}

// The video chunks (##db / ##dc) of every movi list of a RIFF file; the
// container around them is FFmpeg's and not pinned.
void AviFrames(const std::string& d, size_t begin, size_t end, std::vector<std::string>& sums) {
  size_t pos = begin;
  while (pos + 8 <= end) {
    const std::string id = d.substr(pos, 4);
    const size_t size = Le32(d, pos + 4);
    const size_t body = pos + 8;
    if (body + size > end) break;
    if (id == "RIFF" || id == "LIST") {
      AviFrames(d, body + 4, body + size, sums);
    } else if (id[2] == 'd' && (id[3] == 'b' || id[3] == 'c')) {
      sums.push_back(Checksum(d.data() + body, size));
    }
    pos = body + size + (size & 1);
  }
}

struct Output {
  int rc = -1;
  std::vector<std::string> pictures;
};

Output Produce(const std::string& input, const Variant& v, const std::string& dir) {
  Output out;
  const std::string base = dir + "/out";
  const std::string target = v.frames ? base : base + ".y4m";
  out.rc =
      Shell("cd " + ShellQuote(dir) + " && " + ShellQuote(KESTREL_BINARY) + " " + v.command + " " + v.options + " -o " +
            ShellQuote(target) + " " + ShellQuote(input) + " >/dev/null 2>" + ShellQuote(dir + "/stderr.txt"));
  if (v.frames) {
    for (int piece = 1; fs::exists(base + "." + (piece < 10 ? "0" : "") + std::to_string(piece) + ".avi"); ++piece) {
      const std::string d = ReadAll(base + "." + (piece < 10 ? "0" : "") + std::to_string(piece) + ".avi");
      AviFrames(d, 0, d.size(), out.pictures);
    }
  } else {
    out.pictures = Y4mPictures(ReadAll(target));
  }
  return out;
}

// tests/pins/NAME.txt: "input-md5 MD5", then for each variant a line
// "variant LABEL" followed by one checksum per picture in output order.
struct Pins {
  std::string input_md5;
  std::map<std::string, std::vector<std::string>> variants;
};

Pins ReadPins(const std::string& path) {
  Pins pins;
  std::istringstream in(ReadAll(path));
  std::string line;
  std::vector<std::string>* current = nullptr;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("input-md5 ", 0) == 0) {
      pins.input_md5 = line.substr(10);
    } else if (line.rfind("variant ", 0) == 0) {
      current = &pins.variants[line.substr(8)];
    } else if (current) {
      current->push_back(line);
    }
  }
  return pins;
}

std::string TempDir() {
  char tmpl[] = "/tmp/kestrel-pins.XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

class PicturePins : public ::testing::TestWithParam<PinnedInput> {};

TEST_P(PicturePins, EveryPictureMatchesItsReference) {
  const PinnedInput& in = GetParam();
  const std::string input = InputPath(in);
  const std::string md5 = Md5(input);
  ASSERT_EQ(md5.size(), 32u) << "md5sum of " << input;
  const std::string dir = TempDir();

  // KESTREL_WRITE_PINS=DIR (tools/make_pins.sh) writes the references instead.
  if (const char* write_dir = std::getenv("KESTREL_WRITE_PINS")) {
    std::ofstream f(PinsPath(write_dir, in));
    f << "# kestrel's pictures of " << in.name << " (FNV-1a 64 of each picture as written, in output order)\n"
      << "# made by tools/make_pins.sh\n"
      << "input-md5 " << md5 << "\n";
    for (const Variant& v : kVariants) {
      if (v.frames && !in.frames) continue;
      const Output out = Produce(input, v, dir);
      ASSERT_EQ(out.rc, 0) << v.label << ": " << ReadAll(dir + "/stderr.txt");
      ASSERT_FALSE(out.pictures.empty()) << v.label;
      f << "variant " << v.label << "\n";
      for (const std::string& s : out.pictures) f << s << "\n";
    }
    fs::remove_all(dir);
    return;
  }

  const std::string pins_path = PinsPath(std::string(KESTREL_SOURCE_DIR) + "/tests/pins", in);
  ASSERT_TRUE(fs::exists(pins_path)) << pins_path << " is missing; tools/make_pins.sh makes it";
  const Pins pins = ReadPins(pins_path);
  if (pins.input_md5 != md5) {
    if (in.committed)
      FAIL() << input << " changed (md5 " << md5 << ", pinned " << pins.input_md5
             << "): rewrite the pins with tools/make_pins.sh";
    GTEST_SKIP() << "the fixture " << in.name << " is not the stream that was pinned (md5 " << md5 << ", pinned "
                 << pins.input_md5 << "): its encoder changed, so its pins say nothing; tools/make_pins.sh "
                 << "pins the new one";
  }

  for (const Variant& v : kVariants) {
    if (v.frames && !in.frames) continue;
    SCOPED_TRACE(std::string(in.name) + ", " + v.label);
    const auto pinned = pins.variants.find(v.label);
    if (pinned == pins.variants.end()) {
      ADD_FAILURE() << "no pins for this variant in " << pins_path << "; tools/make_pins.sh makes them";
      continue;
    }
    const Output out = Produce(input, v, dir);
    EXPECT_EQ(out.rc, 0) << ReadAll(dir + "/stderr.txt");
    const std::vector<std::string>& want = pinned->second;
    const std::vector<std::string>& got = out.pictures;
    size_t first = 0, differing = 0;
    for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      if (want[i] == got[i]) continue;
      if (differing++ == 0) first = i;
    }
    if (differing > 0)
      ADD_FAILURE() << "picture " << first << " differs first (pinned " << want[first] << ", now " << got[first]
                    << "); " << differing << " of " << std::min(want.size(), got.size()) << " pictures differ";
    EXPECT_EQ(got.size(), want.size()) << "pictures written, against pictures pinned";
  }
  fs::remove_all(dir);
}

std::string InputName(const ::testing::TestParamInfo<PinnedInput>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, PicturePins, ::testing::ValuesIn(kInputs), InputName);

}  // namespace
