#!/usr/bin/env bash
# Builds the whole tree again with Debian's clang, warnings as errors, and
# runs that build's tests but the arm32 stage (a cross build with GCC either
# way).
# Usage: run_clang.sh SOURCE_DIR CLANG_BUILD_DIR SETTINGS_FILE JOBS
set -euo pipefail
src=$1 bin=$2 settings=$3 jobs=$4

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "clang: no $tool here (scripts/deps installs it)" >&2; exit 1; }
done

mkdir -p "$bin"
cmake -S "$src" -B "$bin" -C "$settings" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$bin.configure.log" 2>&1 ||
  { cat "$bin.configure.log"; exit 1; }
start=$SECONDS
log=$bin.build.log
cmake --build "$bin" -j "$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
echo "clang: built in $((SECONDS - start))s"
cd "$bin"
ctest -j "$jobs" -LE arm32 --output-on-failure
