// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the X watchers of the benchmarks (startwatch, searchwatch) share.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace bench {

// The window's caption: _NET_WM_NAME, or WM_NAME.
inline std::string windowName(Display *d, Window w)
{
    std::string name;
    XTextProperty p;
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    if ((XGetTextProperty(d, w, &p, netName) || XGetWMName(d, w, &p)) && p.value) {
        name.assign(reinterpret_cast<const char *>(p.value), p.nitems);
        XFree(p.value);
    }
    return name;
}

// Windows may vanish at any time: their errors are no failure.
inline int ignoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace bench
