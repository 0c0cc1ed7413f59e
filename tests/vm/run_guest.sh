#!/usr/bin/env bash
# Boots the test guest once: fetches (or reuses) Debian's kernel, builds the
# initramfs, runs COMMAND inside the guest with the host's userland, and fails
# when the guest records no status or a nonzero one. The guest's work
# directory, VM_DIR/work, keeps what the command wrote for later checks.
# Usage: run_guest.sh VM_DIR INIT MODULES_TXT TIMEOUT_SECONDS COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
vm=$1 init=$2 modules=$3 limit=$4
shift 4

for tool in qemu-system-x86_64 cpio dpkg-deb objcopy apt-get; do
    command -v "$tool" > /dev/null || { echo "run_guest: $tool is missing (scripts/deps installs it)" >&2; exit 1; }
done

mkdir -p "$vm"
tree=$("$here/fetch_kernel.sh" "$vm/kernel")
kernels=("$tree"/boot/vmlinuz-*)
"$here/make_initramfs.sh" "$tree" "$init" "$modules" "$vm/initramfs.cpio"

work=$vm/work
rm -rf "$work"
mkdir -p "$work"

cmdline="console=ttyS0 panic=-1 loglevel=4 vm_work=$work -- $*"
for word in "$work" "$@"; do
    case $word in
        *[[:space:]]*) echo "run_guest: '$word' holds white space; the kernel command line cannot carry it" >&2; exit 1 ;;
    esac
done
if [ ${#cmdline} -ge 2000 ]; then
    echo "run_guest: kernel command line too long (${#cmdline} characters)" >&2
    exit 1
fi

console=$vm/console.log
echo "run_guest: booting ${kernels[0]##*/} (limit ${limit}s)"
start=$SECONDS
set +e
# No KVM here: plain TCG with -cpu max. Without default devices no option ROM
# is loaded, which keeps the boot short.
timeout --kill-after=10 "$limit" qemu-system-x86_64 \
    -machine q35 -cpu max -smp 1 -m 512 \
    -nodefaults -display none -no-reboot \
    -serial "file:$console" \
    -kernel "${kernels[0]}" -initrd "$vm/initramfs.cpio" \
    -append "$cmdline" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$work,mount_tag=work,security_model=none,multidevs=remap" \
    < /dev/null
qemu_rc=$?
set -e
echo "run_guest: qemu ended with status $qemu_rc after $((SECONDS - start))s"

if [ -f "$work/output.log" ]; then
    echo "---- guest output"
    cat "$work/output.log"
    echo "----"
fi
if [ ! -s "$work/status" ]; then
    echo "---- guest console (last 60 lines)"
    tail -n 60 "$console" 2>/dev/null || true
    echo "----"
    if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
        echo "run_guest: FAILED: the guest did not finish within ${limit}s" >&2
    else
        echo "run_guest: FAILED: the guest gave no status" >&2
    fi
    exit 1
fi
status=$(cat "$work/status")
echo "run_guest: guest command: $status"
[ "$status" = "exit 0" ]
