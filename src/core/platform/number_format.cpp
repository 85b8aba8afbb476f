/*
 * Turns numbers into one-decimal text and typed text back into numbers. Rounding is done on
 * decimal digits held as a string, not by binary arithmetic, so results follow the digits a user
 * would see. The QString forms wrap the ASCII one and supply the separator. The functions share no
 * state.
 */
#include "core/platform/number_format.h"

#include "core/platform/locale_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

std::string OneDecimalAscii(long double value, char decimalSeparator) {
    if (!std::isfinite(value))
        return "N/A";
    // Scientific text with 15 significant digits: d.dddddddddddddde±X
    char buf[64];
    // The 14 places after the point make 15 significant digits. 0.15 is stored slightly below its
    // decimal value, but becomes 1.50000000000000e-01 here, so its 5 rounds up to 0.2.
    const auto res =
        std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::scientific, 14);
    std::string sci(buf, res.ptr);
    const bool negative = sci.front() == '-';
    if (negative)
        sci.erase(0, 1);
    const auto e = sci.find('e');
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus sign is skipped first.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    std::string digits =
        sci.substr(0, 1) + sci.substr(2, e - 2); // 15 digits, value = 0.d * 10^(exponent+1)

    // Integer of (|value| * 10), rounded half away from zero, as a decimal digit string.
    const int pointPos = exponent + 1 + 1; // digits before the decimal point of value*10
    std::string tenths;
    int roundDigit = 0;
    // At 0, the first digit is the hundredths: 0.05 gives roundDigit 5 and ends as 0.1. Below 0,
    // the value is under 0.01 and rounds to zero.
    if (pointPos <= 0) {
        tenths = "0";
        roundDigit = pointPos == 0 ? digits[0] - '0' : 0;
    } else if (pointPos >= int(digits.size())) {
        tenths = digits + std::string(pointPos - digits.size(), '0');
    } else {
        tenths = digits.substr(0, pointPos);
        roundDigit = digits[pointPos] - '0';
    }
    // The carry runs left through nines: 9.95 has tenths "99" and roundDigit 5, becomes "00", then
    // "100", printed as 10.0.
    if (roundDigit >= 5) {
        int i = int(tenths.size()) - 1;
        while (i >= 0 && tenths[i] == '9') {
            tenths[i] = '0';
            --i;
        }
        if (i < 0)
            tenths.insert(tenths.begin(), '1');
        else
            ++tenths[i];
    }
    while (tenths.size() > 1 && tenths.front() == '0')
        tenths.erase(0, 1);
    if (tenths.size() < 2)
        tenths.insert(tenths.begin(), '0');
    // Tested after rounding, so -0.04 loses its sign and gives 0.0.
    const bool zero = tenths.find_first_not_of('0') == std::string::npos;
    std::string out = (negative && !zero) ? "-" : "";
    out += tenths.substr(0, tenths.size() - 1);
    out += decimalSeparator;
    out += tenths.back();
    return out;
}

QString FormatOneDecimal(long double value, QChar decimalSeparator) {
    // A separator outside ASCII does not fit this char path, so \x01, which the result cannot
    // otherwise contain, holds its place until the replace.
    const char sep = decimalSeparator.unicode() < 128 ? char(decimalSeparator.unicode()) : '\x01';
    QString text = QString::fromLatin1(OneDecimalAscii(value, sep));
    if (sep == '\x01')
        text.replace(QChar('\x01'), decimalSeparator);
    return text;
}

QString FormatOneDecimal(long double value) {
    return FormatOneDecimal(value, DecimalSeparator());
}

std::optional<int> ParseWholeNumber(const QString& text) {
    const QString digits = text.startsWith('-') ? text.mid(1) : text;
    // Ten digits hold any int and cannot overflow the 64-bit conversion; the range check then
    // settles the rest.
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    for (QChar c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qlonglong v = (text.startsWith('-') ? -1 : 1) * digits.toLongLong();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(v);
}

QString TrimControls(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.mid(first, last - first);
}

double DecimalValue(const std::string& whole, const std::string& fraction) {
    // The added zeros give from_chars digits on both sides of the point and change nothing.
    const std::string ascii = "0" + whole + "." + fraction + "0";
    double value = 0;
    const auto result =
        std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::fixed);
    // Overflow and underflow report the same error and leave value unset. A nonzero digit in the
    // whole part means too large; otherwise the fraction was too small and gives 0.
    if (result.ec == std::errc::result_out_of_range)
        value = whole.find_first_not_of('0') == std::string::npos
                    ? 0.0
                    : std::numeric_limits<double>::infinity();
    return value;
}
