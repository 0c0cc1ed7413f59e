#!/usr/bin/env bash
# scripts/stress-test --check-list: every listed pattern must match in a real
# build, and a listing far longer than a pipe holds must not read as no match.
set -u
top=$1
build=$2
script="$top/scripts/stress-test"
fail=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expect() { # name, wanted status, command...
  local name=$1 want=$2 got
  shift 2
  "$@" >"$scratch/out" 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL $name: status $got, wanted $want"
    cat "$scratch/out"
    fail=1
  else
    echo "ok   $name"
  fi
}

# The real ctest on this build: the whole list is there.
expect "list matches this build" 0 env BUILD_DIR="$build" "$script" --check-list

# A ctest that goes on writing after the match line, as a long listing does.
mkdir "$scratch/bin"
cat >"$scratch/bin/ctest" <<'STUB'
#!/bin/sh
echo "  Test   #1: Listed.Test"
head -c 4000000 /dev/zero | tr '\0' '\n'
STUB
chmod +x "$scratch/bin/ctest"
expect "long listing after the match" 0 env PATH="$scratch/bin:$PATH" BUILD_DIR="$build" "$script" --check-list 'Listed\.Test'

# A pattern that matches nothing is still refused.
expect "pattern matching nothing" 2 env BUILD_DIR="$build" "$script" --check-list 'NoSuchSuite\.NoSuchTest'
if ! grep -q "no test matches 'NoSuchSuite" "$scratch/out"; then
  echo "FAIL pattern matching nothing: no message"
  fail=1
fi
exit "$fail"
