// SPDX-License-Identifier: GPL-3.0-or-later
// Snippets in and out: UTF-8 input, the program's JSON, VS Code snippet
// files, folders of files and their names, and the import's rules.

#include "library/file/libraryformat.h"
#include "library/file/snippetexchange.h"
#include "support/files.h"
#include "support/library.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace snip;
using test::libraryOf;

namespace {

using Records = std::vector<SnippetRecord>;

// Records become one line such as "[A|k|c],[B||]", so that a single QCOMPARE checks titles,
// keywords, code and order together and prints them when it fails. No records give an empty text.
QString texts(const Records &records)
{
    QStringList out;
    // All three texts go into one arg() call, which fills the places in a single pass. With
    // chained calls, a "%2" inside a title would be taken for a place to fill.
    for (const SnippetRecord &r : records)
        out << QStringLiteral("[%1|%2|%3]").arg(r.Title, r.Keywords, r.Code);
    return out.join(u',');
}

// True only when the file could be opened and every byte was taken. An existing file is emptied
// first, and the file is closed when f goes out of scope.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Makes the enumeration usable as a column of test data and in QFETCH. It has to stand at global
// scope, before the first addColumn that uses it.
Q_DECLARE_METATYPE(ExchangeProblem)

class TestSnippetExchange : public QObject
{
    Q_OBJECT
private slots:
    void utf8_data();
    void utf8();
    void libraryLineEnds();
    void ownJsonRoundTrip();
    void vsCode_data();
    void vsCode();
    void refused_data();
    void refused();
    void readIntoCodePage_data();
    void readIntoCodePage();
    void safeNames_data();
    void safeNames();
    void folderExport();
    void folderImport();
    void codePage();
    void import_data();
    void import();
    void importPastTheLargestLibrary();
};

void TestSnippetExchange::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("badOffset"); // -1: decoded
    QTest::newRow("ascii") << QByteArray("abc") << QStringLiteral("abc") << -1;
    QTest::newRow("bom skipped") << QByteArray("\xEF\xBB\xBFx") << QStringLiteral("x") << -1;
    // U+FEFF is a byte-order mark only at the very start. Anywhere else it is an ordinary
    // character of the text and must survive.
    QTest::newRow("bom inside kept") << QByteArray("x\xEF\xBB\xBF") << QStringLiteral("x\uFEFF") << -1;
    QTest::newRow("four bytes") << QByteArray("a\xF0\x9F\x98\x80") << QStringLiteral("a\U0001F600") << -1;
    // The offset names the first byte of the bad sequence. 0xE9 announces a character of three
    // bytes but "z" cannot continue it, so the answer is 2, not the 3 where the mismatch shows.
    QTest::newRow("latin-1 byte") << QByteArray("ab\xE9z") << QString() << 2;
    QTest::newRow("lone continuation") << QByteArray("\x80") << QString() << 0;
    QTest::newRow("overlong") << QByteArray("ok\xC0\x80") << QString() << 2;
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << QString() << 0;
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow. F4 90
    // 80 80 in the next row would be U+110000, one past the last code point.
    QTest::newRow("surrogate") << QByteArray("xy\xED\xA0\x80") << QString() << 2;
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QString() << 0;
    // E2 82 begins a character of three bytes whose last one is missing. The offset is 3, where
    // that character starts, not 5, where the input ends.
    QTest::newRow("cut at the end") << QByteArray("abc\xE2\x82") << QString() << 3;
    // The mark is left out of the decoded text but still counted: its three bytes come first, so
    // the bad byte is at 3 in the file.
    QTest::newRow("offset counts the bom") << QByteArray("\xEF\xBB\xBF\xFF") << QString() << 3;
}

void TestSnippetExchange::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, badOffset);
    qsizetype bad = -1;
    const std::optional<QString> decoded = decodeUtf8Text(bytes, &bad);
    // First the two sides must agree on whether decoding succeeds. Only then is the text or the
    // offset compared, since each has a meaning in just one of the outcomes.
    QCOMPARE(decoded.has_value(), badOffset < 0);
    if (decoded)
        QCOMPARE(*decoded, text);
    else
        QCOMPARE(bad, qsizetype(badOffset));
}

void TestSnippetExchange::libraryLineEnds()
{
    // Only an LF without a CR before it gains one. The existing CR LF is not doubled and the lone
    // CR after c stays as it is.
    QCOMPARE(toLibraryLineEnds(QStringLiteral("a\nb\r\nc\rd\n")), QStringLiteral("a\r\nb\r\nc\rd\r\n"));
    QCOMPARE(toLibraryLineEnds(QStringLiteral("\n\n")), QStringLiteral("\r\n\r\n"));
}

// Every text comes back exactly, in order: quotes, backslashes, control
// characters, CR LF and lone CR and LF, characters past Latin-1.
void TestSnippetExchange::ownJsonRoundTrip()
{
    // The first and last titles are equal and the second record is blank, so a reader or writer
    // that merged repeats or dropped empty snippets would change the count. The U+0000 in the last
    // code text must not end it early.
    const Records snippets{
        {QStringLiteral("Quote \" and \\ back"), QStringLiteral("k\tw"), QStringLiteral("a\r\nb\rc\nd")},
        {QString(), QString(), QString()},
        {QStringLiteral("z last first"), QStringLiteral("\x01\x1F"), QStringLiteral("€ “quoted” \U0001F600 /* x */")},
        {QStringLiteral("Quote \" and \\ back"), QString(), QString(QChar(0)) + QStringLiteral("nul")},
    };
    const QByteArray json = writeSnippetJson(snippets);
    QVERIFY(json.startsWith("{\n  \"format\": \"snipwarden\",\n  \"version\": 1,"));
    const ReadSnippets read = readSnippetFile(json, QStringLiteral("x.json"));
    QVERIFY(read.result.ok());
    // The sizes are compared before the loop, which indexes both lists by the same i.
    QCOMPARE(read.snippets.size(), snippets.size());
    for (size_t i = 0; i < snippets.size(); ++i)
        QCOMPARE(texts({read.snippets[i]}), texts({snippets[i]}));
    // One line a snippet, no control character written raw.
    const QList<QByteArray> lines = json.split('\n');
    // Four snippets give 11 pieces here. A line break of a code text written raw would add more,
    // as would a snippet spread over several lines.
    QCOMPARE(lines.size(), qsizetype(snippets.size() + 7));
    // The cast to uchar matters: where char is signed, the bytes of characters past ASCII are
    // negative and would count as below 0x20.
    for (const QByteArray &line : lines)
        QVERIFY(std::all_of(line.begin(), line.end(), [](char b) { return uchar(b) >= 0x20; }));
    // Strict JSON, which other tools read too, with the same texts.
    QJsonParseError error;
    // Qt's own parser serves as a second opinion. A mistake made alike by the writer and by
    // readSnippetFile would cancel out in the round trip above but shows here.
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray list = doc.object().value(QStringLiteral("snippets")).toArray();
    QCOMPARE(list.size(), qsizetype(snippets.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonObject o = list[i].toObject();
        QCOMPARE(texts({{o[QStringLiteral("title")].toString(), o[QStringLiteral("keywords")].toString(),
                         o[QStringLiteral("code")].toString()}}),
                 texts({snippets[size_t(i)]}));
    }
    // An empty library is an empty list, and reads back as one.
    const ReadSnippets none = readSnippetFile(writeSnippetJson({}), QStringLiteral("x.json"));
    QVERIFY(none.result.ok());
    QVERIFY(none.snippets.empty());
}

void TestSnippetExchange::vsCode_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    // The order in the file has to be kept. QJsonObject sorts its keys, so reading through it
    // would put alpha first.
    QTest::newRow("order of the file, not of the keys")
        << QByteArray(R"({"zeta": {"prefix": "z", "body": "Z"}, "alpha": {"prefix": "a", "body": "A"}})")
        << QStringLiteral("[zeta|z|Z],[alpha|a|A]");
    // The lines of a body are joined with CR LF, and placeholders such as ${1:i} stay as plain
    // text. In the raw literal \t is an escape of the JSON, which becomes a real tab.
    QTest::newRow("body as lines, placeholders kept")
        << QByteArray(R"({"For": {"prefix": "for", "body": ["for (${1:i} = 0; $1 < n; ++$1) {", "\t$0", "}"]}})")
        << QStringLiteral("[For|for|for (${1:i} = 0; $1 < n; ++$1) {\r\n\t$0\r\n}]");
    QTest::newRow("body as one text with line breaks")
        << QByteArray(R"({"Two": {"body": "a\nb\r\nc"}})") << QStringLiteral("[Two||a\r\nb\r\nc]");
    // Prefixes and description are joined by single spaces into the keywords: "log", "cl" and
    // "Console log" give "log cl Console log".
    QTest::newRow("prefix list and description")
        << QByteArray(R"({"Log": {"prefix": ["log", "cl"], "description": "Console log", "body": "x"}})")
        << QStringLiteral("[Log|log cl Console log|x]");
    // Without a prefix no space is put before the description. An empty body is accepted; it is a
    // missing one that refused_data expects to fail.
    QTest::newRow("description alone") << QByteArray(R"({"D": {"description": "only", "body": ""}})")
                                       << QStringLiteral("[D|only|]");
    QTest::newRow("comments outside texts, kept inside")
        << QByteArray("// A file of snippets\n{\n  /* the first */\n  \"C\": {\n    \"prefix\": \"c\", // its key\n"
                      "    \"body\": [\"// a comment in the code\", \"/* and this */ x\"]\n  }\n}\n")
        << QStringLiteral("[C|c|// a comment in the code\r\n/* and this */ x]");
    QTest::newRow("trailing commas")
        << QByteArray("{\"A\": {\"prefix\": [\"a\", ], \"body\": [\"1\", \"2\",], }, }")
        << QStringLiteral("[A|a|1\r\n2]");
    QTest::newRow("escapes and a byte-order mark")
        << QByteArray("\xEF\xBB\xBF{\"\\u00e9t\\u00E9\": {\"body\": \"\\\"q\\\" \\\\ \\ud83d\\ude00\"}}")
        << QStringLiteral("[été||\"q\" \\ \U0001F600]");
    // Values under unknown keys still have to be read to their end, lists and numbers with
    // exponents included, before the reader can find the next key.
    QTest::newRow("other keys passed over")
        << QByteArray(R"({"S": {"scope": "cpp", "isFileTemplate": true, "body": "s", "n": null, "v": [1, 2.5e3]}})")
        << QStringLiteral("[S||s]");
    QTest::newRow("no snippets") << QByteArray("{}") << QString();
}

void TestSnippetExchange::vsCode()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    const ReadSnippets read = readSnippetFile(file, QStringLiteral("s.code-snippets"));
    // The message is built only from a failed result, because QVERIFY2 may evaluate it even when
    // the check passes, and then there is no reason to read.
    QVERIFY2(read.result.ok(), qPrintable(read.result.ok() ? QString() : read.result->reason));
    QCOMPARE(texts(read.snippets), expected);
}

void TestSnippetExchange::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<ExchangeProblem>("problem");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not utf-8") << QByteArray("{\"a\xE9\": {}}") << ExchangeProblem::NotUtf8 << QStringLiteral("3");
    // Bad UTF-8 takes precedence over other problems, even those further up. The x at offset 6 is
    // already wrong JSON, yet the report is the byte at 15.
    QTest::newRow("not utf-8 after an error of the json")
        << QByteArray("{\"a\": x, \"b\": \"\xC3\"}") << ExchangeProblem::NotUtf8 << QStringLiteral("15");
    QTest::newRow("not utf-8 in a comment") << QByteArray("{} // \xF8") << ExchangeProblem::NotUtf8
                                            << QStringLiteral("6");
    QTest::newRow("not utf-8 where a number goes on") << QByteArray("[1\xC0]") << ExchangeProblem::NotUtf8
                                                      << QStringLiteral("2");
    // The same precedence holds over a bad snippet: "A" is no object, but what is reported is the
    // unfinished character that starts at byte 26.
    QTest::newRow("not utf-8 after a bad snippet")
        << QByteArray(R"({"A": "x", "B": {"body": ")" "\xE2\x82" R"("}})") << ExchangeProblem::NotUtf8
        << QStringLiteral("26");
    // The column counts UTF-16 units from 1: brace 1, quote 2, é 3, the emoji 4 and 5, quote 6,
    // colon 7, space 8, x 9. Counting bytes would give 12, counting code points 8.
    QTest::newRow("column counts characters")
        << QByteArray("{\"\xC3\xA9\xF0\x9F\x98\x80\": x}") << ExchangeProblem::NotJson
        << QStringLiteral("line 1, column 9: no value here");
    QTest::newRow("not json") << QByteArray("{\n  \"a\": {\"body\": x}\n}") << ExchangeProblem::NotJson
                              << QStringLiteral("line 2, column 17: no value here");
    // A text without an end is reported where the input stops, at column 4 after three characters.
    // The unfinished comment in the next row is reported where it begins.
    QTest::newRow("text without end") << QByteArray("{\"a") << ExchangeProblem::NotJson
                                      << QStringLiteral("line 1, column 4: a text that does not end");
    QTest::newRow("comment without end") << QByteArray("{} /* x") << ExchangeProblem::NotJson
                                         << QStringLiteral("line 1, column 4: a comment that does not end");
    QTest::newRow("missing comma") << QByteArray("{\"a\": {} \"b\": {}}") << ExchangeProblem::NotJson
                                   << QStringLiteral("line 1, column 10: a comma or \"}\" belongs here");
    QTest::newRow("more after the end") << QByteArray("{} {}") << ExchangeProblem::NotJson
                                        << QStringLiteral("line 1, column 4: more after the end of the data");
    // The error stands right after the escape: the backslash is at column 17, its six characters
    // end at 22, and the closing quote at 23 shows that no second half follows.
    QTest::newRow("lone surrogate") << QByteArray(R"({"a": {"body": "\ud800"}})") << ExchangeProblem::NotJson
                                    << QStringLiteral("line 1, column 23: half of a character (a lone surrogate)");
    // The answer is the depth limit at column 258 and not the missing ends of the 2,000 brackets.
    QTest::newRow("nested too deeply") << QByteArray(2000, '[') << ExchangeProblem::NotJson
                                       << QStringLiteral("line 1, column 258: nested too deeply");
    // This is valid JSON, so the problem is the format: neither the program's own file nor a VS
    // Code file is a list at its top. There is no format name to report, hence the empty reason.
    QTest::newRow("a list") << QByteArray("[]") << ExchangeProblem::UnknownFormat << QString();
    QTest::newRow("another format") << QByteArray(R"({"format": "other", "snippets": []})")
                                    << ExchangeProblem::UnknownFormat << QStringLiteral("other");
    QTest::newRow("a later version") << QByteArray(R"({"format": "snipwarden", "version": 2, "snippets": []})")
                                     << ExchangeProblem::UnknownVersion << QStringLiteral("2");
    // A missing version is refused like an unknown one, with an empty reason because there is no
    // number to show.
    QTest::newRow("no version") << QByteArray(R"({"format": "snipwarden", "snippets": []})")
                                << ExchangeProblem::UnknownVersion << QString();
    // Snippets of the program's own format are named by number, counted from 1. The first one has
    // only a title and passes, so missing keywords or code are no reason to refuse.
    QTest::newRow("title no text")
        << QByteArray(R"({"format": "snipwarden", "version": 1, "snippets": [{"title": "a"}, {"title": 5}]})")
        << ExchangeProblem::BadSnippet << QStringLiteral("snippet 2");
    // In VS Code files the entry is named by its key in quotes. The body is required here, while
    // the own format lets the code be absent.
    QTest::newRow("no body") << QByteArray(R"({"A": {"prefix": "a", "body": "x"}, "B": {"prefix": "b"}})")
                             << ExchangeProblem::BadSnippet << QStringLiteral("\"B\"");
    QTest::newRow("body of numbers") << QByteArray(R"({"A": {"body": [1]}})") << ExchangeProblem::BadSnippet
                                     << QStringLiteral("\"A\"");
    QTest::newRow("entry no object") << QByteArray(R"({"A": "x"})") << ExchangeProblem::BadSnippet
                                     << QStringLiteral("\"A\"");
}

void TestSnippetExchange::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(ExchangeProblem, problem);
    QFETCH(QString, reason);
    const ReadSnippets read = readSnippetFile(file, QStringLiteral("in.json"));
    QVERIFY(read.result.failed());
    QCOMPARE(read.result->what, problem);
    QCOMPARE(read.result->reason, reason);
    QCOMPARE(read.result->detail, QStringLiteral("in.json"));
    // A refused file yields no snippets at all, even where good entries came before the bad one,
    // as with "A" in the row "no body". The caller need not clear a partial result.
    QVERIFY(read.snippets.empty());
}

// Read straight into the code page, the snippets are those readSnippetFile
// reads and fitToCodePage fits, and the library that takes them saves the
// same bytes: runs of ASCII and of two-byte characters of every length
// (past sixteen bytes, cut at a character's end), characters that are no
// byte of their own, escapes, line ends, a text past 65,534 bytes.
void TestSnippetExchange::readIntoCodePage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("unfit"); // the character refused without replace, or none
    // The accented characters take two bytes in UTF-8 and one in the code page, mixed with ASCII
    // runs of different lengths. The third record puts an "a" in front, which moves each of them
    // by one byte.
    const QString accented = QStringLiteral("for (int \u00e9 = 0; \u00e9 < \u00c9l\u00e8ves; ++\u00e9) s\u00fbr += po\u00efds; \u00a0\u00b0\u00ab\u00bb");
    const Records own{
        {QStringLiteral("Caf\u00e9 \u20ac \u2019quoted\u2019"), QStringLiteral("k\tw \u0152uvre"), accented.repeated(3) + QStringLiteral("\r\nnext\nline\r")},
        {QString(), QString(), QString()},
        {QStringLiteral("C1 range \u0081\u008D\u009D"), QString(), QString(u'a') + accented},
        {QStringLiteral("Long"), QString(), QString(70000, QChar(0xE9)) + QStringLiteral("end")},
        {QStringLiteral("x"), QStringLiteral("\x01\x1F"), QStringLiteral("\"q\" \\ / \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")},
    };
    QTest::newRow("own json") << writeSnippetJson(own) << false << QString();
    Records wide = own;
    wide[2].Code += QStringLiteral(" \u2192 \U0001F600 \u0080");
    QTest::newRow("own json, replaced") << writeSnippetJson(wide) << true << QString();
    // Of the three characters added to the record, the report names the first, the arrow. Without
    // replace the read stops being usable at that point, so the emoji and U+0080 go unmentioned.
    QTest::newRow("own json, refused") << writeSnippetJson(wide) << false << QStringLiteral("\u2192");
    // The snippets come before the version and the format, and the code before the title. The
    // reader must not depend on the order in which the program itself writes its keys.
    QTest::newRow("own json, escapes as written by others")
        << QByteArray(R"({"snippets": [{"code": "\u00e9\u20AC\ud83d\ude00\/", "title": "\u0041"}], "version": 1, "format": "snipwarden"})")
        << true << QString();
    // Line ends meet the joints between lines here: some lines begin with an escaped LF, one ends
    // with a CR, and the last body holds raw line breaks inside its string. Empty prefixes are
    // mixed in too, as they affect where spaces go in the keywords.
    QTest::newRow("vs code")
        << QByteArray("// comment \xC3\xA9\n{\"Caf\xC3\xA9\": {\"prefix\": [\"c\xC3\xA9\", \"\"], \"description\": \"d\", \"body\": "
                      "[\"\\n\xC3\xA9t\xC3\xA9 line one, long enough for sixteen\", \"\\tl\xC3\xA9\\r\", \"\\nx\\r\\ny\"]},"
                      " \"B\": {\"prefix\": \"\", \"description\": \"only\", \"body\": \"a\\nb\\r\\nc\xE2\x82\xAC\\n\"},"
                      " \"C\": {\"prefix\": \"p\", \"body\": \"raw\nline break \xC2\xA0 \xC2\x85 raw\r\nCR LF\"}}")
        << true << QString();
    // The no-break space before it has a place in the code page, so the first character refused is
    // U+0085. "A" fits and is not what gets reported.
    QTest::newRow("vs code, refused") << QByteArray("{\"A\": {\"body\": \"fine\"}, \"B\": {\"body\": \"line break \xC2\xA0 \xC2\x85\"}}")
                                      << false << QStringLiteral("\u0085");
    QTest::newRow("vs code, replaced") << QByteArray("{\"\xF0\x9F\x98\x80 smile\": {\"body\": [\"\xE2\x86\x92\", \"\"]}}")
                                       << true << QString();
}

void TestSnippetExchange::readIntoCodePage()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, replace);
    QFETCH(QString, unfit);
    ReadSnippets read = readSnippetFile(file, QStringLiteral("in.json"));
    QVERIFY(read.result.ok());
    // This changes the records in place, so read holds the fitted texts from here on. The
    // comparisons below depend on that whenever characters were replaced.
    const ExchangeOutcome fit = fitToCodePage(read.snippets, replace);
    SnippetsToImport in;
    // The outcome returned is about the file itself. Characters that do not fit are reported
    // apart, in in.unfit, so the call succeeds even in the rows that expect a refusal.
    QVERIFY(readSnippetFileInto(file, QStringLiteral("in.json"), replace, in).ok());
    QCOMPARE(in.unfit.failed(), !unfit.isEmpty());
    QCOMPARE(fit.failed(), !unfit.isEmpty());
    if (fit.failed()) {
        QCOMPARE(in.unfit->what, ExchangeProblem::Unrepresentable);
        QCOMPARE(in.unfit->reason, unfit);
        QCOMPARE(in.unfit->reason, fit->reason);
        QCOMPARE(in.unfit->detail, fit->detail);
        return;
    }
    QCOMPARE(in.snippets.size(), read.snippets.size());
    for (size_t i = 0; i < in.snippets.size(); ++i) {
        // No snippet may be kept as UTF-16: once the texts are fitted, each must be held in bytes
        // of the code page.
        QVERIFY(!in.snippets[i].isWide());
        QCOMPARE(texts({in.snippets[i].record()}), texts({read.snippets[i]}));
    }
    // Into a library, saved: the same file as the decoded snippets make.
    auto saved = [](auto &&importInto) {
        // The library starts with a snippet that is not blank, so the import appends to it. A
        // single blank snippet would count as the placeholder and be replaced.
        auto lib = test::libraryOf({{QStringLiteral("held"), QString(), QStringLiteral("x")}});
        ImportCounts counts;
        if (importInto(*lib, &counts).failed())
            return QByteArray("refused");
        QByteArray bytes;
        // The writer hands over the file in one or more pieces. They are appended in the order
        // they come, and true tells it to go on.
        writeLibraryBytes(*lib, [&](const char *data, qsizetype size) {
            bytes.append(data, size);
            return true;
        });
        return bytes;
    };
    const QByteArray fromCodePage = saved([&](SnippetLibrary &lib, ImportCounts *counts) {
        return importSnippets(lib, in.snippets, counts);
    });
    const QByteArray fromRecords = saved([&](SnippetLibrary &lib, ImportCounts *counts) {
        return importSnippets(lib, read.snippets, counts);
    });
    QCOMPARE(fromCodePage, fromRecords);
}

void TestSnippetExchange::safeNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Hello world") << QStringLiteral("Hello world");
    QTest::newRow("refused characters") << QStringLiteral("a/b\\c:d*e?f\"g<h>i|j") << QStringLiteral("a_b_c_d_e_f_g_h_i_j");
    // Each control character becomes one underscore of its own: CR and LF give two, and U+007F
    // counts as one of them.
    QTest::newRow("control characters") << QStringLiteral("tab\there\r\nnext\x7F") << QStringLiteral("tab_here__next_");
    QTest::newRow("leading dots") << QStringLiteral("..hidden") << QStringLiteral("__hidden");
    // The two leading dots and the slash after them give three underscores. The second pair of
    // dots stays, because without a slash beside it it no longer names a folder.
    QTest::newRow("parent folder") << QStringLiteral("../../etc/passwd") << QStringLiteral("___.._etc_passwd");
    QTest::newRow("trailing dots and spaces") << QStringLiteral("end. . ") << QStringLiteral("end");
    QTest::newRow("empty") << QString() << QStringLiteral("untitled");
    QTest::newRow("only dots and spaces") << QStringLiteral(" . .") << QStringLiteral("untitled");
    // Leading dots are turned into underscores before trailing dots are cut, so a single dot
    // survives as "_". " . ." begins with a space, loses everything from its end and becomes
    // "untitled".
    QTest::newRow("only a dot") << QStringLiteral(".") << QStringLiteral("_");
    // Windows reserves such names in either case, and with an extension as well, so an underscore
    // goes in front. "console" only begins like one and stays.
    QTest::newRow("device name") << QStringLiteral("con") << QStringLiteral("_con");
    QTest::newRow("device name with extension") << QStringLiteral("LPT1.txt") << QStringLiteral("_LPT1.txt");
    QTest::newRow("not a device") << QStringLiteral("console") << QStringLiteral("console");
    // The limit counts UTF-8 bytes: 127 times two makes 254, and one more é would make 256, past
    // the limit of 255.
    QTest::newRow("long, cut at a character") << QString(200, QChar(0xE9)) << QString(127, QChar(0xE9));
    // 100 letters and 38 emoji of four bytes make 252 bytes; a 39th would make 256. The name stops
    // there, because cutting inside a character would leave half a surrogate pair.
    QTest::newRow("long, whole pairs") << QString(100, QChar(u'a')) + QString::fromUcs4(U"\U0001F600").repeated(50)
                                       << QString(100, QChar(u'a')) + QString::fromUcs4(U"\U0001F600").repeated(38);
}

void TestSnippetExchange::safeNames()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(safeFileName(title), name);
    QVERIFY(safeFileName(title).toUtf8().size() <= kMaxFileNameBytes);
}

// Names that repeat, in any case, are numbered; a file there already is
// never replaced; nothing lands outside the folder; code with LF.
void TestSnippetExchange::folderExport()
{
    QTemporaryDir tmp;
    // The target is a folder inside the temporary one, so that a file written to its parent by
    // "../escape" would show up in the listing of tmp at the end.
    const QString dir = tmp.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/Taken"), "the user's"));
    const QString longTitle(300, u'x');
    const Records snippets{
        {QStringLiteral("Readme"), QString(), QStringLiteral("one\r\ntwo")},
        {QStringLiteral("README"), QString(), QStringLiteral("2")},
        {QStringLiteral("readme"), QString(), QStringLiteral("3")},
        {QStringLiteral("Taken"), QString(), QStringLiteral("mine")},
        {QStringLiteral("../escape"), QString(), QStringLiteral("e")},
        {QString(), QString(), QStringLiteral("u1")},
        {QStringLiteral(" "), QString(), QStringLiteral("u2")},
        {longTitle, QString(), QStringLiteral("l1")},
        {longTitle, QString(), QStringLiteral("l2")},
    };
    QVERIFY(writeSnippetFolder(dir, snippets).ok());
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // The number has to fit within the limit too: " (2)" takes 4 bytes, so the second long title
    // is cut to 251 characters, which makes 255 again.
    const QString l255(255, u'x'), l251 = QString(251, u'x') + QStringLiteral(" (2)");
    // Repeats are counted without regard to case, but each name keeps the case of its title.
    // "Taken" is numbered because of the file placed there beforehand, and both blank titles
    // compete for "untitled".
    QStringList expected{QStringLiteral("Readme"),     QStringLiteral("README (2)"), QStringLiteral("readme (3)"),
                         QStringLiteral("Taken"),      QStringLiteral("Taken (2)"),  QStringLiteral("___escape"),
                         QStringLiteral("untitled"),   QStringLiteral("untitled (2)"), l255, l251};
    // Both lists are sorted by the same plain comparison, since the order of QDir::Name need not
    // agree with it.
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    QCOMPARE(test::readFile(dir + QStringLiteral("/Readme")), QByteArray("one\ntwo"));
    QCOMPARE(test::readFile(dir + QStringLiteral("/Taken")), QByteArray("the user's"));
    QCOMPARE(test::readFile(dir + QStringLiteral("/Taken (2)")), QByteArray("mine"));
    QCOMPARE(test::readFile(dir + u'/' + l251), QByteArray("l2"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("out")});
    // A folder that cannot be made is refused, naming it.
    const ExchangeOutcome refused = writeSnippetFolder(tmp.filePath(QStringLiteral("no/such")), snippets);
    QVERIFY(refused.failed());
    QCOMPARE(refused->what, ExchangeProblem::CannotWrite);
}

// Regular files in name order; hidden files, folders and links passed
// over; contents UTF-8, LF stored as CR LF; other bytes refused by file and
// offset.
void TestSnippetExchange::folderImport()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QVERIFY(writeFile(dir + QStringLiteral("/b: second"), "two\nlines\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/A first"), "\xEF\xBB\xBF" "one"));
    // An empty file is still a snippet, with its name as the title and no code. It must not be
    // passed over like the hidden one.
    QVERIFY(writeFile(dir + QStringLiteral("/été"), ""));
    QVERIFY(writeFile(dir + QStringLiteral("/.hidden"), "h"));
    QVERIFY(QDir(dir).mkdir(QStringLiteral("sub")));
    QVERIFY(writeFile(dir + QStringLiteral("/sub/inner"), "i"));
    // The link is made only where the system allows it. The expected texts are the same either
    // way, because a link is passed over.
    if (test::symbolicLinksWork(dir))
        QVERIFY(QFile::link(dir + QStringLiteral("/A first"), dir + QStringLiteral("/link")));
    const ReadSnippets read = readSnippetFolder(dir);
    QVERIFY(read.result.ok());
    QCOMPARE(texts(read.snippets), QStringLiteral("[A first||one],[b: second||two\r\nlines\r\n],[été||]"));

    // "c bad" comes after two good files in name order, so the read fails partway. The snippets
    // already read must not be returned, which the last check on bad confirms.
    QVERIFY(writeFile(dir + QStringLiteral("/c bad"), "ok\xFF"));
    const ReadSnippets bad = readSnippetFolder(dir);
    QVERIFY(bad.result.failed());
    QCOMPARE(bad.result->what, ExchangeProblem::NotUtf8);
    QCOMPARE(bad.result->reason, QStringLiteral("2"));
    QCOMPARE(bad.result->detail, dir + QStringLiteral("/c bad"));
    QVERIFY(bad.snippets.empty());

    const ReadSnippets missing = readSnippetFolder(dir + QStringLiteral("/none"));
    QVERIFY(missing.result.failed());
    QCOMPARE(missing.result->what, ExchangeProblem::CannotRead);
}

void TestSnippetExchange::codePage()
{
    Records refused{{QStringLiteral("fine €"), QString(), QString()},
                    {QStringLiteral("Arrow"), QStringLiteral("a → b"), QString()}};
    const Records before = refused;
    // Without replacement the call must leave the records as they were, which is why a copy was
    // taken first. The detail gives the title of the snippet at fault and the reason the character
    // itself.
    const ExchangeOutcome no = fitToCodePage(refused, false);
    QVERIFY(no.failed());
    QCOMPARE(no->what, ExchangeProblem::Unrepresentable);
    QCOMPARE(no->detail, QStringLiteral("Arrow"));
    QCOMPARE(no->reason, QStringLiteral("→"));
    QCOMPARE(texts(refused), texts(before));

    Records wide{{QStringLiteral("smile \U0001F600"), QString(), QStringLiteral("x → y")}};
    const ExchangeOutcome noPair = fitToCodePage(wide, false);
    QVERIFY(noPair.failed());
    // The reason holds the whole surrogate pair, so that the message can show the character rather
    // than half of it.
    QCOMPARE(noPair->reason, QString::fromUcs4(U"\U0001F600"));
    QVERIFY(fitToCodePage(wide, true).ok());
    QCOMPARE(wide[0].Code, QStringLiteral("x ? y"));
    // What the emoji in the title turns into is left open, only it may not be U+FFFD and the title
    // must fit the code page. The arrow in the code is fixed as "?".
    QVERIFY(!wide[0].Title.contains(QChar(0xFFFD)));
    QVERIFY(isAnsiEncodable(wide[0].Title));
}

void TestSnippetExchange::import_data()
{
    QTest::addColumn<QList<QStringList>>("library");
    QTest::addColumn<QList<QStringList>>("input");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("skipped");
    // A library with one snippet whose three texts are all empty counts as having no content yet,
    // so an import replaces that snippet instead of appending to it.
    const QList<QStringList> placeholder{{QString(), QString(), QString()}};
    QTest::newRow("placeholder replaced") << placeholder << QList<QStringList>{{"A", "k", "c"}, {"B", "", ""}}
                                          << QStringLiteral("[A|k|c],[B||]") << 2 << 0;
    QTest::newRow("placeholder, one snippet") << placeholder << QList<QStringList>{{"A", "", ""}}
                                              << QStringLiteral("[A||]") << 1 << 0;
    // The placeholder is not held against the input: both blank snippets count as added and none
    // as skipped, although a blank one was there before.
    QTest::newRow("placeholder, a blank snippet comes in")
        << placeholder << QList<QStringList>{{"", "", ""}, {"", "", ""}} << QStringLiteral("[||],[||]") << 2 << 0;
    QTest::newRow("nothing to import") << placeholder << QList<QStringList>{} << QStringLiteral("[||]") << 0 << 0;
    QTest::newRow("a blank snippet beside others is no placeholder")
        << QList<QStringList>{{"", "", ""}, {"X", "", ""}} << QList<QStringList>{{"", "", ""}}
        << QStringLiteral("[||],[X||]") << 0 << 1;
    // k - j: held twice in the input and once in the library: once more.
    QTest::newRow("k minus j") << QList<QStringList>{{"A", "k", "c"}, {"B", "", ""}}
                               << QList<QStringList>{{"A", "k", "c"}, {"C", "", ""}, {"A", "k", "c"}}
                               << QStringLiteral("[A|k|c],[B||],[C||],[A|k|c]") << 2 << 1;
    // Three copies are held and one comes in. The difference is negative, which means nothing to
    // add; the copies in excess are not removed.
    QTest::newRow("j above k") << QList<QStringList>{{"A", "", ""}, {"A", "", ""}, {"A", "", ""}}
                               << QList<QStringList>{{"A", "", ""}} << QStringLiteral("[A||],[A||],[A||]") << 0 << 1;
    QTest::newRow("all three texts count")
        << QList<QStringList>{{"A", "k", "c"}} << QList<QStringList>{{"A", "k", "d"}, {"A", "j", "c"}, {"B", "k", "c"}}
        << QStringLiteral("[A|k|c],[A|k|d],[A|j|c],[B|k|c]") << 3 << 0;
    // Joined without a boundary, all three would read "abc". The comparison therefore has to keep
    // title, keywords and code apart.
    QTest::newRow("texts that join alike differ")
        << QList<QStringList>{{"ab", "", "c"}} << QList<QStringList>{{"a", "b", "c"}, {"a", "", "bc"}}
        << QStringLiteral("[ab||c],[a|b|c],[a||bc]") << 2 << 0;
}

void TestSnippetExchange::import()
{
    QFETCH(QList<QStringList>, library);
    QFETCH(QList<QStringList>, input);
    QFETCH(QString, after);
    QFETCH(int, added);
    QFETCH(int, skipped);
    auto lib = test::libraryFromTriples(library);
    Records in;
    // value() gives an empty text for a missing entry, so a row shorter than three texts is no
    // error here.
    for (const QStringList &r : input)
        in.push_back({r.value(0), r.value(1), r.value(2)});
    ImportCounts counts;
    QVERIFY(importSnippets(*lib, in, &counts).ok());
    // Additions go to the end in the order of the input. In the row "k minus j" the first A is
    // matched with the one held, so C is added before the second A.
    QCOMPARE(texts(test::contentOf(*lib).snippets), after);
    QCOMPARE(counts.added, added);
    QCOMPARE(counts.skipped, skipped);
    // An import that adds nothing must leave the library unmodified, so that the user is not asked
    // to save unchanged content.
    QCOMPARE(lib->isDirty(), added > 0);
}

// Past the largest library nothing comes in; exactly up to it, all does.
void TestSnippetExchange::importPastTheLargestLibrary()
{
    // Two places are left, so three new snippets would exceed the largest size by exactly one. The
    // titles are the positions as numbers, so no two of these snippets are alike.
    Records library(kMaxSnippets - 2);
    for (size_t i = 0; i < library.size(); ++i)
        library[i].Title = QString::number(i);
    auto lib = libraryOf(library);
    Records three{{QStringLiteral("a"), {}, {}}, {QStringLiteral("b"), {}, {}}, {QStringLiteral("c"), {}, {}}};
    ImportCounts counts;
    const ExchangeOutcome refused = importSnippets(*lib, three, &counts);
    QVERIFY(refused.failed());
    QCOMPARE(refused->what, ExchangeProblem::TooMany);
    // The reason carries the size the library would have had: kMaxSnippets - 2 + 3. The two checks
    // below show that the refusal comes before any change, not after the first two were added.
    QCOMPARE(refused->reason, QString::number(kMaxSnippets + 1));
    QCOMPARE(lib->count(), kMaxSnippets - 2);
    QVERIFY(!lib->isDirty());
    // One of them held already: the other two fit.
    three[0].Title = QStringLiteral("0");
    // The title "0" with empty keywords and code equals the library's first snippet, so it is
    // skipped. The limit applies to what is left after skipping: two snippets, which fill the
    // library exactly.
    QVERIFY(importSnippets(*lib, three, &counts).ok());
    QCOMPARE(lib->count(), kMaxSnippets);
    QCOMPARE(counts.skipped, 1);
}

QTEST_GUILESS_MAIN(TestSnippetExchange)
#include "test_snippetexchange.moc"
