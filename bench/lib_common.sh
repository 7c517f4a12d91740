# Sourced by the library benchmarks: the best-of timing of a command and the
# build of a C program against the library under test.

# Best wall-clock seconds of RUNS runs of COMMAND, its output discarded.
best_seconds() {  # RUNS COMMAND...
  local runs=$1 best=999999 t0 t
  shift
  for _ in $(seq "$runs"); do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t=$(echo "$(date +%s.%N) - $t0" | bc -l)
    if (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
  done
  echo "$best"
}

# Builds WORK/NAME from WORK/NAME.c against BUILD's libkestrel.
build_probe() {  # SRC BUILD WORK NAME
  gcc -O2 -std=gnu99 -I"$1/include" -I"$1/bench" "$3/$4.c" -L"$2" -l:libkestrel.so.1 -Wl,-rpath,"$2" -o "$3/$4"
}
