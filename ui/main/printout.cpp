// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main/printout.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace snip {

QStringList splitLineBreaks(const QString &text)
{
    static const QRegularExpression kLineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(kLineBreak);
}

namespace {

// The printout's own texts.
struct PrintText
{
    Q_DECLARE_TR_FUNCTIONS(snip::Printout)
};

// Builds the document the way a line printer takes text: items go onto the
// current line, a line break inside a text starts a new one.
class LineWriter
{
public:
    void text(const QString &t)
    {
        const QStringList pieces = splitLineBreaks(t);
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            if (k > 0)
                endLine();
            if (!pieces.at(k).isEmpty())
                m_line.append(PrintItem::textItem(pieces.at(k)));
        }
    }
    void column(int c) { m_line.append(PrintItem::columnStep(c)); }
    void endLine()
    {
        m_doc.lines.append(m_line);
        m_line.clear();
    }
    void line(const QString &t)
    {
        text(t);
        endLine();
    }
    void emptyLine() { endLine(); }
    PrintDocument take() { return std::move(m_doc); }

private:
    PrintDocument m_doc;
    PrintLine m_line;
};

void writeSnippet(LineWriter &out, const SnippetRecord &s)
{
    out.text(PrintText::tr("Title:"));
    out.column(kPrintValueColumn);
    out.line(s.Title);
    out.text(PrintText::tr("Keywords:"));
    out.column(kPrintValueColumn);
    out.line(s.Keywords);
    out.emptyLine();
    out.line(s.Code);
    out.emptyLine();
    out.line(QString(50, u'='));
    out.emptyLine();
}

} // namespace

std::optional<PrintDocument> composePrintout(const SnippetLibrary &lib, int index, int selectedPosition)
{
    // Both ends of the range are fixed before anything is printed.
    int first = 0;
    int last = lib.count() - 1;
    if (index != kPrintAll) {
        if (selectedPosition < 0 || selectedPosition >= lib.count())
            return std::nullopt;
        first = last = selectedPosition;
    }

    LineWriter out;
    out.line(PrintText::tr("Tolvane Snipwarden"));
    out.emptyLine();
    out.emptyLine();
    for (int i = first; i <= last; ++i)
        writeSnippet(out, lib.snippet(i));
    return out.take();
}

} // namespace snip
