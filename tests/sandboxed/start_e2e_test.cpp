// The start of an update run with the built executable inside the device
// sandbox: self-relocation, the single-instance test, the start lines and
// the server-address check.
#include <gtest/gtest.h>

#include <string>

#include "sandbox.h"

namespace {

// Runs a shell script inside the sandbox with $U the built executable.
RunResult RunWithUpdate(Sandbox &sb, const std::string &script)
{
    return sb.Shell(std::string("U=") + Sandbox::kUpdate + "; " + script);
}

}  // namespace

TEST(StartE2E, RefusesASecondRunBeforeAnyCopy)
{
    SANDBOX_REQUIRED();
    Sandbox sb("second-run");
    sb.SetTimeScale(1);
    // The first run is held in its copy to /tmp/memupdate, which comes right
    // after its single-instance test: a cp on PATH that waits. The second
    // run's test comes before its own copy, which would replace a running
    // update's executable.
    sb.WriteFile("/usr/sbin/cp", "#!/bin/sh\nmkfifo /run/hold-cp && read x < /run/hold-cp\n", 0755);
    RunResult r = RunWithUpdate(sb, R"SH(
"$U" -tftp 1.2.3.4 all > /tmp/first.out 2>&1 &
pid=$!
i=0
while [ $i -lt 400 ]; do
  if [ -n "$(cat /proc/$pid/task/$pid/children)" ]; then break; fi
  sleep 0.02; i=$((i+1))
done
echo "exe $(readlink /proc/$pid/exe)"
echo "args $(tr '\0' ' ' < /proc/$pid/cmdline)"
kids=$(cat /proc/$pid/task/$pid/children)
"$U" -tftp 1.2.3.4 all
echo "second $?"
ls /tmp/memupdate 2>&1 >/dev/null | grep -c 'No such file'
kill -KILL $pid $kids
)SH");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("exe /usr/bin/update\nargs /usr/bin/update -tftp 1.2.3.4 all \nUpdate is running, please wait.\n"
              "second 255\n1\n",
              r.out);
    // The refused run opened no log and started nothing.
    EXPECT_FALSE(sb.Exists("/var/log/update.log"));
    EXPECT_FALSE(sb.Exists("/tmp/update_rate.log"));
}

TEST(StartE2E, MalformedServerAddressEndsAfterMaskedStartLines)
{
    SANDBOX_REQUIRED();
    Sandbox sb("bad-address");
    RunResult r = RunWithUpdate(sb, "\"$U\" -ftp 1..2.3 -u bob -p s3cret all");
    EXPECT_EQ(255, r.status) << r.err;
    EXPECT_EQ("Start update process: /usr/bin/update -ftp 1..2.3 -u bob -p ****** all \n"
              "ip address  error(j)\n"
              "invalid remote address: 1..2.3\n",
              r.out);
    std::string log = sb.ReadFile("/var/log/update.log");
    EXPECT_NE(std::string::npos, log.find("]Start update process: /usr/bin/update -ftp 1..2.3 -u bob -p ****** all \n")) << log;
    EXPECT_NE(std::string::npos, log.find("remote:1..2.3, user:bob, password:******\n")) << log;
    EXPECT_NE(std::string::npos, log.find("]invalid remote address: 1..2.3\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
    EXPECT_EQ(std::string::npos, r.out.find("s3cret"));
    EXPECT_TRUE(sb.Exists("/tmp/memupdate"));
}
