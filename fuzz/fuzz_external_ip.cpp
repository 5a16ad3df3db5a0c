// Feeds arbitrary bytes to the reading of an IP-echo reply. A body yields
// nothing or its own trimmed text, and only when that text is an address:
// the dotted form is checked against a second, independent reading, and
// anything else must parse as an IPv6 address.

#include "ExternalIPService.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

// Reference reading of the dotted form: four non-empty pieces after dropping
// empty ones, each an optionally signed run of ASCII digits worth 0-255.
bool referenceIsIPv4(const QString& text)
{
    static const QRegularExpression piecePattern(QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)0*([0-9]{0,3})")));
    const QStringList pieces = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 4)
        return false;
    for (const QString& piece : pieces) {
        const QRegularExpressionMatch match = piecePattern.match(piece);
        if (!match.hasMatch() || piece == match.captured(1))
            return false;
        const int value = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
        if (value > 255 || (match.captured(1) == QLatin1String("-") && value != 0))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString trimmed = QString::fromUtf8(body).trimmed();

    if (ExternalIPService::isIPv4(trimmed) != referenceIsIPv4(trimmed))
        std::abort();

    const std::optional<QString> address = ExternalIPService::addressFromBody(body);
    if (!address)
        return 0;
    if (*address != trimmed)
        std::abort();
    if (!referenceIsIPv4(*address) && QHostAddress(*address).protocol() != QAbstractSocket::IPv6Protocol)
        std::abort();
    return 0;
}
