#!/bin/sh
# Runs inside the test guest, in the host's userland: the applet tests on the
# kernel's MTD devices, then the conformance probe on each of them. Each part records its output and exit status in the
# work directory for the host-side tests to judge.
# Usage: guest_run.sh GUEST_TESTS PROBE
work=${VM_WORK:?not inside the test guest}
guest_tests=$1 probe=$2

"$guest_tests" --gtest_output="xml:$work/applets.xml" > "$work/applets.log" 2>&1
echo $? > "$work/applets.status"
echo "applets: exit $(cat "$work/applets.status")"

status=0
for dev in mtd0 mtd1 mtd3 mtd4; do
    "$probe" /dev/$dev > "$work/probe-$dev.txt" 2>&1 || status=1
done
echo $status > "$work/probe.status"
echo "probe: exit $status"
