// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What must hold for any bytes read as a library file and for any text read
// as a setting. The fuzz targets stop at the first broken rule; the
// regression test (tests/test_reliability.cpp) replays saved inputs through
// the same checks. Each check returns an empty text when every rule holds,
// else what went wrong.

#include "library/file/libraryfile.h"
#include "library/model/codepage.h"
#include "library/model/search.h"
#include "library/recovery/recoveryjournal.h"
#include "library/sync/libraryversions.h"
#include "settings/encodings.h"
#include "tests/support/library.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QString>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/mman.h>
#include <unistd.h>
#include <string>

namespace snip::fuzz {

using test::LibraryContent;

inline QString describe(const SnippetRecord &r)
{
    auto cut = [](const QString &s) {
        return s.size() > 40 ? s.left(40) + QStringLiteral("...(%1 chars)").arg(s.size()) : s;
    };
    return QStringLiteral("{\"%1\", \"%2\", \"%3\"}").arg(cut(r.Title), cut(r.Keywords), cut(r.Code));
}

// The search as the description words it, over decoded texts: the
// reference for the library's own scan of its one-byte texts.
inline int referenceFind(const LibraryContent &c, int start, QStringView needle, SearchLocation where)
{
    for (int i = std::max(start, 0); i < int(c.snippets.size()); ++i) {
        const SnippetRecord &r = c.snippets[size_t(i)];
        bool hit = false;
        switch (where) {
        case SearchLocation::All: hit = candidateContains({r.Keywords, r.Code, r.Title}, needle); break;
        case SearchLocation::Key: hit = candidateContains({r.Keywords}, needle); break;
        case SearchLocation::Title: hit = candidateContains({r.Title}, needle); break;
        case SearchLocation::Code: hit = candidateContains({r.Code}, needle); break;
        }
        if (hit)
            return i;
    }
    return -1;
}

// Searches of the library as kept find what the reference finds, for
// needles taken from the bytes: a piece of some snippet's text (so that
// matches, also across the joints of All, happen) and the file's last bytes.
inline QString checkSearches(const SnippetLibrary &kept, const LibraryContent &decoded, const QByteArray &bytes)
{
    if (bytes.size() < 4)
        return {};
    const auto *u = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int count = int(decoded.snippets.size());
    const SnippetRecord &r = decoded.snippets[size_t(u[0] % count)];
    const QString joined = r.Keywords + r.Code + r.Title;
    const qsizetype from = joined.isEmpty() ? 0 : u[1] % joined.size();
    const QStringList needles = {searchNeedle(joined.mid(from, 1 + u[2] % 24)),
                                 searchNeedle(decodeAnsi(bytes.right(1 + u[3] % 4))), QString()};
    const int start = u[bytes.size() - 1] % count;
    for (const QString &needle : needles) {
        for (int where = 0; where < 4; ++where) {
            for (int s : {start}) {
                const int got = findSnippet(kept, s, needle, SearchLocation(where));
                const int want = referenceFind(decoded, s, needle, SearchLocation(where));
                if (got != want)
                    return QStringLiteral("searching \"%1\" (location %2, from %3) finds %4, not %5")
                        .arg(needle)
                        .arg(where)
                        .arg(s)
                        .arg(got)
                        .arg(want);
            }
        }
    }
    return {};
}

// Any bytes load without harm, and what they load is saved and loaded again
// unchanged: the same snippets in the same order and the same index.
inline QString checkLibraryBytes(const QByteArray &bytes)
{
    LibraryContent first;
    const ParseResult r = test::parseLibrary(bytes, first);
    // Reading (parsing, then loading what was found) leaves the changed flag alone.
    SnippetLibrary lib;
    lib.replaceSnippet(0, lib.snippet(0)); // sets the changed flag, as an edit does
    test::loadContent(lib, first);
    if (!lib.isDirty())
        return QStringLiteral("reading cleared the changed flag");
    const int count = int(first.snippets.size());
    if (count != first.lastIndex.number() + 1)
        return QStringLiteral("%1 snippets for LastIndex %2").arg(count).arg(first.lastIndex.number());
    if (count < 1 || count > kMaxSnippets)
        return QStringLiteral("%1 snippets").arg(count);
    if (first.lastIndex.tag != kTagEmpty && first.lastIndex.tag != kTagInt16)
        return QStringLiteral("LastIndex has the tag %1").arg(first.lastIndex.tag);
    if (!r.readable()
        && (count != 1 || !first.lastIndex.isEmpty() || !(first.snippets[0] == SnippetRecord{})))
        return QStringLiteral("an unreadable file did not leave one blank snippet");
    if (first.fileStamp.size() != qMin<qsizetype>(10, bytes.size()))
        return QStringLiteral("the stamp has %1 characters").arg(first.fileStamp.size());
    if (const int bad = firstUnencodableSnippet(lib); bad >= 0)
        return QStringLiteral("snippet %1 was read with a character the file cannot hold").arg(bad);

    const QByteArray saved = test::serializeLibrary(first);
    // The library as the program keeps it, read straight from the bytes,
    // saves the same bytes and searches as the description says.
    StoredContent stored;
    const ParseResult rs = parseLibrary(bytes, stored);
    if (rs.problem != r.problem || rs.cut != r.cut)
        return QStringLiteral("the two readings of the bytes disagree");
    SnippetLibrary kept;
    kept.loadContent(std::move(stored));
    if (test::bytesSaved(kept) != saved)
        return QStringLiteral("saving the library as kept gives other bytes than saving its texts");
    if (const QString problem = checkSearches(kept, first, bytes); !problem.isEmpty())
        return problem;
    LibraryContent second;
    const ParseResult r2 = test::parseLibrary(saved, second);
    if (!r2.readable() || r2.cut)
        return QStringLiteral("the saved library does not read back whole (problem %1, value %2, cut %3)")
            .arg(int(r2.problem))
            .arg(r2.problemValue)
            .arg(r2.cut);
    if (!(second.lastIndex == first.lastIndex))
        return QStringLiteral("LastIndex tag %1 value %2 read back as tag %3 value %4")
            .arg(first.lastIndex.tag)
            .arg(first.lastIndex.value)
            .arg(second.lastIndex.tag)
            .arg(second.lastIndex.value);
    if (int(second.snippets.size()) != count)
        return QStringLiteral("%1 snippets read back as %2").arg(count).arg(int(second.snippets.size()));
    for (int i = 0; i < count; ++i) {
        if (!(second.snippets[size_t(i)] == first.snippets[size_t(i)]))
            return QStringLiteral("snippet %1 %2 read back as %3")
                .arg(i)
                .arg(describe(first.snippets[size_t(i)]), describe(second.snippets[size_t(i)]));
    }
    if (second.fileStamp != QLatin1String(kFileStamp))
        return QStringLiteral("a save wrote the stamp \"%1\"").arg(second.fileStamp);
    if (test::serializeLibrary(second) != saved)
        return QStringLiteral("saving the library read back gives other bytes");
    return {};
}

// The value a number text must read as, found independently of
// leadingNumber: the C library's strtod over the longest beginning of the
// text (after blanks and tabs) made only of the characters a decimal number
// may hold. strtod then reads exactly the grammar of a settings number
// (sign, digits, point, fraction, exponent) and stops where it would.
inline double referenceNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    std::string span;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool allowed = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.' || c == u'e'
            || c == u'E';
        if (!allowed)
            break;
        span += char(c);
    }
    // In the "C" locale whatever locale the process runs in: the point is
    // the decimal separator.
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return strtod_l(span.c_str(), nullptr, c);
}

// A finite single precision number (a window's edge) is written as a text
// that reads back as the same number; anything else passes.
inline QString checkSingleRoundTrip(float f)
{
    if (!std::isfinite(f))
        return {};
    const QString written = numberText(f);
    const float back = float(leadingNumber(written));
    if (!(back == f))
        return QStringLiteral("%1 is written as \"%2\" and read back as %3")
            .arg(double(f), 0, 'g', 9)
            .arg(written)
            .arg(double(back), 0, 'g', 9);
    return {};
}

inline bool sameNumber(double a, double b)
{
    if (a == b)
        return true;
    // Below the normal range the two readers may round a subnormal result
    // differently (to it or to zero); a window edge of 1e-310 twips is 0.
    return std::isfinite(a) && std::isfinite(b) && std::fabs(a) < DBL_MIN && std::fabs(b) < DBL_MIN;
}

inline QString checkSettingsText(QStringView text)
{
    const double v = leadingNumber(text);
    if (std::isnan(v))
        return QStringLiteral("\"%1\" reads as NaN").arg(text);
    const double expected = referenceNumber(text);
    if (!sameNumber(v, expected))
        return QStringLiteral("\"%1\" reads as %2, not %3")
            .arg(text.size() > 200 ? text.left(200).toString() + QStringLiteral("...") : text.toString())
            .arg(v, 0, 'g', 17)
            .arg(expected, 0, 'g', 17);

    // The Search Location: the nearest whole number, halves to even; a value
    // that names no item chooses All.
    const int where = searchLocationIndex(text);
    const double rounded = std::nearbyint(expected);
    const int wanted = rounded >= 0.0 && rounded <= 3.0 ? int(rounded) : 0;
    if (where != wanted)
        return QStringLiteral("Search \"%1\" chooses item %2, not %3").arg(text).arg(where).arg(wanted);

    // Flags count as on only when exactly "TRUE".
    if (flagIsOn(text) != (text == u"TRUE"))
        return QStringLiteral("flag \"%1\" reads as %2").arg(text).arg(flagIsOn(text));

    // Positions are kept as single precision numbers: what a window's edge
    // reads as is written and read again unchanged.
    return checkSingleRoundTrip(float(v));
}

// Round trips of the encodings: every finite single precision number
// (a window's edge) and every whole number of up to 15 digits is written as
// a text that reads back as the same number, and the flag texts read as
// what they were written for.
inline QString checkNumberRoundTrips(const QByteArray &bytes)
{
    if (bytes.size() >= 4) {
        float f;
        std::memcpy(&f, bytes.constData(), 4);
        if (const QString problem = checkSingleRoundTrip(f); !problem.isEmpty())
            return problem;
    }
    if (bytes.size() >= 8) {
        double d;
        std::memcpy(&d, bytes.constData(), 8);
        d = std::trunc(std::fmod(d, 1e15));
        if (std::isfinite(d)) {
            const QString written = numberText(d);
            if (leadingNumber(written) != d)
                return QStringLiteral("%1 is written as \"%2\" and read back as %3")
                    .arg(d, 0, 'g', 17)
                    .arg(written)
                    .arg(leadingNumber(written), 0, 'g', 17);
        }
    }
    for (bool on : {false, true})
        if (flagIsOn(flagText(on)) != on)
            return QStringLiteral("the flag text \"%1\" reads as %2").arg(flagText(on)).arg(!on);
    return {};
}

// A settings text as the store hands it over: the file's bytes as UTF-8,
// and the same bytes as UTF-16 code units, which reach characters (and
// unpaired surrogates) that UTF-8 decoding would replace.
inline QString checkSettingsBytes(const QByteArray &bytes)
{
    QString problem = checkSettingsText(QString::fromUtf8(bytes));
    if (problem.isEmpty())
        problem = checkSettingsText(
            QStringView(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2));
    if (problem.isEmpty())
        problem = checkNumberRoundTrips(bytes);
    return problem;
}

// Any bytes read as a recovery file: the reader reads none outside them
// (the sanitizers see to that); what it reads, written again, reads back the
// same; and going on with the file (as after Yes) never cuts or changes a
// damaged one, and cuts a whole one only at a torn last entry.
inline QString checkRecoveryBytes(const QByteArray &bytes)
{
    RecoveredWork work;
    const Outcome<JournalReadProblem> read = readRecoveryBytes(bytes, work);
    if (read.ok() && work.wholeEnd > 0 && !work.isDamaged()) {
        std::vector<JournalEdit> edits = work.edits;
        for (JournalEdit &e : edits)
            e.time = e.time.isValid() ? e.time : QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        RecoveredWork again;
        if (readRecoveryBytes(encodeRecoveryJournal(work.libraryVersion, edits, work.editor(), work.versionSnippets),
                              again)
                .failed())
            return QStringLiteral("what was read does not read back once written");
        if (again.libraryVersion != work.libraryVersion || again.versionSnippets != work.versionSnippets
            || again.editor() != work.editor()
            || again.edits.size() != edits.size())
            return QStringLiteral("what was read reads back otherwise once written");
        for (size_t i = 0; i < edits.size(); ++i) {
            const JournalEdit &a = edits[i], &b = again.edits[i];
            if (a.kind != b.kind || a.position != b.position || a.record != b.record
                || (work.edits[i].time.isValid() && a.time != b.time))
                return QStringLiteral("edit %1 reads back otherwise once written").arg(i);
        }
    }

    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snipward.dat.recovery"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return {}; // nowhere to try it
    }
    RecoveryJournal journal(path);
    const bool adopted = journal.adopt().ok();
    QFile f(path);
    const bool there = f.open(QIODevice::ReadOnly);
    const QByteArray after = there ? f.readAll() : QByteArray();
    f.close();
    QFile::remove(path);
    // A format 1 file that ends inside an entry may hold a damaged length:
    // it is kept whole, as a damaged one is.
    if (read.failed() || work.isDamaged() || work.endsUncertain()) {
        if (adopted || !there || after != bytes)
            return QStringLiteral("a damaged, unreadable or uncertain file was gone on with, changed or removed");
        return {};
    }
    if (work.wholeEnd == 0)
        return adopted && !there ? QString() : QStringLiteral("a file torn within its header was not removed");
    if (!adopted || !there)
        return QStringLiteral("a readable file was not gone on with");
    if (after != bytes.left(qsizetype(work.wholeEnd)) || (!work.tornTail && after != bytes))
        return QStringLiteral("going on cut the file elsewhere than at its torn last entry");
    return {};
}

// Any bytes read as a machine's record of versions
// ("snipward.dat.versions-<host>"), from the file as the program reads it:
// a bounded number of records, each whole (its versions named as versions,
// from at least one); the file read gives what its bytes give; and the
// history they make answers, without harm, only with versions both sides
// came from.
inline QString checkVersionBytes(const QByteArray &bytes)
{
    bool passedOver = false;
    const std::vector<VersionRecord> parsed = parseVersionRecords(bytes, &passedOver);
    if (parsed.size() > size_t(kReadVersionRecords))
        return QStringLiteral("%1 records read, more than %2").arg(parsed.size()).arg(kReadVersionRecords);
    for (const VersionRecord &r : parsed) {
        if (!r.when.isValid() || !isLibraryVersionName(r.written) || r.from.isEmpty())
            return QStringLiteral("a record that is not whole: %1").arg(QString::fromLatin1(r.written));
        for (const QByteArray &v : r.from)
            if (!isLibraryVersionName(v))
                return QStringLiteral("a version that is no version: %1").arg(QString::fromLatin1(v));
    }
    // The file, as the program opens it (a file in memory, by its path).
    const int fd = ::memfd_create("versions", MFD_CLOEXEC);
    if (fd < 0)
        return {};
    bool written = true;
    for (qsizetype at = 0; written && at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
        written = n > 0;
        at += n;
    }
    bool filePassedOver = false;
    const std::vector<VersionRecord> read =
        readVersionRecords(QStringLiteral("/proc/self/fd/%1").arg(fd), &filePassedOver);
    ::close(fd);
    if (written && read != parsed)
        return QStringLiteral("the file read gives %1 records, its bytes %2").arg(read.size()).arg(parsed.size());
    if (written && filePassedOver != passedOver)
        return QStringLiteral("the file read and its bytes disagree about what was passed over");

    if (parsed.empty())
        return {};
    const VersionHistory history(parsed);
    const QByteArray a = parsed.front().written;
    const QByteArrayList b = parsed.back().from;
    for (const QByteArray &v : history.nearestCommonVersions(a, b)) {
        if (!history.isAncestor(v, {a}) || !history.isAncestor(v, b))
            return QStringLiteral("%1 is named as common but is not").arg(QString::fromLatin1(v));
    }
    return {};
}

} // namespace snip::fuzz
