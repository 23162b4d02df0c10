// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program and measures how long it takes until its window shows
// its first content, and how much memory it took until then.
//   startwatch TITLE_PREFIX COMMAND [ARG...]
// Prints "ms=<time> cpu_ms=<cpu> hwm_kib=<VmHWM> rss_kib=<VmRSS>": the time
// from the start of the program to the first drawing (an X Damage report)
// into a top-level window whose name begins with TITLE_PREFIX, the processor
// time the program had used by then (in clock ticks, so coarse), and the
// peak and current resident memory of the program a moment after that. Then ends the
// program. Exits 1 when no such window shows within 20 s.

#include <X11/Xatom.h>
#include "xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::ignoreErrors;
using bench::windowName;

using Clock = std::chrono::steady_clock;

long statusKib(pid_t pid, const char *key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return -1;
}

// User and system time the program has used, in ms.
double cpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) // fields 3..13: state to cmajflt
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startwatch TITLE_PREFIX COMMAND [ARG...]\n");
        return 2;
    }
    const std::string prefix = argv[1];
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "startwatch: no X display\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(d, &damageEvent, &damageError)) {
        std::fprintf(stderr, "startwatch: the X server has no Damage extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, False);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("startwatch: exec");
        _exit(127);
    }

    // Every window created as a child of the root (a top-level window, before
    // the window manager takes it into its frame) is watched for drawing.
    std::set<Window> watched;
    double ms = -1, cpu = -1;
    const int fd = ConnectionNumber(d);
    while (ms < 0) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
                const Window w = e.xcreatewindow.window;
                XDamageCreate(d, w, XDamageReportNonEmpty);
                watched.insert(w);
            } else if (e.type == damageEvent + XDamageNotify) {
                const auto *de = reinterpret_cast<XDamageNotifyEvent *>(&e);
                if (watched.count(de->drawable) && windowName(d, de->drawable).compare(0, prefix.size(), prefix) == 0) {
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    cpu = cpuMs(pid);
                    break;
                }
                // Drawing into another window: watch for the next one.
                XDamageSubtract(d, de->damage, None, None);
            }
        }
        if (ms >= 0)
            break;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "startwatch: the program ended before its window showed\n");
            return 1;
        }
        if (Clock::now() - start > std::chrono::seconds(20)) {
            std::fprintf(stderr, "startwatch: no window \"%s\" within 20 s\n", prefix.c_str());
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    // What the window shows first may take a little more work to finish.
    usleep(300 * 1000);
    const long hwm = statusKib(pid, "VmHWM:"), rss = statusKib(pid, "VmRSS:");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("ms=%.1f cpu_ms=%.0f hwm_kib=%ld rss_kib=%ld\n", ms, cpu, hwm, rss);
    return 0;
}
