/*
 * Turns a byte count into text in units of 1024 for the interface language. The unit is chosen by
 * the rounded tenths, and Russian output uses a decimal comma and its own unit names.
 */
#include "ByteFormat.h"

#include <array>
#include <cmath>

QString formatByteCount(double bytes, AppLanguage language)
{
    static const std::array<const char*, 7> kEnglish{"B", "KB", "MB", "GB", "TB", "PB", "EB"};
    static const std::array<const char16_t*, 7> kRussian{u"Б", u"КБ", u"МБ", u"ГБ", u"ТБ", u"ПБ", u"ЭБ"};

    // NaN and infinities are written as zero bytes.
    if (!std::isfinite(bytes))
        bytes = 0;
    const bool negative = bytes < 0;
    double value = std::fabs(bytes);
    std::size_t unit = 0;
    // Tenths decide the unit, so 1023.96 KB is written as 1 MB, not 1024 KB.
    double tenths = std::round(value * 10);
    // For 1048575 bytes: 1023.999 KB rounds to 10240 tenths, so the loop divides again to 0.99999
    // MB (10 tenths), written "1 MB". EB is the last unit, and larger values stay in it.
    while (unit + 1 < kEnglish.size() && (unit == 0 ? value >= 1024 : tenths >= 10240)) {
        value /= 1024;
        tenths = std::round(value * 10);
        ++unit;
    }
    // Bytes are truncated to whole numbers. Other units keep one decimal unless the tenths are
    // whole: 1536 gives 15 tenths and "1.5".
    QString number = unit == 0 ? QString::number(qint64(value), 10)
                               : QString::number(tenths / 10, 'f', std::fmod(tenths, 10) == 0 ? 0 : 1);
    if (language == AppLanguage::ru)
        number.replace(QLatin1Char('.'), QLatin1Char(','));
    const QString name = language == AppLanguage::ru ? QString::fromUtf16(kRussian[unit])
                                                     : QString::fromLatin1(kEnglish[unit]);
    return (negative ? QStringLiteral("-") : QString()) + number + QLatin1Char(' ') + name;
}
