#!/usr/bin/env bash
# Judges one part of the guest's run from what it recorded in the work
# directory: shows its log and passes when its exit status was 0.
# Usage: guest_result.sh WORK PART
set -euo pipefail
work=$1 part=$2
if [ ! -s "$work/$part.status" ]; then
    echo "guest_result: the guest recorded no status for $part (see the vm_guest test)" >&2
    exit 1
fi
cat "$work/$part.log" 2>/dev/null || true
status=$(cat "$work/$part.status")
echo "guest_result: $part ended with status $status"
[ "$status" = 0 ]
