#!/usr/bin/env bash
# Fetches Debian's current amd64 kernel package and unpacks it (never
# installs it) under CACHE_DIR/<package>, reusing an earlier unpack of the same
# package. Prints the unpacked tree's path.
# Usage: fetch_kernel.sh CACHE_DIR
set -euo pipefail
cache=$1
mkdir -p "$cache"

# The metapackage names the current kernel package in its dependency.
pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
if [ -z "$pkg" ]; then
    # Without package lists, an earlier unpack still serves.
    old=$(ls -d "$cache"/linux-image-*/ 2>/dev/null | sort -V | tail -n 1)
    if [ -n "$old" ]; then
        echo "fetch_kernel: apt-cache does not know linux-image-amd64; using the cached ${old%/}" >&2
        printf '%s\n' "${old%/}"
        exit 0
    fi
    echo "fetch_kernel: apt-cache does not know linux-image-amd64 (run apt-get update, as scripts/deps does)" >&2
    exit 1
fi

tree=$cache/$pkg
if compgen -G "$tree/boot/vmlinuz-*" > /dev/null && [ -d "$tree/lib/modules" ]; then
    printf '%s\n' "$tree"
    exit 0
fi

work=$(mktemp -d "$cache/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's download sandbox user cannot write into a root-owned build tree.
if ! (cd "$work" && apt-get -q -o APT::Sandbox::User=root download "$pkg" >&2); then
    echo "fetch_kernel: apt-get download $pkg failed" >&2
    exit 1
fi
dpkg-deb -x "$work"/"$pkg"_*.deb "$work/tree"
rm -f "$work"/"$pkg"_*.deb
rm -rf "$work/tree/usr"
# Older unpacks are of no further use once a newer package is in.
rm -rf "$cache"/linux-image-*
mv "$work/tree" "$tree"
printf '%s\n' "$tree"
