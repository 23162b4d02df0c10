#include "settings/encodings.h"

#include <charconv>
#include <cmath>
#include <string>

namespace snip {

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
        const bool tiny = number.find_first_of("123456789") != std::string::npos
            && (number.find("e-") != std::string::npos || number.find("E-") != std::string::npos);
        value = tiny ? 0.0 : HUGE_VAL;
    }
    return negative ? -value : value;
}

double roundHalfEven(double v)
{
    if (!std::isfinite(v))
        return v;
    return std::nearbyint(v); // the default rounding mode rounds halves to even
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
