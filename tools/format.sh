#!/usr/bin/env bash
# The C and C++ sources in the layout .clang-format gives them.
#   tools/format.sh          rewrite them in place
#   tools/format.sh --check  list the files that differ; exit 1 if any does
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed (tools/bootstrap.sh installs it)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find src include tests bench fuzz tools -name '*.c' -o -name '*.cpp' -o -name '*.h' | sort)
fi
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  [ ${#bad[@]} -eq 0 ] && { echo "format: ${#files[@]} files as .clang-format lays them out"; exit 0; }
  printf 'format: not as .clang-format lays it out: %s\n' "${bad[@]}" >&2
  echo "format: tools/format.sh rewrites them" >&2
  exit 1
fi
clang-format -i "${files[@]}"
