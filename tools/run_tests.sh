#!/usr/bin/env bash
# Checks the sources' layout (tools/format.sh --check), builds KESTREL and
# runs the whole test suite, in four builds:
#   build-asan   every test under AddressSanitizer + UBSan
#   build-tsan   the tests of the subsystems with threads (run, project, app,
#                platform, video) under ThreadSanitizer
#   build-fuzz   a short run of each fuzz target from its seed corpus
#                (fuzz/corpus/<target>/), when clang and libFuzzer are there
#   build        the release build's suite, last, so its summary ends the output
# Any sanitizer report, fuzzer crash or failed test fails the script.
#
#   tools/run_tests.sh           all four
#   tools/run_tests.sh --quick   the release build's suite alone
# KESTREL_FUZZ_SECONDS sets each fuzz target's run time (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
fuzz_seconds=${KESTREL_FUZZ_SECONDS:-60}

say() { printf '\n== %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - $1 )) s"; }

t0=$(date +%s)
tools/bootstrap.sh build
tools/format.sh --check
# The fixtures do not depend on the build; every build dir reads these.
if ! tools/make_fixtures.sh build/kestrel-fixtures >>build/kestrel-fixtures.log 2>&1; then
  echo "warning: some fixtures could not be made, see build/kestrel-fixtures.log" >&2
fi
share_fixtures() { mkdir -p "$1" && ln -sfn ../build/kestrel-fixtures "$1/kestrel-fixtures"; }

# ctest with its full output in DIR/ctest.log; the summary, or on failure the
# whole log, on stdout. CTEST_PREFIX is a command to run ctest under.
quiet_ctest() {  # DIR [CTEST ARGS...]
  local dir=$1; shift
  # shellcheck disable=SC2086
  if ${CTEST_PREFIX:-} ctest --test-dir "$dir" --output-on-failure --no-label-summary -j"$jobs" "$@" >"$dir/ctest.log" 2>&1; then
    sed -n '/tests passed/,$p' "$dir/ctest.log"
  else
    cat "$dir/ctest.log"
    echo "tools/run_tests.sh: tests failed in $dir" >&2
    return 1
  fi
}

# Sanitizer reports go to files in DIR/reports, so that a report from a
# kestrel process a test starts fails the run even where the test looks only
# at the output.
sanitized_ctest() {  # DIR [CTEST ARGS...]
  local dir=$1 status=0
  quiet_ctest "$@" || status=1
  if compgen -G "$dir/reports/*" >/dev/null; then
    cat "$dir"/reports/*
    echo "tools/run_tests.sh: sanitizer reports in $dir/reports" >&2
    status=1
  fi
  return $status
}

if [ $quick -eq 0 ]; then
  # verify_asan_link_order=0: the install recipe links a plain C program to the
  # instrumented libkestrel, so the runtime is not the first library loaded.
  asan_options=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:verify_asan_link_order=0:suppressions=$PWD/tools/asan.supp:print_suppressions=0
  # Leaks of system libraries we cannot free (tools/lsan.supp).
  export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
  ubsan_options=print_stacktrace=1:halt_on_error=1

  t=$(date +%s)
  say "AddressSanitizer + UBSan (build-asan)"
  share_fixtures build-asan
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_SANITIZE=ON >/dev/null
  cmake --build build-asan -j"$jobs" >build-asan/build.log 2>&1 || { cat build-asan/build.log; exit 1; }
  rm -rf build-asan/reports && mkdir build-asan/reports
  export ASAN_OPTIONS=$asan_options:log_path=$PWD/build-asan/reports/asan
  export UBSAN_OPTIONS=$ubsan_options:log_path=$PWD/build-asan/reports/ubsan
  sanitized_ctest build-asan
  unset ASAN_OPTIONS UBSAN_OPTIONS
  echo "asan: $(elapsed "$t")"

  t=$(date +%s)
  say "ThreadSanitizer (build-tsan): run, project, app, platform, video"
  share_fixtures build-tsan
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_TSAN=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target test_run test_project test_app test_platform test_video \
    >build-tsan/build.log 2>&1 || { cat build-tsan/build.log; exit 1; }
  # Without address randomisation: some kernels map memory where TSan's
  # shadow layout does not expect it.
  norandom=""
  setarch "$(uname -m)" -R true 2>/dev/null && norandom="setarch $(uname -m) -R"
  rm -rf build-tsan/reports && mkdir build-tsan/reports
  export TSAN_OPTIONS=second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp:print_suppressions=0:log_path=$PWD/build-tsan/reports/tsan
  CTEST_PREFIX=$norandom sanitized_ctest build-tsan -L '^(run|project|app|platform|video)$'
  unset TSAN_OPTIONS
  echo "tsan: $(elapsed "$t")"

  t=$(date +%s)
  say "fuzzing (build-fuzz), ${fuzz_seconds} s per target"
  fuzz_ok=0
  if command -v clang++ >/dev/null; then
    probe=$(mktemp -d)
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
    clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null && fuzz_ok=1
    rm -rf "$probe"
  fi
  if [ $fuzz_ok -eq 1 ]; then
    CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_FUZZ=ON \
      -DKESTREL_TESTS=OFF >/dev/null
    targets=$(cd fuzz/corpus && ls)
    # shellcheck disable=SC2086
    cmake --build build-fuzz -j"$jobs" --target $(printf '%s_fuzz ' $targets) \
      >build-fuzz/build.log 2>&1 || { cat build-fuzz/build.log; exit 1; }
    for target in $targets; do
      # New inputs go to a scratch corpus, never into the committed seeds.
      work=build-fuzz/corpus-run/$target
      rm -rf "$work" && mkdir -p "$work" build-fuzz/artifacts
      log=build-fuzz/$target.log
      if ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options ./build-fuzz/fuzz/${target}_fuzz -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=4096 \
          -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$target"- \
          "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        echo "${target}_fuzz: $(grep -m1 '^Done' "$log")"
      else
        tail -n 60 "$log"
        echo "tools/run_tests.sh: ${target}_fuzz failed; the input is in build-fuzz/artifacts/" >&2
        exit 1
      fi
    done
  else
    echo "fuzzing skipped: clang++ with libFuzzer is not installed"
  fi
  echo "fuzz: $(elapsed "$t")"

  say "release build (build)"
  echo "sanitizer builds and fuzzing: $(elapsed "$t0")"
fi
ctest --test-dir build --output-on-failure --no-label-summary -j"$jobs"
