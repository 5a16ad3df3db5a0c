/*
 * Keeps the split-tunnel site list in one normal form. A shared splitter cuts text at separator
 * characters, trims and lower-cases each piece and drops empty ones; parse, add and remove each
 * re-read the stored text through it and write back the entries joined by a comma.
 */
#include "SplitSites.h"

#include "LineBreaks.h"

namespace {

template<class IsSeparator>
QStringList normalizedPieces(const QString& text, IsSeparator isSeparator)
{
    QStringList pieces;
    qsizetype start = 0;
    // The loop runs to i == size so the piece after the last separator is flushed too: "A,,b"
    // gives "a" and "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text.at(i)))
            continue;
        const QString piece = text.mid(start, i - start).trimmed().toLower();
        if (!piece.isEmpty())
            pieces.append(piece);
        start = i + 1;
    }
    return pieces;
}

} // namespace

namespace SplitSites {

QStringList parse(const QString& stored)
{
    return normalizedPieces(stored, [](QChar c) { return c == u',' || isLineBreak(c); });
}

std::optional<QString> add(const QString& stored, const QString& input)
{
    const QStringList candidates =
        normalizedPieces(input, [](QChar c) { return c == u',' || c == u' ' || isLineBreak(c); });
    if (candidates.isEmpty())
        return std::nullopt;
    QStringList sites = parse(stored);
    for (const QString& candidate : candidates) {
        if (!sites.contains(candidate))
            sites.append(candidate);
    }
    return sites.join(u',');
}

QString remove(const QString& stored, const QString& entry)
{
    QStringList sites = parse(stored);
    sites.removeAll(entry);
    return sites.join(u',');
}

} // namespace SplitSites
