// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The library file keeps its texts in Windows-1252, one byte per character.
// The five bytes that code page leaves undefined (81, 8D, 8F, 90, 9D) map to
// the control characters with the same numbers, so every byte decodes to a
// character and encodes back to the same byte.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace snip {

// The character a byte stands for.
char16_t ansiCharacter(unsigned char byte);

// The byte for a character, or -1 when the code page has none.
int ansiByte(char16_t c);

// Decodes size bytes into dst, which has room for size characters: Latin-1
// widening, then only the bytes 80..9F looked up.
void decodeAnsiInto(char16_t *dst, const char *data, qsizetype size);

QString decodeAnsi(const char *data, qsizetype size);
inline QString decodeAnsi(QByteArrayView bytes) { return decodeAnsi(bytes.data(), bytes.size()); }
inline QString decodeAnsi(const QByteArray &bytes) { return decodeAnsi(bytes.constData(), bytes.size()); }

// Appends the encoding of text to out; a character the code page cannot
// hold becomes '?'.
void appendAnsi(QByteArray &out, QStringView text);

// True when every character of text has a byte in the code page.
bool isAnsiEncodable(QStringView text);

} // namespace snip
