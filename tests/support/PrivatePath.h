#pragma once

#include "PrivateDirectory.h"

#include <QFileInfo>
#include <QString>

// Makes the folder `path` as the app makes its own: each folder on the way
// that is missing, and the folder itself, mode 0700 whatever the umask. True
// once the folder is the user's alone (an existing one is only checked).
inline bool makePrivatePath(const QString& path)
{
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path && !QFileInfo::exists(parent) && !makePrivatePath(parent))
        return false;
    return !preparePrivateDirectory(path).has_value();
}
