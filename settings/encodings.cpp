// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/encodings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace snip {
namespace {

// Rounds to the nearest whole number, halves to the even neighbour.
double roundHalfEven(double v)
{
    if (!std::isfinite(v))
        return v;
    return std::nearbyint(v); // the default rounding mode rounds halves to even
}

// For an unsigned decimal number (digits, an optional point and fraction, an
// optional exponent) too large or too small for a double: whether it is too
// large. Its decimal order of magnitude decides: that of the first
// significant digit plus the exponent.
bool beyondLargest(const std::string &number)
{
    size_t i = 0;
    long long intDigits = 0;     // significant digits before the point
    long long fractionZeros = 0; // zeros after the point before the first significant digit
    bool significant = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        if (number[i] != '0')
            significant = true;
        if (significant)
            ++intDigits;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (number[i] != '0')
                significant = true;
            else if (!significant)
                ++fractionZeros;
        }
    }
    if (!significant)
        return false; // zero is never out of range
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool minus = false;
        if (i < number.size() && (number[i] == '+' || number[i] == '-'))
            minus = number[i++] == '-';
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000'000LL);
        if (minus)
            exponent = -exponent;
    }
    const long long magnitude = intDigits > 0 ? intDigits - 1 : -(fractionZeros + 1);
    return magnitude + exponent > 0;
}

} // namespace

double leadingNumber(QStringView text)
{
    const qsizetype n = text.size();
    auto isDigit = [&](qsizetype k) { return k < n && text[k] >= u'0' && text[k] <= u'9'; };
    qsizetype i = 0;
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    bool digits = false;
    while (isDigit(i)) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == u'.') {
        qsizetype k = i + 1;
        bool fraction = false;
        while (isDigit(k)) {
            ++k;
            fraction = true;
        }
        if (digits || fraction) {
            i = k;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        qsizetype k = i + 1;
        if (k < n && (text[k] == u'+' || text[k] == u'-'))
            ++k;
        if (isDigit(k)) {
            while (isDigit(k))
                ++k;
            i = k;
        }
    }
    // The span holds only ASCII characters of the grammar above; from_chars
    // reads it the same whatever the user's locale is.
    std::string number;
    number.reserve(size_t(i - start));
    bool negative = false;
    for (qsizetype k = start; k < i; ++k) {
        const char c = char(text[k].unicode());
        if (k == start && (c == '+' || c == '-'))
            negative = c == '-';
        else
            number += c;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero.
        value = beyondLargest(number) ? HUGE_VAL : 0.0;
    }
    return negative ? -value : value;
}

int searchLocationIndex(QStringView text)
{
    const double r = roundHalfEven(leadingNumber(text));
    if (r >= 0.0 && r <= 3.0)
        return int(r);
    return 0;
}

QString numberText(double v)
{
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return QString::number(static_cast<long long>(v));
    return QString::number(v, 'g', 9);
}

} // namespace snip
