// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How settings texts turn into flags and numbers and back.

#include <QString>
#include <QStringView>

namespace snip {

inline const QString kTrue = QStringLiteral("TRUE");
inline const QString kFalse = QStringLiteral("FALSE");

// A flag is on only when its text is exactly "TRUE".
inline bool flagIsOn(QStringView text) { return text == u"TRUE"; }
inline QString flagText(bool on) { return on ? kTrue : kFalse; }

// The leading decimal number of a text: leading blanks skipped, an optional
// sign, digits, an optional fraction after a point, an optional exponent.
// Reading stops at the first character that cannot continue the number; a
// text that does not begin with a number reads as 0. The result may be
// infinite for absurd exponents; callers that need a finite value check.
double leadingNumber(QStringView text);

// The Search Location index a "Search" text names; anything outside 0..3
// after rounding chooses 0 (All).
int searchLocationIndex(QStringView text);

// Decimal text of a number: whole numbers without a fraction part.
QString numberText(double v);

} // namespace snip
