#pragma once

#include <QChar>

// Whether the character ends a line: line feed, vertical tab, form feed,
// carriage return (so CR LF is two breaks with an empty piece between), next
// line, line separator and paragraph separator; the same set that
// QString::trimmed() strips besides the blanks.
inline bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}
