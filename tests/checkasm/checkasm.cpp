/*
 * Runs the kernel checks from the command line and keeps their tallies. main parses the options
 * and walks the levels from 0 up to the lower of --level and what the processor has, setting the
 * CPU mask and then running the families in order. The state in Checker depends on the call order:
 * StartFamily, then Begin, Fail and End for a kernel, then EndFamily, with EndLevel after the last
 * family. A failed kernel or table makes the exit status 1, and bad arguments make it 2.
 */
#include "checkasm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"

namespace kestrel::checkasm {

namespace {

// Gives each kernel name its own random stream. std::hash would not do, as its values may differ
// between standard libraries and a seed has to mean the same inputs on every build.
uint64_t Hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ull;
  return h;
}

constexpr int kMaxMessages = 5;

}  // namespace

// Only the per-family state is reset. The checked functions, the totals and the quiet list carry
// over to the next family.
void Checker::StartFamily(const char* family, int level, unsigned flags) {
  family_ = family;
  level_ = level;
  flags_ = flags;
  family_checked_ = family_failed_ = 0;
  table_ok_ = true;
}

// Counts as one pass or failure of its own, so the final totals are kernels plus table
// comparisons. A mismatch does not stop the family's kernels from being checked.
void Checker::RecordTable(bool same) {
  table_ok_ = same;
  if (same) {
    ++passed_;
  } else {
    ++failed_;
    std::printf("   %s [%s]: the dispatch hands out another table than this level's\n", family_.c_str(),
                CpuKernelLevelName(level_));
  }
}

// A family with nothing new and a good table gets no line here; its name waits in quiet_ for
// EndLevel. A bad table forces the line even with zero kernels.
void Checker::EndFamily() {
  if (family_checked_ == 0 && table_ok_) {
    quiet_ += (quiet_.empty() ? "" : " ") + family_;
    return;
  }
  std::printf(" %-6s %-9s %3d new kernel%s %-6s table %s\n", CpuKernelLevelName(level_), family_.c_str(),
              family_checked_, family_checked_ == 1 ? " " : "s",
              family_failed_    ? "FAILED"
              : family_checked_ ? "ok"
                                : "",
              table_ok_ ? "ok" : "FAILED");
  // Keeps the finished families visible if a later kernel crashes while stdout is a pipe and
  // therefore buffered.
  std::fflush(stdout);
}

void Checker::EndLevel() {
  if (!quiet_.empty())
    std::printf(" %-6s no kernels of its own, tables ok: %s\n", CpuKernelLevelName(level_), quiet_.c_str());
  // Without this the next level would list these families again.
  quiet_.clear();
}

bool Checker::Begin(const std::string& name, const void* fn) {
  if (!options_.only.empty() && name.find(options_.only) == std::string::npos) return false;
  auto it = checked_.find(name);
  // Both tests are needed: an entry with a null fn, such as idct.inputs, is not in the map at
  // first, so it runs once and is skipped from then on.
  if (it != checked_.end() && it->second == fn) return false;
  checked_[name] = fn;
  current_ = name;
  in_kernel_ = true;
  bench_pending_ = true;
  current_failures_ = 0;
  // Restarting the generator for each kernel makes its inputs independent of what ran before, so a
  // failure seen in a full run comes back with --only and the same seed. The level goes into the
  // top byte: level 2 flips bit 57.
  rng_ = Rng(options_.seed ^ Hash(name) ^ (uint64_t(level_) << 56));
  return true;
}

void Checker::Fail(const std::string& message) {
  // The count runs on past the printing limit, so End can report the true number of mismatches.
  if (++current_failures_ <= kMaxMessages)
    std::printf("   %s [%s]: %s\n", current_.c_str(), CpuKernelLevelName(level_), message.c_str());
}

void Checker::End() {
  if (!in_kernel_) return;
  in_kernel_ = false;
  ++family_checked_;
  if (current_failures_) {
    ++family_failed_;
    ++failed_;
    std::printf("   %s [%s]: FAILED (%d mismatch%s)\n", current_.c_str(), CpuKernelLevelName(level_), current_failures_,
                current_failures_ == 1 ? "" : "es");
  } else {
    ++passed_;
    if (options_.verbose) std::printf("   %s [%s]: ok\n", current_.c_str(), CpuKernelLevelName(level_));
  }
}

void Checker::PrintBenchTable() const {
  if (benches_.empty()) return;
  std::printf("\n%-28s %-6s %12s %12s %9s\n", "kernel", "level", "c ns/call", "ns/call", "speed-up");
  for (const BenchLine& b : benches_) {
    std::printf("%-28s %-6s %12.1f %12.1f %8.2fx\n", b.name.c_str(), CpuKernelLevelName(b.level), b.ref_ns, b.new_ns,
                b.ref_ns / b.new_ns);
  }
}

}  // namespace kestrel::checkasm

namespace {

using kestrel::checkasm::Checker;
using kestrel::checkasm::Options;

void Usage() {
  std::printf(
      "usage: checkasm [--seed=N] [--bench] [--level=c|sse2|ssse3|sse41|avx2] [--only=TEXT] [--verbose]\n"
      "  Checks every SIMD kernel against its portable form at every level the\n"
      "  processor has (up to --level), on inputs drawn from the seed.\n"
      "  --bench also times each kernel against its portable form.\n");
}

bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Returns the text after "key=", or null when the argument is something else: "--seed=7" gives
    // "7", while "--seed" and "--seeds=7" give null.
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return std::strncmp(a, key, n) == 0 && a[n] == '=' ? a + n + 1 : nullptr;
    };
    if (const char* v = value("--seed")) {
      char* end = nullptr;
      o.seed = std::strtoull(v, &end, 0);
      // Rejects an empty value and trailing characters such as "12x". Base 0 above also takes
      // hexadecimal with a 0x prefix.
      if (!*v || *end) return false;
    } else if (const char* v = value("--level")) {
      // -1 marks "no name matched", which the test after the loop turns into a usage error.
      o.max_level = -1;
      for (int l = 0; l <= kestrel::kCpuKernelLevelCount; ++l)
        if (std::strcmp(v, kestrel::CpuKernelLevelName(l)) == 0) o.max_level = l;
      if (o.max_level < 0) return false;
    } else if (const char* v = value("--only")) {
      o.only = v;
    } else if (std::strcmp(a, "--bench") == 0) {
      o.bench = true;
    } else if (std::strcmp(a, "--verbose") == 0 || std::strcmp(a, "-v") == 0) {
      o.verbose = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, options)) {
    Usage();
    return 2;
  }
  const unsigned detected = kestrel::CpuFlagsOf(kestrel::QueryCpuFeatures());
  const int top = std::min(options.max_level, kestrel::CpuKernelLevel(detected));
  std::printf("checkasm: seed %llu, levels c..%s\n", static_cast<unsigned long long>(options.seed),
              kestrel::CpuKernelLevelName(top));

  struct Family {
    const char* name;
    void (*check)(Checker&);
  };
  const Family families[] = {
      {"idct", kestrel::checkasm::CheckIdct},         {"mc", kestrel::checkasm::CheckMc},
      {"colour", kestrel::checkasm::CheckColour},     {"resize", kestrel::checkasm::CheckResize},
      {"resample", kestrel::checkasm::CheckResample}, {"ac3_imdct", kestrel::checkasm::CheckImdct},
  };
  Checker checker(options);
  for (int level = 0; level <= top; ++level) {
    const unsigned flags = kestrel::CpuKernelFlags(level);
    // Has to come before the checks, because CheckTable compares against whatever the dispatch
    // selects under this mask.
    kestrel::SetCpuMaskForTest(flags);
    for (const Family& f : families) {
      checker.StartFamily(f.name, level, flags);
      f.check(checker);
      checker.EndFamily();
    }
    checker.EndLevel();
  }
  kestrel::ClearCpuFeaturesOverrideForTest();
  checker.PrintBenchTable();
  std::printf("checkasm: %d passed, %d failed\n", checker.passed(), checker.failed());
  return checker.failed() ? 1 : 0;
}
