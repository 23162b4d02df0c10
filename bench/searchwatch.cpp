// SPDX-License-Identifier: GPL-3.0-or-later
// Starts the program and measures how long a search that finds nothing
// takes, as the user sees it: from Enter pressed in the search box to the
// first drawing of the message box that says so.
//   searchwatch PRESSES COMMAND [ARG...]
// Waits for the first drawing of the main window (a top-level window whose
// name begins with "Tolvane Snipwarden") and for it to have the keyboard,
// moves the focus to the search box (Tab from the title list, then Tab from
// the Search button), then PRESSES times: presses Enter (XTest), waits for
// the first drawing (an X Damage report) into a new top-level window named
// "Search", presses Enter there to close it, and waits for the main window
// to have the keyboard again; before each press it waits until the main
// window has drawn nothing for 100 ms. Prints "ms=<time>" per press, in order. Ends
// the program. Exits 1 when a step does not happen within 20 s.

#include "xwindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::ignoreErrors;
using bench::windowName;

using Clock = std::chrono::steady_clock;

constexpr char kMainPrefix[] = "Tolvane Snipwarden";
constexpr char kBoxTitle[] = "Search";

struct Watch
{
    Display *d;
    pid_t pid;
    int damageEvent;
    std::set<Window> created; // top-level windows, by their creation
    std::set<Window> hidden;

    [[noreturn]] void fail(const char *what)
    {
        std::fprintf(stderr, "searchwatch: %s\n", what);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::exit(1);
    }

    // Handles events until done() holds; onDamage sees each drawing into a
    // top-level window. Fails after 20 s or when the program ends.
    void until(const char *what, const std::function<bool()> &done,
               const std::function<void(Window)> &onDamage = {})
    {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        const int fd = ConnectionNumber(d);
        for (;;) {
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(d)) {
                    // Its own structure events: once the window manager has
                    // framed it, the root no longer hears of it.
                    XSelectInput(d, e.xcreatewindow.window, StructureNotifyMask);
                    XDamageCreate(d, e.xcreatewindow.window, XDamageReportNonEmpty);
                    created.insert(e.xcreatewindow.window);
                } else if (e.type == UnmapNotify) {
                    hidden.insert(e.xunmap.window);
                } else if (e.type == damageEvent + XDamageNotify) {
                    const auto *de = reinterpret_cast<XDamageNotifyEvent *>(&e);
                    XDamageSubtract(d, de->damage, None, None);
                    if (created.count(de->drawable) && onDamage)
                        onDamage(de->drawable);
                }
            }
            if (done())
                return;
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "searchwatch: the program ended while waiting for %s\n", what);
                std::exit(1);
            }
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "searchwatch: no %s within 20 s\n", what);
                fail("giving up");
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 2); // the keyboard focus comes without an event of ours
        }
    }

    Window focus()
    {
        Window w = None;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return w;
    }

    // Waits until the window has drawn nothing for 100 ms, so that a press
    // does not meet the program still busy with what came before.
    void untilQuiet(Window window)
    {
        bool drawing = true;
        while (drawing) {
            drawing = false;
            const auto quiet = Clock::now() + std::chrono::milliseconds(100);
            until("a quiet main window", [&] { return drawing || Clock::now() > quiet; },
                  [&](Window w) { drawing = drawing || w == window; });
        }
    }

    void key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(d, sym);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: searchwatch PRESSES COMMAND [ARG...]\n");
        return 2;
    }
    const int presses = std::atoi(argv[1]);
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "searchwatch: no X display\n");
        return 2;
    }
    int damageEvent = 0, damageError = 0, xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    if (!XDamageQueryExtension(d, &damageEvent, &damageError)
        || !XTestQueryExtension(d, &xtestEvent, &xtestError, &major, &minor)) {
        std::fprintf(stderr, "searchwatch: the X server lacks the Damage or the XTest extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);

    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("searchwatch: exec");
        _exit(127);
    }
    Watch w{d, pid, damageEvent, {}, {}};

    Window main = None;
    w.until("drawing of the main window", [&] { return main != None; }, [&](Window win) {
        if (main == None && windowName(d, win).compare(0, sizeof kMainPrefix - 1, kMainPrefix) == 0)
            main = win;
    });
    w.until("keyboard in the main window", [&] { return w.focus() == main; });
    w.key(XK_Tab); // to the Search button
    w.key(XK_Tab); // to the search box
    w.untilQuiet(main);

    for (int i = 0; i < presses; ++i) {
        Window box = None;
        double ms = -1;
        const auto start = Clock::now();
        w.key(XK_Return);
        w.until("drawing of the message box", [&] { return ms >= 0; }, [&](Window win) {
            if (ms < 0 && win != main && windowName(d, win) == kBoxTitle) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                box = win;
            }
        });
        std::printf("ms=%.2f\n", ms);
        std::fflush(stdout);
        w.until("keyboard in the message box", [&] { return w.focus() == box; });
        w.key(XK_Return); // OK
        w.until("message box to close", [&] { return w.hidden.count(box) > 0; });
        w.until("keyboard back in the main window", [&] { return w.focus() == main; });
        w.untilQuiet(main); // it redraws as it becomes active again
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
}
