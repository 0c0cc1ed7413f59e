#!/bin/sh
# Runs inside the test guest, in the host's userland: the applet tests on the
# kernel's MTD devices, then the MTD probe on each device that conformance.txt
# names. Each part records its output and exit status in the work directory
# for the host-side tests to judge.
# Usage: guest_run.sh GUEST_TESTS MTD_PROBE CONFORMANCE_TXT
work=${VM_WORK:?not inside the test guest}
guest_tests=$1 probe=$2 conformance=$3

"$guest_tests" --gtest_output="xml:$work/applets.xml" > "$work/applets.log" 2>&1
echo $? > "$work/applets.status"
echo "applets: exit $(cat "$work/applets.status")"

status=0
run_probe() {
    [ -n "$dev" ] || return 0
    if [ "$mode" = readonly ]; then
        set -- -r "/dev/$dev"
        name=$dev-readonly
    else
        set -- "/dev/$dev"
        name=$dev
    fi
    # The operations are words without glob characters: split them here.
    # shellcheck disable=SC2086
    "$probe" "$@" $ops > "$work/conformance-$name.txt" 2>&1 || status=1
}
dev= mode= ops=
while read -r word rest; do
    case $word in
        ''|'#'*) ;;
        device) run_probe; set -- $rest; dev=$1 mode=${2:-} ops= ;;
        *) ops="$ops $word $rest" ;;
    esac
done < "$conformance"
run_probe
echo $status > "$work/conformance.status"
echo "conformance: exit $status"
