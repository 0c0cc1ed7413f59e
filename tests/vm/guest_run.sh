#!/bin/sh
# Runs inside the test guest, in the host's userland: the applet tests on the
# kernel's MTD devices. Each part records its output and exit status in the
# work directory for the host-side tests to judge.
# Usage: guest_run.sh GUEST_TESTS
work=${VM_WORK:?not inside the test guest}
guest_tests=$1

"$guest_tests" --gtest_output="xml:$work/applets.xml" > "$work/applets.log" 2>&1
echo $? > "$work/applets.status"
echo "applets: exit $(cat "$work/applets.status")"
