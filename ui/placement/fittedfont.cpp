// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/placement/fittedfont.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>

#include <algorithm>

namespace snip {
namespace {

// Shrinks a font until a group of texts fits the controls that show them. The font itself is tried
// first; when it fails, a width ratio gives a starting size, and that is corrected pixel by pixel
// against the full check. The floor below ends the search even when the texts still do not fit.
constexpr int kSmallestPixels = 7;

QString drawn(QString text)
{
    // "Save && E&xit" becomes "Save & Exit": the pair is consumed as one match, so its second &
    // marks nothing.
    static const QRegularExpression marker(QStringLiteral("&(.)"));
    return text.replace(marker, QStringLiteral("\\1"));
}

bool fits(const QFont &font, const QList<DesignedText> &texts, bool wrap)
{
    const QFontMetrics fm(font);
    for (const DesignedText &t : texts) {
        const QRect room = textRoom(t.control);
        const QString text = drawn(t.text);
        // Wrapping does not break inside a word, so one long word can still fail on width.
        const QSize needs = wrap ? fm.boundingRect(room, Qt::TextWordWrap, text).size()
                                 : QSize(fm.horizontalAdvance(text), fm.height());
        if (needs.width() > room.width() || needs.height() > room.height())
            return false;
    }
    return true;
}

} // namespace

QRect textRoom(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->contentsRect();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control)) {
        QStyleOptionButton opt;
        opt.initFrom(button);
        // initFrom copies only the general widget state, not the text.
        opt.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    }
    if (const auto *box = qobject_cast<const QLineEdit *>(control)) {
        QStyleOptionFrame opt;
        opt.initFrom(box);
        opt.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, box);
        // Qt keeps 2 pixels each side of a line edit's text and 1 above and
        // below; the cursor after the text takes one more.
        return box->style()->subElementRect(QStyle::SE_LineEditContents, &opt, box)
            .marginsRemoved(box->textMargins() + QMargins(2, 1, 3, 1));
    }
    return control->contentsRect();
}

QFont fittedFont(const QFont &font, const QList<DesignedText> &texts, bool wrap)
{
    if (fits(font, texts, wrap))
        return font;
    // Each size tried loads a font: the search starts where the widest
    // text's width at the font's own size says.
    const int own = QFontInfo(font).pixelSize();
    // Starting at 1 means the ratio can only shrink the font.
    double scale = 1;
    const QFontMetrics fm(font);
    for (const DesignedText &t : texts) {
        const int room = textRoom(t.control).width();
        // At least 1, as an empty text would otherwise divide by zero.
        const int advance = std::max(fm.horizontalAdvance(drawn(t.text)), 1);
        scale = std::min(scale, double(room) / advance);
    }
    auto sized = [&](int px) {
        QFont f = font;
        f.setPixelSize(px);
        return f;
    };
    // With 12 pixels and a 100 wide room for a 150 wide text, the search starts at 8.
    int px = std::clamp(int(own * scale), kSmallestPixels, std::max(own - 1, kSmallestPixels));
    while (px > kSmallestPixels && !fits(sized(px), texts, wrap))
        --px;
    // Wrapped text often starts too low, since the ratio measured it on one line; size own has
    // already failed.
    while (px + 1 < own && fits(sized(px + 1), texts, wrap))
        ++px;
    return sized(px);
}

} // namespace snip
