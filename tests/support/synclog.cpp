// SPDX-License-Identifier: GPL-3.0-or-later
// A preloaded library for tests (LD_PRELOAD) that records the renames and
// the syncs a program makes, in the order it makes them, one a line in the
// file named by SNIPWARD_SYNC_LOG:
//   rename FROM TO
//   fsync dir|file PATH        (also fdatasync)
// Only calls that succeeded are written. With SNIPWARD_NO_HARD_LINKS set,
// link() fails with EPERM, as on a file system that has no hard links. With
// SNIPWARD_FAIL_RENAME_ONTO set to a path, the first rename onto that path
// fails with EIO, as on a failing disk; with SNIPWARD_FAIL_SYNC_AFTER_RENAME_ONTO
// set to a path, so does the first fsync of a folder after a rename onto it.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const char *what, const char *a, const char *b)
{
    const char *log = getenv("SNIPWARD_SYNC_LOG");
    if (!log)
        return;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    dprintf(fd, "%s %s %s\n", what, a, b);
    close(fd);
}

void noteSync(const char *what, int fd)
{
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return;
    path[n] = '\0';
    struct stat st;
    note(what, fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "dir" : "file", path);
}

void noteRenamedOnto(const char *to);

// Paths as given; the log shows them absolute when they are.
void noteRename(const char *from, const char *to)
{
    note("rename", from, to);
    noteRenamedOnto(to);
}

// True for the first rename onto SNIPWARD_FAIL_RENAME_ONTO (errno is set).
bool failRename(const char *to)
{
    static bool failed = false;
    const char *onto = getenv("SNIPWARD_FAIL_RENAME_ONTO");
    if (failed || !onto || strcmp(to, onto) != 0)
        return false;
    failed = true;
    errno = EIO;
    return true;
}

bool g_renamedOnto = false; // a rename onto SNIPWARD_FAIL_SYNC_AFTER_RENAME_ONTO succeeded

void noteRenamedOnto(const char *to)
{
    const char *onto = getenv("SNIPWARD_FAIL_SYNC_AFTER_RENAME_ONTO");
    g_renamedOnto = g_renamedOnto || (onto && strcmp(to, onto) == 0);
}

// True for the first fsync of a folder after a rename onto
// SNIPWARD_FAIL_SYNC_AFTER_RENAME_ONTO (errno is set).
bool failFolderSync(int fd)
{
    static bool failed = false;
    struct stat st;
    if (failed || !g_renamedOnto || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    failed = true;
    errno = EIO;
    return true;
}

} // namespace

extern "C" {

int fsync(int fd)
{
    static auto next = real<int (*)(int)>("fsync");
    if (failFolderSync(fd))
        return -1;
    const int rc = next(fd);
    if (rc == 0)
        noteSync("fsync", fd);
    return rc;
}

int fdatasync(int fd)
{
    static auto next = real<int (*)(int)>("fdatasync");
    const int rc = next(fd);
    if (rc == 0)
        noteSync("fsync", fd);
    return rc;
}

int link(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("link");
    if (getenv("SNIPWARD_NO_HARD_LINKS")) {
        errno = EPERM;
        return -1;
    }
    return next(from, to);
}

int rename(const char *from, const char *to)
{
    static auto next = real<int (*)(const char *, const char *)>("rename");
    if (failRename(to))
        return -1;
    const int rc = next(from, to);
    if (rc == 0)
        noteRename(from, to);
    return rc;
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    static auto next = real<int (*)(int, const char *, int, const char *)>("renameat");
    if (failRename(to))
        return -1;
    const int rc = next(fromDir, from, toDir, to);
    if (rc == 0)
        noteRename(from, to);
    return rc;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    static auto next = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    if (failRename(to))
        return -1;
    const int rc = next(fromDir, from, toDir, to, flags);
    if (rc == 0)
        noteRename(from, to);
    return rc;
}

} // extern "C"
