#!/usr/bin/env bash
# Cross-builds the executable and the unit tests for armhf, checks what
# `cmake --install` stages, then runs them under qemu-user: the unit tests,
# and the safe commands of the executable beside the host build's, which must
# answer byte for byte the same.
# Usage: run_arm32.sh SOURCE_DIR ARM_BUILD_DIR SETTINGS_FILE HOST_UPDATE JOBS GTEST_FILTER
set -euo pipefail
src=$1 bin=$2 settings=$3 host_update=$4 jobs=$5 filter=$6

for tool in arm-linux-gnueabihf-g++ qemu-arm; do
  command -v "$tool" >/dev/null || { echo "arm32: no $tool here (scripts/deps installs it)" >&2; exit 1; }
done

cmake -S "$src" -B "$bin" -C "$settings" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/armhf-toolchain.cmake" >"$bin.configure.log" 2>&1 ||
  { cat "$bin.configure.log"; exit 1; }
# GoogleTest first, with a log of its own: its warnings are not ours.
log=$bin.googletest.log
cmake --build "$bin" -j "$jobs" --target gtest gtest_main >"$log" 2>&1 || { cat "$log"; exit 1; }
# Zero warnings on the target too: a warning only 32-bit shows is a fault.
log=$bin.build.log
cmake --build "$bin" -j "$jobs" >"$log" 2>&1 || { cat "$log"; exit 1; }
if grep -q 'warning:' "$log"; then
  grep -A4 'warning:' "$log"
  echo "arm32: the armhf build has warnings" >&2
  exit 1
fi

# Debian's multiarch armhf libraries, from the host's own library paths.
emulator=(qemu-arm -L /)
# ELF class 1 (32-bit), machine 40 (ARM).
elf_class=$(od -An -tu1 -j4 -N1 "$bin/update" | tr -d ' ')
elf_machine=$(od -An -tu2 -j18 -N2 "$bin/update" | tr -d ' ')
if [ "$elf_class" != 1 ] || [ "$elf_machine" != 40 ]; then
  echo "arm32: $bin/update is no 32-bit ARM program" >&2
  exit 1
fi

failed=0
"$src/tests/install/check_staging.sh" "$bin" "$bin/update" || failed=1
"${emulator[@]}" "$bin/tests/unit_tests" --gtest_brief=1 --gtest_filter="$filter" || failed=1

# Only the commands that are safe outside the sandbox.
out=$bin/safe-commands
mkdir -p "$out"
for cmd in "" "-h" "-v" "-i" "-fix 1"; do
  # shellcheck disable=SC2086 # the words of a command
  set +e
  "$host_update" $cmd >"$out/host.out" 2>"$out/host.err" </dev/null
  host_status=$?
  "${emulator[@]}" -0 "$host_update" "$bin/update" $cmd >"$out/arm.out" 2>"$out/arm.err" </dev/null
  arm_status=$?
  set -e
  name="update${cmd:+ $cmd}"
  if [ "$host_status" != "$arm_status" ]; then
    echo "arm32: '$name' ends with $arm_status on armhf, $host_status on the host" >&2
    failed=1
  fi
  for stream in out err; do
    if ! diff -u --label "host $stream" --label "armhf $stream" "$out/host.$stream" "$out/arm.$stream"; then
      echo "arm32: '$name' writes another std$stream on armhf" >&2
      failed=1
    fi
  done
  echo "arm32: '$name' ends with $arm_status on both"
done
exit "$failed"
