#!/usr/bin/env bash
# Stages BUILD_DIR with `cmake --install` into a fresh DESTDIR under the build
# tree, prefix /usr as on the device, and checks that exactly the built
# executable lands there, as usr/bin/update.
# Usage: check_staging.sh BUILD_DIR EXECUTABLE
set -euo pipefail
build=$1 exe=$2
stage=$build/staging-check
rm -rf "$stage"
mkdir -p "$stage"
DESTDIR=$stage cmake --install "$build" --prefix /usr >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }

landed=$(cd "$stage" && find . -mindepth 1 ! -type d | sort)
if [ "$landed" != "./usr/bin/update" ]; then
  echo "staging: want only ./usr/bin/update, got:" >&2
  echo "$landed" >&2
  exit 1
fi
if [ ! -x "$stage/usr/bin/update" ] || ! cmp -s "$exe" "$stage/usr/bin/update"; then
  echo "staging: usr/bin/update is not the built executable, or not executable" >&2
  exit 1
fi
echo "staging: $build stages usr/bin/update only"
rm -rf "$stage" "$stage.log"
