#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

// Conversions between IPv4/MAC addresses and their texts, shared by the range
// check, the sweep sender and the reply parser.

// Lenient dotted-quad reader: at most four parts cut at the first three dots
// (the last part runs to the end), each read like strtol base 10 and clamped to
// 0..255; missing or empty parts count as 0. Host order, first part highest.
uint32_t ipTextToHost(const QByteArray &text);

// Four bytes in wire order as "%d.%d.%d.%d"; missing bytes count as zero.
QString ipBytesText(const QByteArray &bytes);

// Six bytes as "%02X-%02X-%02X-%02X-%02X-%02X"; missing bytes count as zero.
QString macBytesText(const QByteArray &bytes);

// The leading number of text as strtol reads it: optional white space, an
// optional sign, (for base 16) an optional 0x, then digits up to the first
// other character. No digits give 0; values beyond the long range saturate.
long leadingNumber(const QByteArray &text, int base);
