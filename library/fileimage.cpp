#include "library/fileimage.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace snip {
namespace {

constexpr size_t kPiece = 2 << 20; // moved at a time: one 2 MiB page where the system offers them

// Address ranges still backed by a file, for the bus-error guard (read in
// a signal handler: plain atomics only).
struct GuardedRange
{
    std::atomic<quintptr> begin{0}, end{0};
};
std::array<GuardedRange, 16> g_guarded;
struct sigaction g_previous;
quintptr g_pageSize = 4096;

// A read of a mapped page the file no longer holds: zeros take its place.
void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto at = reinterpret_cast<quintptr>(info->si_addr);
    for (const GuardedRange &r : g_guarded) {
        if (at >= r.begin.load(std::memory_order_acquire) && at < r.end.load(std::memory_order_acquire)) {
            const quintptr page = at & ~(g_pageSize - 1);
            if (::mmap(reinterpret_cast<void *>(page), size_t(g_pageSize), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
                != MAP_FAILED)
                return;
        }
    }
    // Not ours: as before this handler.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installGuard()
{
    static const bool installed = [] {
        g_pageSize = quintptr(::sysconf(_SC_PAGESIZE));
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onBusError;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        return ::sigaction(SIGBUS, &sa, &g_previous) == 0;
    }();
    Q_UNUSED(installed);
}

GuardedRange *guard(char *begin, size_t length)
{
    for (GuardedRange &r : g_guarded) {
        if (r.end.load() == 0) {
            r.begin.store(quintptr(begin), std::memory_order_release);
            r.end.store(quintptr(begin + length), std::memory_order_release);
            return &r;
        }
    }
    return nullptr;
}

class FileImage;
std::set<FileImage *> g_images; // those still partly backed by their file

class FileImage
{
public:
    FileImage(char *reserved, size_t reservedLength, char *start, size_t length, GuardedRange *range)
        : m_reserved(reserved), m_reservedLength(reservedLength), m_start(start), m_length(length), m_range(range)
    {
        g_images.insert(this);
        if (QCoreApplication::instance()) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setInterval(0); // whenever the program is idle
            QObject::connect(m_timer.get(), &QTimer::timeout, [this] { movePiece(); });
            m_timer->start();
        }
    }

    ~FileImage()
    {
        g_images.erase(this);
        unguard();
        ::munmap(m_reserved, m_reservedLength);
    }

    // Moves the next piece into memory of the program's own; true while
    // pieces are left.
    bool movePiece()
    {
        if (m_moved >= m_length) {
            finish();
            return false;
        }
        const size_t length = std::min(kPiece, m_length - m_moved);
        // A fresh piece, on a 2 MiB boundary so that it can be one page.
        void *mem = ::mmap(nullptr, length + kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return true; // try again later
        char *piece = reinterpret_cast<char *>((quintptr(mem) + kPiece - 1) & ~quintptr(kPiece - 1));
#ifdef MADV_HUGEPAGE
        ::madvise(piece, length, MADV_HUGEPAGE);
#endif
        std::memcpy(piece, m_start + m_moved, length);
        // The piece takes the place of the mapped file at the same addresses.
        if (::mremap(piece, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, m_start + m_moved) == MAP_FAILED) {
            ::munmap(mem, length + kPiece);
            return true;
        }
        // What is left of the fresh mapping around the piece goes.
        if (piece > static_cast<char *>(mem))
            ::munmap(mem, size_t(piece - static_cast<char *>(mem)));
        const size_t tail = size_t(static_cast<char *>(mem) + length + kPiece - (piece + length));
        if (tail > 0)
            ::munmap(piece + length, tail);
        m_moved += length;
        if (m_moved >= m_length)
            finish();
        return m_moved < m_length;
    }

private:
    void finish()
    {
        unguard();
        g_images.erase(this);
        if (m_timer)
            m_timer->stop();
    }
    void unguard()
    {
        if (m_range) {
            m_range->begin.store(0);
            m_range->end.store(0);
            m_range = nullptr;
        }
    }

    char *m_reserved;
    size_t m_reservedLength;
    char *m_start;
    size_t m_length; // whole pages
    GuardedRange *m_range;
    size_t m_moved = 0;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace

std::shared_ptr<const QByteArray> mapFileImage(QFile &file, qint64 size)
{
    const int fd = file.handle();
    const qint64 offset = file.pos();
    const long page = ::sysconf(_SC_PAGESIZE);
    if (fd < 0 || size <= 0 || offset % page != 0)
        return nullptr;
    installGuard();
    const size_t length = (size_t(size) + size_t(page) - 1) & ~size_t(page - 1);
    // Room on a 2 MiB boundary, then the file mapped into it.
    const size_t reservedLength = length + kPiece;
    void *reserved = ::mmap(nullptr, reservedLength, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    char *start = reinterpret_cast<char *>((quintptr(reserved) + kPiece - 1) & ~quintptr(kPiece - 1));
    if (::mmap(start, length, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, offset) == MAP_FAILED) {
        ::munmap(reserved, reservedLength);
        return nullptr;
    }
    GuardedRange *range = guard(start, length);
    if (!range) {
        ::munmap(reserved, reservedLength);
        return nullptr;
    }
    auto *image = new FileImage(static_cast<char *>(reserved), reservedLength, start, length, range);
    return std::shared_ptr<const QByteArray>(new QByteArray(QByteArray::fromRawData(start, size)),
                                             [image](const QByteArray *b) {
                                                 delete b;
                                                 delete image;
                                             });
}

void settleFileImages()
{
    while (!g_images.empty()) {
        FileImage *image = *g_images.begin();
        while (image->movePiece()) {
        }
        g_images.erase(image);
    }
}

} // namespace snip
