// SPDX-License-Identifier: GPL-3.0-or-later
#include "library/fileimage.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace snip {
namespace {

constexpr size_t kPiece = 2 << 20; // moved at a time while idle

// The images still (partly) mapped from their files. The lease's signal
// handler reads and changes them too, so the table is fixed and the main
// thread changes it only with that signal blocked (SignalGuard); the signal
// goes to the main thread alone (F_SETOWN_EX).
struct Image
{
    char *start = nullptr;
    size_t length = 0; // whole pages
    size_t moved = 0;  // from the start: no longer backed by the file
    int fd = -1;       // holds the lease while pieces are still mapped
    bool inUse = false;
};
std::array<Image, 8> g_images;

// The lease's signal. SIGIO is the system's own for it; the program has no
// other use for it.
constexpr int kLeaseSignal = SIGIO;

class SignalGuard
{
public:
    SignalGuard()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, kLeaseSignal);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalGuard() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

private:
    sigset_t m_previous;
};

// Lets the image's lease go, once nothing of it is backed by its file any more.
void releaseLease(Image &im)
{
    if (im.fd < 0)
        return;
    ::fcntl(im.fd, F_SETLEASE, F_UNLCK);
    ::close(im.fd);
    im.fd = -1;
}

// Moves up to `most` bytes of the image into anonymous memory at the same
// addresses, from where the last move stopped; releases the lease when the
// whole image has moved. Only system calls and memcpy: the lease's signal
// handler calls it. False when the system has no memory to give.
bool movePieces(Image &im, size_t most)
{
    while (im.moved < im.length && most > 0) {
        const size_t length = std::min(kPiece, im.length - im.moved);
        void *piece = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (piece == MAP_FAILED)
            return false;
        std::memcpy(piece, im.start + im.moved, length);
        ::mprotect(piece, length, PROT_READ); // read-only, as the file's pages were
        // The piece takes the place of the file's pages at the same addresses.
        if (::mremap(piece, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, im.start + im.moved) == MAP_FAILED) {
            ::munmap(piece, length);
            return false;
        }
        im.moved += length;
        most -= std::min(most, length);
    }
    if (im.moved >= im.length)
        releaseLease(im);
    return true;
}

// Another program (or this one) opens a leased file for writing, or cuts
// it short: everything still mapped moves now, and the leases go, which
// lets the other program on. With no memory to move into, the leases go
// anyway: the other program is held back only so long.
void onLeaseBreak(int)
{
    const int savedErrno = errno;
    for (Image &im : g_images) {
        if (im.inUse && im.fd >= 0 && !movePieces(im, im.length))
            releaseLease(im);
    }
    errno = savedErrno;
}

bool installHandler()
{
    static const bool installed = [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = onLeaseBreak;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(kLeaseSignal, &sa, nullptr) == 0;
    }();
    return installed;
}

// Moves one piece of each image whose bytes are still mapped; true while
// any are left.
bool moveSomeWhileIdle()
{
    SignalGuard guard;
    bool left = false;
    for (Image &im : g_images) {
        if (im.inUse && im.moved < im.length) {
            movePieces(im, kPiece);
            left = left || im.moved < im.length;
        }
    }
    return left;
}

// Runs moveSomeWhileIdle whenever the program is idle, until nothing is left.
void scheduleIdleMoves()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return; // no event loop: settleFileImages does it
    static QTimer *timer = nullptr;
    if (!timer) {
        timer = new QTimer(app);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [] {
            if (!moveSomeWhileIdle())
                timer->stop();
        });
    }
    timer->start();
}

} // namespace

std::shared_ptr<const QByteArray> mapFileImage(int fd, qint64 size)
{
    if (fd < 0 || size <= 0 || !installHandler())
        return nullptr;
    SignalGuard guard;
    Image *slot = nullptr;
    for (Image &im : g_images) {
        if (!im.inUse) {
            slot = &im;
            break;
        }
    }
    if (!slot)
        return nullptr;
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    // The lease first; then, under it, the file's size (no writer can
    // change it now) and its pages.
    struct stat st;
    const f_owner_ex me{F_OWNER_TID, ::gettid()};
    if (::fcntl(own, F_SETLEASE, F_RDLCK) != 0 || ::fcntl(own, F_SETOWN_EX, &me) != 0 || ::fstat(own, &st) != 0
        || st.st_size != size) {
        ::fcntl(own, F_SETLEASE, F_UNLCK);
        ::close(own);
        return nullptr;
    }
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t length = (size_t(size) + page - 1) & ~(page - 1);
    void *mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, own, 0);
    if (mapped == MAP_FAILED) {
        ::fcntl(own, F_SETLEASE, F_UNLCK);
        ::close(own);
        return nullptr;
    }
    *slot = Image{static_cast<char *>(mapped), length, 0, own, true};
    scheduleIdleMoves();
    return std::shared_ptr<const QByteArray>(new QByteArray(QByteArray::fromRawData(slot->start, qsizetype(size))),
                                             [slot](const QByteArray *bytes) {
                                                 delete bytes;
                                                 SignalGuard guard;
                                                 ::munmap(slot->start, slot->length);
                                                 releaseLease(*slot);
                                                 *slot = Image{};
                                             });
}

void settleFileImages()
{
    SignalGuard guard;
    for (Image &im : g_images) {
        if (im.inUse && !movePieces(im, im.length))
            releaseLease(im);
    }
}

bool fileImagesPending()
{
    SignalGuard guard;
    return std::any_of(g_images.begin(), g_images.end(), [](const Image &im) { return im.inUse && im.fd >= 0; });
}

} // namespace snip
