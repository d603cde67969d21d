/*
 * Turns address texts into numbers and address bytes into texts for the packet code. leadingNumber
 * reads a number the way strtol does, and ipTextToHost builds on it to read a lenient dotted quad.
 * The two byte formatters read through ByteReader, so short input yields zero bytes rather than
 * reading past the data.
 */
#include "packet/addressconv.h"

#include "packet/bytereader.h"

#include <QList>
#include <climits>

namespace {

// Digit value for bases up to 36, with letters of either case counting from 10. Any other byte
// gives 99, which fails every d >= base test and so ends the number.
int digitValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool isSpace(uint8_t c)
{
    // Matches what the C-locale isspace accepts: space, plus tab through carriage return ('\t',
    // '\n', '\v', '\f', '\r').
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

long leadingNumber(const QByteArray &text, int base)
{
    const ByteReader r(text);
    int i = 0;
    while (r.has(i) && isSpace(r.u8(i)))
        ++i;
    bool negative = false;
    if (r.has(i) && (r.u8(i) == '+' || r.u8(i) == '-')) {
        negative = r.u8(i) == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a hexadecimal digit follows it.
    if (base == 16 && r.u8(i) == '0' && (r.u8(i + 1) == 'x' || r.u8(i + 1) == 'X')
            && digitValue(r.u8(i + 2)) < 16)
        i += 2;
    unsigned long long value = 0;
    bool saturated = false;
    for (; r.has(i); ++i) {
        const int d = digitValue(r.u8(i));
        if (d >= base)
            break;
        if (!saturated) {
            value = value * unsigned(base) + unsigned(d);
            // After saturation the remaining digits are still consumed but no longer added. For
            // example, nineteen 9s in base 10 pass LONG_MAX on the last digit, so the result is
            // LONG_MAX, or LONG_MIN with a leading '-'.
            if (value > static_cast<unsigned long long>(LONG_MAX))
                saturated = true;
        }
    }
    if (saturated)
        return negative ? LONG_MIN : LONG_MAX;
    // value is at most LONG_MAX here, so the cast keeps it exactly.
    const long v = static_cast<long>(value);
    return negative ? -v : v;
}

uint32_t ipTextToHost(const QByteArray &text)
{
    // Only the first 255 bytes are read.
    const QByteArray work = text.left(255);
    // Cut at the first three dots; the fourth part keeps any further dots.
    QList<QByteArray> parts;
    int from = 0;
    for (int k = 0; k < 3; ++k) {
        const int dot = work.indexOf('.', from);
        if (dot < 0)
            break;
        parts.append(work.mid(from, dot - from));
        from = dot + 1;
    }
    parts.append(work.mid(from));

    uint32_t result = 0;
    for (int k = 0; k < 4; ++k) {
        // Each part is clamped on its own. For example, "10.0.300" gives parts 10, 0 and 255 plus
        // a missing fourth part of 0, so the result is 0x0A00FF00. "1.2.3.4.5" reads its fourth
        // part "4.5" as 4.
        long v = k < parts.size() ? leadingNumber(parts.at(k), 10) : 0;
        if (v < 0)
            v = 0;
        if (v > 255)
            v = 255;
        // Shifting left before each OR puts the first part in the top byte.
        result = (result << 8) | uint32_t(v);
    }
    return result;
}

QString ipBytesText(const QByteArray &bytes)
{
    const ByteReader r(bytes);
    return QString::asprintf("%d.%d.%d.%d", r.u8(0), r.u8(1), r.u8(2), r.u8(3));
}

QString macBytesText(const QByteArray &bytes)
{
    const ByteReader r(bytes);
    return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X",
                             r.u8(0), r.u8(1), r.u8(2), r.u8(3), r.u8(4), r.u8(5));
}
