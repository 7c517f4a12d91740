// Reading project files for serving: the whole format, damaged files (an
// error with the line, never a crash), inputs that went missing or changed,
// the field pairing of Save AVI, GOP-aligned chunks, and the C interface's
// answers to bad calls.

#include "lib/serve_project.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/test_program.h"
#include "fixture_paths.h"
#include "kestrel/kestrel.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Feeds ParseServeProject with texts built in memory, many of them kHeader plus GOP lines with one
// spot changed, and checks the fields or the error that come back. Crlf puts a '\r' before each
// '\n', and it runs after the replacements because those search for plain '\n'. Later tests check
// what is derived from a project, the frame pairs and the GOP-aligned chunks, then use project
// files written by the command line, read by ReadServeProject and through the C functions. The
// damage test counts lines from the top of kHeader, so a line added there shifts the numbers that
// follow.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Thirteen lines with a newline at the end, so a test that appends "\n7 ..." has its blank line on
// 14 and its first GOP on 15. The number before an input is the length of its path: "/v/VTS_1.VOB"
// has 12 characters, "/v/my film.VOB" 14 with its space.
const char kHeader[] =
    "KESTRELProjectFile\n2\n12 /v/VTS_1.VOB\n14 /v/my film.VOB\n\nStream_Type=1,0,0\niDCT_Algorithm=3\n"
    "YUVRGB_Scale=0\nLuminance=140,-4\nPicture_Size=2,4,8,16,32,64\nField_Operation=2\nFrame_Rate=29970\n"
    "Location=0,1F4,1,3FFFF\n";

TEST(ServeProjectParse, ReadsEveryPartOfTheFormat) {
  // Three GOP lines with 3, 2 and 1 pictures, the last one in the second input; the 9 closes the
  // list and is no picture.
  const std::string text = Crlf(std::string(kHeader) + "\n7 0 1F6 3 0 1\n7 0 2A0 2 3\n7 1 10 0 9\n\nFINISHED");
  ServeProject pr;
  const ProjectReadResult r = ParseServeProject(text, "/base", &pr);
  ASSERT_EQ(r.error, ProjectError::kNone) << r.message;
  ASSERT_EQ(pr.inputs.size(), 2u);
  EXPECT_EQ(pr.inputs[1], "/v/my film.VOB");
  EXPECT_EQ(pr.stream_kind, 1);
  EXPECT_EQ(pr.idct_algorithm, 3);
  EXPECT_EQ(pr.yuvrgb_scale, 0);
  EXPECT_EQ(pr.luminance[0], 140);
  EXPECT_EQ(pr.luminance[1], -4);
  EXPECT_EQ(pr.picture_size[5], 64);
  EXPECT_EQ(pr.field_operation, 2);
  // Blocks are hexadecimal: 1F4 is 500 in decimal.
  EXPECT_EQ(pr.range_start.block, 0x1F4);
  EXPECT_EQ(pr.range_end.file, 1);
  EXPECT_EQ(pr.range_end.block, 0x3FFFF);
  ASSERT_EQ(pr.gops.size(), 3u);
  EXPECT_EQ(pr.gops[1].location.block, 0x2A0);
  // GOP 0 holds pictures 0 to 2, so the second GOP starts at 3 and the third at 5.
  EXPECT_EQ(pr.gops[1].first_picture, 3);
  EXPECT_EQ(pr.gops[2].location.file, 1);
  EXPECT_EQ(pr.gops[2].pictures, 1);
  // One flat list over all GOPs, without the closing 9.
  EXPECT_EQ(pr.field_codes, (std::vector<uint8_t>{3, 0, 1, 2, 3, 0}));
  EXPECT_FALSE(pr.interrupted);
  // Both sides of a border are tried: 2 is the last picture of GOP 0 and 3 the first of GOP 1.
  EXPECT_EQ(pr.GopOfPicture(0), 0);
  EXPECT_EQ(pr.GopOfPicture(2), 0);
  EXPECT_EQ(pr.GopOfPicture(3), 1);
  EXPECT_EQ(pr.GopOfPicture(5), 2);
}

TEST(ServeProjectParse, TransportStreamsAndRelativePathsAndInterruptedRuns) {
  const std::string text = Crlf(
      "KESTRELProjectFile\n1\n5 a.m2t\n\nStream_Type=2,0,0\nMPEG2_Transport_PID=1E0,1C0\niDCT_Algorithm=5\n"
      "YUVRGB_Scale=1\nLuminance=128,0\nPicture_Size=0,0,0,0,0,0\nField_Operation=0\nFrame_Rate=25000\n"
      "Location=0,0,0,10\n\n7 0 0 2 2 9\n\nINTERRUPTED");
  ServeProject pr;
  ASSERT_EQ(ParseServeProject(text, "/dir", &pr).error, ProjectError::kNone);
  // A relative input is joined to the folder given as the second argument; the absolute paths of
  // kHeader stay as they are.
  EXPECT_EQ(pr.inputs[0], "/dir/a.m2t");
  EXPECT_EQ(pr.transport_pid[0], 0x1E0);
  EXPECT_EQ(pr.transport_pid[1], 0x1C0);
  // INTERRUPTED in place of FINISHED is still a readable project, and this flag is how the caller
  // learns of it.
  EXPECT_TRUE(pr.interrupted);
  // Code 2 repeats no field, so with field operation 0 each of the two pictures gives one frame.
  EXPECT_EQ(pr.frames.size(), 2u);
}

// Damaged files: each gives a format error naming the line, never a crash.
TEST(ServeProjectParse, DamagedFilesAreErrorsWithTheirLine) {
  const std::string good = std::string(kHeader) + "\n7 0 1F6 3 0 1\n7 0 2A0 2 3 9\n\nFINISHED";
  struct Damage {
    const char* from;
    const char* to;
    const char* line;  // expected in the message
  };
  const Damage kDamages[] = {
      {"KESTRELProjectFile", "KESTRELProject", ""},
      {"\n2\n12", "\nx\n12", "line 2"},
      {"\n2\n12", "\n20000\n12", "line 2"},
      {"12 /v/VTS_1.VOB", "13 /v/VTS_1.VOB", "line 3"},
      {"14 /v/my film.VOB", "/v/my film.VOB", "line 4"},
      {"Stream_Type=1,0,0", "Stream_Type=7,0,0", "line 6"},
      {"iDCT_Algorithm=3", "iDCT_Algorithm=", "line 7"},
      {"Luminance=140,-4", "Luminance=140", "line 9"},
      {"Picture_Size=2,4,8,16,32,64", "Picture_Size=2,4,8,16,32,64,1", "line 10"},
      {"Field_Operation=2", "Field_Operation=5", "line 11"},
      {"Location=0,1F4,1,3FFFF", "Location=0,1F4,2,3FFFF", "line 13"},
      {"Location=0,1F4,1,3FFFF", "Location=0,-1F4,1,3FFFF", "line 13"},
      {"7 0 1F6 3 0 1", "7 0 1F6 3 4 1", "line 15"},
      {"7 0 1F6 3 0 1", "8 0 1F6 3 0 1", "line 15"},
      {"7 0 1F6 3 0 1", "7 0 ZZ 3 0 1", "line 15"},
      {"7 0 1F6 3 0 1", "7 0 1F6", "line 15"},
      {"7 0 2A0 2 3 9", "7 0 2A0 2 3", "line 17"},
      {"7 0 2A0 2 3 9", "7 0 1A0 2 3 9", "line 16"},
      {"7 0 2A0 2 3 9", "7 0 2A0 2 3 9 2", "line 16"},
      {"FINISHED", "FINISH", "line 18"},
      {"\n\nFINISHED", "\nFINISHED", "line 17"},
  };
  for (const Damage& d : kDamages) {
    std::string text = good;
    const size_t at = text.find(d.from);
    // Stops the test when a change to kHeader or `good` has removed the text a row wants to
    // replace.
    ASSERT_NE(at, std::string::npos) << d.from;
    text.replace(at, std::strlen(d.from), d.to);
    ServeProject pr;
    const ProjectReadResult r = ParseServeProject(Crlf(text), "", &pr);
    EXPECT_EQ(r.error, ProjectError::kFormat) << d.to;
    EXPECT_NE(r.message.find(d.line), std::string::npos) << d.to << ": " << r.message;
  }
  // Every cut of a good file, and random byte damage, fail cleanly or parse.
  std::mt19937 rng(5);
  // The cuts and the byte damage work on the text with its final line ends, so a cut can also fall
  // between '\r' and '\n'.
  const std::string crlf = Crlf(good);
  // Runs from the empty text to one byte short of the whole, which parses and is left out. Even an
  // end line of "FINISHE" must be an error.
  for (size_t cut = 0; cut < crlf.size(); ++cut) {
    ServeProject pr;
    EXPECT_NE(ParseServeProject(crlf.substr(0, cut), "", &pr).error, ProjectError::kNone) << cut;
  }
  // The result is ignored, since a changed byte in a file name, for one, may still parse; what
  // counts is that the call returns. The fixed seed repeats the same damage on each run.
  for (int i = 0; i < 2000; ++i) {
    std::string text = crlf;
    text[rng() % text.size()] = static_cast<char>(rng() % 256);
    ServeProject pr;
    ParseServeProject(text, "", &pr);
  }
  ServeProject pr;
  // Here the header runs into a 9 with no GOP line before it, and the message has to say so.
  const ProjectReadResult empty = ParseServeProject(Crlf(std::string(kHeader) + " 9\n\nFINISHED"), "", &pr);
  EXPECT_NE(empty.message.find("no pictures"), std::string::npos) << empty.message;
}

// Header values --set refuses are refused with its words, not served with
// a silent default.
TEST(ServeProjectParse, ValuesOutOfRangeAreRefusedAsSetRefusesThem) {
  const std::string good = std::string(kHeader) + "\n7 0 1F6 3 0 1\n7 0 2A0 2 3 9\n\nFINISHED";
  struct Bad {
    const char* from;
    const char* to;
    const char* why;
  } kBad[] = {
      {"iDCT_Algorithm=3", "iDCT_Algorithm=9", "bad value \"9\" for iDCT_Algorithm: must be 1 to 5"},
      {"YUVRGB_Scale=0", "YUVRGB_Scale=2", "bad value \"2\" for YUVRGB_Scale: must be 0 (TV scale) or 1 (PC scale)"},
      {"Luminance=140,-4", "Luminance=300,0", "bad value \"300,0\" for Luminance: must be gain 0 to 256"},
  };
  for (const Bad& b : kBad) {
    std::string text = good;
    text.replace(text.find(b.from), std::strlen(b.from), b.to);
    ServeProject pr;
    const ProjectReadResult r = ParseServeProject(Crlf(text), "", &pr);
    EXPECT_EQ(r.error, ProjectError::kFormat) << b.to;
    // rfind from position 0 can match only at the start, so the message must begin with these
    // words; more text may follow them.
    EXPECT_EQ(r.message.rfind(b.why, 0), 0u) << r.message;
  }
  // The unchanged text parses, so the refusals above come from the replaced value alone.
  ServeProject pr;
  EXPECT_EQ(ParseServeProject(Crlf(good), "", &pr).error, ProjectError::kNone);
}

// The output frames of the field pairing, as Save AVI writes them.
TEST(ServePairing, FieldOperationsPairAsSaveAvi) {
  using P = std::vector<std::pair<int64_t, int64_t>>;
  // A code holds two flags, 2 for top field first and 1 for a repeated field, so 3 is both and 0
  // neither. Each result is a pair of picture numbers, the top field's and then the bottom
  // field's.
  auto pairs = [](const std::vector<uint8_t>& codes, int op) {
    P out;
    for (const FramePair& f : PairFields(codes, op)) out.push_back({f.top, f.bottom});
    return out;
  };
  // k marks a field that comes from no picture. In the first check below the four pictures give 3,
  // 2, 3 and 2 fields, ten in all, hence five frames.
  constexpr int64_t k = FramePair::kBlackField;
  // 3:2 pulldown a (1,1), b (0,0), c (0,1), d (1,0): (Ta,Ba) (Ta,Bb) (Tb,Bc) (Tc,Bc) (Td,Bd).
  EXPECT_EQ(pairs({3, 0, 1, 2}, 0), (P{{0, 0}, {0, 1}, {1, 2}, {2, 2}, {3, 3}}));
  EXPECT_EQ(pairs({2, 2, 2}, 0), (P{{0, 0}, {1, 1}, {2, 2}}));
  // Swap Field Order moves the second field one frame later, after a black one.
  EXPECT_EQ(pairs({2, 2, 2}, 2), (P{{0, k}, {1, 0}, {2, 1}}));
  // These pictures start with the bottom field, so here it is the top field that moves and begins
  // black.
  EXPECT_EQ(pairs({0, 0, 0}, 2), (P{{k, 0}, {0, 1}, {1, 2}}));
  // Forced FILM ignores the repeat flags: each output of a picture is (Tx, Bx).
  EXPECT_EQ(pairs({3, 0, 1, 2}, 1), (P{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  // ... and on material without repeat flags drops pictures 2, 7, 12, ...
  std::vector<uint8_t> plain(20, 2);
  // Twenty pictures come out as 16 frames, 4/5 of them: 2, 7, 12 and 17 are missing from the list
  // expected below.
  P film = pairs(plain, 1);
  std::vector<int64_t> shown;
  for (auto [t, b] : film) {
    // Both fields must come from the same picture, which is why one number a frame is enough for
    // `shown`.
    EXPECT_EQ(t, b);
    shown.push_back(t);
  }
  EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 16, 18, 19}));
  // ... and where every picture repeats a field, one in five is shown twice.
  P twice = pairs(std::vector<uint8_t>(10, 3), 1);
  // Ten pictures of 3 fields are 30 fields or 15 frames, and 4/5 of 15 is 12: the ten pictures and
  // two shown again.
  EXPECT_EQ(twice.size(), 12u);
}

TEST(ServeChunks, GopAlignedRangesCoverEveryFrameOnce) {
  std::string text = kHeader;
  // 17 is the length of "Field_Operation=2"; operation 0 selects the plain pulldown pairing.
  text.replace(text.find("Field_Operation=2"), 17, "Field_Operation=0");
  text += "\n";
  // 10 GOPs of 12 pictures, the last one 5; a pulldown cadence.
  for (int g = 0; g < 10; ++g) {
    // The block numbers are written in decimal but read as hexadecimal. 100, 140 and so on to 460
    // rise either way, and the parser refuses blocks that go backwards.
    text += "7 0 " + std::to_string(100 + g * 40);
    // The codes run 3, 0, 1, 2 and over again. Twelve of them make 30 fields, or 15 frames, so
    // each full GOP ends on a whole frame.
    for (int i = 0; i < (g == 9 ? 5 : 12); ++i) text += " " + std::to_string((3 + i) % 4);
    text += g == 9 ? " 9\n" : "\n";
  }
  text += "\nFINISHED";
  ServeProject pr;
  ASSERT_EQ(ParseServeProject(Crlf(text), "", &pr).error, ProjectError::kNone);
  const int64_t total = static_cast<int64_t>(pr.frames.size());
  std::vector<int64_t> gop_starts;
  // One frame number for each GOP, the only places where a chunk may start.
  for (const ServeGop& g : pr.gops) gop_starts.push_back(FirstFrameFrom(pr, g.first_picture));
  for (int count : {1, 2, 3, 4, 7, 10, 50}) {
    const auto chunks = GopAlignedChunks(pr, count);
    // There are never more chunks than GOPs: asking for 50 gives 10.
    ASSERT_EQ(chunks.size(), static_cast<size_t>(std::min(count, 10))) << count;
    int64_t next = 0;
    // a and b both belong to the chunk, so the next one has to start at b + 1. A gap or an overlap
    // breaks this chain, and the check after the loop ties its end to the last frame.
    for (auto [a, b] : chunks) {
      EXPECT_EQ(a, next);
      EXPECT_LE(a, b);
      EXPECT_NE(std::find(gop_starts.begin(), gop_starts.end(), a), gop_starts.end()) << "chunk starts inside a GOP";
      next = b + 1;
    }
    EXPECT_EQ(next, total);
    if (count == 4) {
      // Cuts fall only on GOP starts, so a chunk can miss the even share by about one GOP; 16
      // leaves room for the 15 frames of a full one.
      for (auto [a, b] : chunks) EXPECT_NEAR(static_cast<double>(b - a + 1), total / 4.0, 16.0);
    }
  }
  // A chunk's first frame takes no field of the GOP before.
  for (size_t g = 1; g < pr.gops.size(); ++g) {
    // GOP 1 starts at picture 12, so neither field of its first frame may come from picture 11 or
    // before. The loop begins at 1 because GOP 0 has no GOP ahead of it.
    const FramePair& f = pr.frames[static_cast<size_t>(gop_starts[g])];
    EXPECT_GE(std::min(f.top, f.bottom), pr.gops[g].first_picture);
  }
}

// Inputs that went away or changed since the project was written.
TEST(ServeProjectInputs, MissingAndShortenedInputsAreErrors) {
  const fs::path dir = testing::TempDir("serve-inputs");
  const fs::path input = dir / "in.vob";
  // Works on a copy, because the test cuts, overwrites and finally removes it.
  fs::copy_file(FixturePath("vob_ac3.vob"), input, fs::copy_options::overwrite_existing);
  const std::string base = (dir / "p").string();
  // Run inside the folder with the bare name in.vob, so the project p.kpf lies beside its input.
  ASSERT_EQ(testing::Shell("cd " + kestrel_fixtures::ShellQuote(dir.string()) + " && " +
                           kestrel_fixtures::ShellQuote(KESTREL_BINARY) + " project -o p in.vob >/dev/null 2>&1"),
            0);
  const std::string project = base + ".kpf";
  char error[512];
  kestrel_source* s = kestrel_open(project.c_str(), error, sizeof error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_GT(kestrel_get_info(s)->frame_count, 10);
  kestrel_close(s);

  // Cut to half: the later GOPs lie beyond the end.
  fs::resize_file(input, fs::file_size(input) / 2);
  ServeProject pr;
  ProjectReadResult r = ReadServeProject(project, &pr);
  // Reading the project already finds the short input, before any picture is decoded; kestrel_open
  // then has to put it in words.
  EXPECT_EQ(r.error, ProjectError::kInputChanged) << r.message;
  EXPECT_EQ(kestrel_open(project.c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("shorter"), std::string::npos) << error;

  // Other bytes of the same size: no I-picture where the GOP lines say.
  {
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    std::mt19937 rng(3);
    // The length is taken from the fixture, since opening with trunc has emptied the input. The
    // braces close the stream, so all the bytes are in the file before the next open.
    for (uintmax_t i = 0; i < fs::file_size(FixturePath("vob_ac3.vob")); ++i) f.put(static_cast<char>(rng()));
  }
  // The size fits the project again, so only the content can give the change away.
  s = kestrel_open(project.c_str(), error, sizeof error);
  EXPECT_EQ(s, nullptr);
  kestrel_close(s);

  fs::remove(input);
  r = ReadServeProject(project, &pr);
  // An input that is gone gives kInput, as opposed to kInputChanged for one that is there but too
  // short.
  EXPECT_EQ(r.error, ProjectError::kInput) << r.message;
  EXPECT_EQ(kestrel_open(project.c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("in.vob"), std::string::npos) << error;
  EXPECT_EQ(kestrel_open((dir / "none.kpf").c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("cannot open"), std::string::npos) << error;
  // Endless or huge files are refused before they are read.
  EXPECT_EQ(kestrel_open("/dev/zero", error, sizeof error), nullptr);
  EXPECT_EQ(std::string(error), "/dev/zero is not a regular file");
  { std::ofstream big(dir / "big.kpf", std::ios::binary); }
  // The length becomes 4 GB without the test writing that much data. The 1 is a uintmax_t because
  // shifting a 32-bit int by 32 is undefined.
  fs::resize_file(dir / "big.kpf", uintmax_t{1} << 32);
  EXPECT_EQ(kestrel_open((dir / "big.kpf").c_str(), error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("is larger than 64 MB"), std::string::npos) << error;
}

TEST(ServeCInterface, BadCallsGiveErrorCodes) {
  EXPECT_EQ(kestrel_version(), KESTREL_VERSION);
  // With a null buffer of size 0 there is nowhere to put a message, and the call must still just
  // return null.
  EXPECT_EQ(kestrel_open(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(kestrel_get_info(nullptr), nullptr);
  EXPECT_EQ(kestrel_get_frame(nullptr, 0, nullptr, nullptr), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_set_format(nullptr, KESTREL_PIXEL_RGB24), KESTREL_ERROR_ARGUMENT);
  kestrel_close(nullptr);
  // Each code from 0 down to -9 needs a text that is not empty; a number outside the list gets the
  // fallback.
  for (int code = 0; code >= -9; --code) EXPECT_NE(std::string(kestrel_error_string(code)), "");
  EXPECT_STREQ(kestrel_error_string(-100), "unknown error");

  const fs::path dir = testing::TempDir("serve-c");
  const std::string base = (dir / "p").string();
  ASSERT_EQ(testing::Shell(kestrel_fixtures::ShellQuote(KESTREL_BINARY) + " project -o " +
                           kestrel_fixtures::ShellQuote(base) + " " +
                           kestrel_fixtures::ShellQuote(FixturePath("es_progressive.m2v")) + " >/dev/null 2>&1"),
            0);
  // Filled beforehand, so the empty string after a successful open shows that the call wrote to
  // it.
  char error[256] = "x";
  kestrel_source* s = kestrel_open((base + ".kpf").c_str(), error, sizeof error);
  ASSERT_NE(s, nullptr) << error;
  EXPECT_STREQ(error, "");
  const kestrel_info* info = kestrel_get_info(s);
  EXPECT_EQ(info->width, 176);
  EXPECT_EQ(info->height, 144);
  EXPECT_EQ(info->fps_num, 25);
  EXPECT_EQ(info->fps_den, 1);
  EXPECT_EQ(info->pixel_format, KESTREL_PIXEL_YUV422P);
  EXPECT_EQ(info->field_order, KESTREL_FIELD_PROGRESSIVE);
  // 4:2:2 halves the chroma width but not its height, hence 88 x 144 for each chroma plane.
  std::vector<uint8_t> y(176 * 144), u(88 * 144), v(88 * 144);
  uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  ptrdiff_t strides[3] = {176, 88, 88};
  // Frames count from 0, so frame_count itself is the first number past the end.
  EXPECT_EQ(kestrel_get_frame(s, info->frame_count, planes, strides), KESTREL_ERROR_RANGE);
  EXPECT_NE(std::string(kestrel_last_error(s)), "");
  EXPECT_EQ(kestrel_get_frame(s, -1, planes, strides), KESTREL_ERROR_RANGE);
  // A Y stride of 100 is shorter than the 176 bytes of a row, while the chroma strides are right.
  ptrdiff_t narrow[3] = {100, 88, 88};
  EXPECT_EQ(kestrel_get_frame(s, 0, planes, narrow), KESTREL_ERROR_ARGUMENT);
  EXPECT_EQ(kestrel_set_format(s, 9), KESTREL_ERROR_ARGUMENT);
  // The source stays usable after the refusals and still gives three planes, since the unknown
  // format 9 was not taken. The success also empties the message that the failed calls left.
  EXPECT_EQ(kestrel_get_frame(s, 0, planes, strides), KESTREL_OK);
  EXPECT_STREQ(kestrel_last_error(s), "");
  ASSERT_EQ(kestrel_set_format(s, KESTREL_PIXEL_RGB24), KESTREL_OK);
  EXPECT_EQ(info->pixel_format, KESTREL_PIXEL_RGB24);
  // RGB24 is a single plane with 3 bytes a pixel, 528 bytes a row, so one pointer and one stride
  // are enough.
  std::vector<uint8_t> rgb(176 * 3 * 144);
  uint8_t* one[1] = {rgb.data()};
  ptrdiff_t one_stride[1] = {176 * 3};
  EXPECT_EQ(kestrel_get_frame(s, info->frame_count - 1, one, one_stride), KESTREL_OK);
  kestrel_close(s);
}

}  // namespace
}  // namespace kestrel
