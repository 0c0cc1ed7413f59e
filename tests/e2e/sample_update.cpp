// The main job shown end to end: a sample check-only update over TFTP in the
// device sandbox, as a technician at the recorder's console sees it.
#include <cstdio>
#include <string>
#include <vector>

#include "package_builder.h"
#include "sandbox.h"
#include "sandbox_servers.h"

namespace {

constexpr const char *kBoard = "NVR-3216-K8";

void Section(const std::string &title) { printf("\n==== %s ====\n", title.c_str()); }

// Returns the last lines of a text by stepping back from line end to line end. For a, b and c on
// three lines and a count of 2, the search starts at the final line end, index 5, finds 3 and then
// 1, and returns the text from index 2, which is b and c.
std::string Tail(const std::string &text, size_t lines)
{
    size_t pos = text.size();
    // A line end at the very end closes the last line and must not count as a line.
    if (pos > 0 && text[pos - 1] == '\n') {
        pos--;
    }
    for (size_t n = 0; n < lines && pos != std::string::npos && pos > 0; n++) {
        pos = text.rfind('\n', pos - 1);
    }
    // A text with fewer lines than asked for is returned whole.
    return pos == std::string::npos || pos == 0 ? text : text.substr(pos + 1);
}

}  // namespace

int main()
{
    if (!Sandbox::Available()) {
        fprintf(stderr, "sample_update: the device sandbox needs root\n");
        return 1;
    }
    Sandbox sb("sample-update");
    sb.WriteFile("/.version", "PUB:B2116P01\nINN:KQX510R006B01\nBUILD:2026-01-02 10:11:12\n");
    sb.SetProc("board_type", std::string(kBoard) + "\n");
    sb.MakeDir("/srv/tftp");

    TestPackageSpec spec;
    // VER_Parse maps B2116P02 to the value 416020000 and the installed B2116P01 to 416010000, both
    // of type 21000, so the sample image counts as newer.
    spec.head = {"KQX510R006B02", "", "B2116P02"};
    // The sandbox's board stands second, so a match has to look beyond the first entry.
    spec.compat = {"NVR-0808", kBoard};
    spec.records = {{"uImage", std::string(256 * 1024, 'k')}, {"Program", std::string(1024 * 1024, 'p')}};
    TestPackage package = WriteTestPackage(sb.Host("/srv/tftp/Program.bin"), spec);
    if (!package.ok) {
        fprintf(stderr, "sample_update: cannot write the sample package\n");
        return 1;
    }
    StartTftp(sb, "/srv/tftp");

    Section("device");
    printf("board type %s, installed firmware:\n%s", kBoard, sb.ReadFile("/.version").c_str());
    Section("sample package on the TFTP server 127.0.0.1");
    printf("Program.bin, %llu bytes: public version B2116P02 for %s, package CRC %u\n",
           static_cast<unsigned long long>(package.size), kBoard, package.crc);

    const std::vector<std::string> argv = {Sandbox::kUpdate, "-tftp", "127.0.0.1", "all", "-c"};
    Section("console: update -tftp 127.0.0.1 all -c");
    fflush(stdout);
    RunResult r = sb.Run(argv);
    fputs(r.out.c_str(), stdout);
    // Error output was captured separately and follows the normal output, so the two don't show
    // their original interleaving.
    if (!r.err.empty()) {
        fputs(r.err.c_str(), stdout);
    }
    printf("[exit status %d]\n", r.status);

    Section("/tmp/update_rate.log");
    if (sb.Exists("/tmp/update_rate.log")) {
        printf("%s\n", sb.ReadFile("/tmp/update_rate.log").c_str());
    } else {
        printf("(none: a check-only run that passes publishes no rate; the package stays at /tmp/Program.bin: %s)\n",
               sb.Exists("/tmp/Program.bin") ? "yes" : "no");
    }
    Section("tail of /var/log/update.log");
    fputs(Tail(sb.ReadFile("/var/log/update.log"), 14).c_str(), stdout);
    fflush(stdout);
    return r.status == 0 ? 0 : 1;
}
