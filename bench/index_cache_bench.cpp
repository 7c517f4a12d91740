// Reading an index cache entry of a two-hour title (216000 pictures in GOPs
// of 15, as on a DVD) against reading the same bytes as plain text: what the
// key check and the project reader cost beyond the file read.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/index_cache.h"
#include "platform/input_text.h"
#include "project/project_file.h"

namespace {

struct Entry {
  std::string path, key;
  Entry() {
    char dir[] = "/tmp/kestrel-cache-bench.XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    kestrel::InputFileList files;
    if (!kestrel::AppendFile(files, "/proc/self/exe")) std::abort();
    key = kestrel::IndexCacheKey(files, "bench");
    path = kestrel::IndexCacheEntry(dir, key);
    std::string why;
    kestrel::ProjectOutput out;
    out.file = kestrel::CreateIndexCache(path, key, &why);
    if (!out.file) std::abort();
    kestrel::ProjectHeader h;
    h.inputs = {files.files[0].path};
    h.frame_rate_x1000 = 29970;
    h.end_block = files.total_size / 2048;
    out.WriteHeader(h);
    for (int gop = 0; gop < 216000 / 15; ++gop) {
      out.WriteGopLine(0, gop * 3);
      for (int i = 0; i < 15; ++i) out.WriteFieldCode(2);
    }
    out.WriteTrailer(false);
    out.Close();
    if (!out.error.empty()) std::abort();
  }
  ~Entry() {
    ::unlink(path.c_str());
    ::rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

const Entry& TheEntry() {
  static const Entry e;
  return e;
}

void BM_ReadEntry(benchmark::State& state) {
  const Entry& e = TheEntry();
  for (auto _ : state) {
    kestrel::ProjectIndex index;
    if (!kestrel::ReadIndexCache(e.path, e.key, &index) || index.field_codes.size() != 216000) std::abort();
    benchmark::DoNotOptimize(index.gops.data());
  }
}
BENCHMARK(BM_ReadEntry)->Unit(benchmark::kMillisecond);

// The peer: the file's bytes read, nothing parsed.
void BM_ReadBytesOnly(benchmark::State& state) {
  const Entry& e = TheEntry();
  for (auto _ : state) {
    std::string text, why;
    if (kestrel::ReadTextFile(e.path, size_t{128} << 20, &text, &why) != kestrel::TextRead::kOk) std::abort();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ReadBytesOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
