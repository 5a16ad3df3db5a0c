#pragma once

// Helpers shared by the sheet tests: items inside a card, the backend's
// request log by path, and the options of a signed-in window.
#include "UiHarness.h"

#include <QQuickItem>

namespace sheets {

// The first item below `root` with this objectName, visible or not.
inline QQuickItem* descendant(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem* found = descendant(child, objectName))
            return found;
    }
    return nullptr;
}

inline QList<FakeBackend::Request> requestsTo(FakeBackend& backend, const QByteArray& path)
{
    QList<FakeBackend::Request> matching;
    for (const FakeBackend::Request& request : backend.requests()) {
        if (request.path() == path)
            matching.append(request);
    }
    return matching;
}

// Where the first request to `path` stands in the log; -1 when none.
inline qsizetype indexOf(const QList<FakeBackend::Request>& requests, const QByteArray& path)
{
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests[i].path() == path)
            return i;
    }
    return -1;
}

inline UiHarness::Options signedIn(const QString& language = QStringLiteral("en"))
{
    UiHarness::Options options;
    options.signedIn = true;
    options.language = language;
    return options;
}

} // namespace sheets
