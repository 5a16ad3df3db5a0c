#pragma once

#include "AppLanguage.h"

#include <QString>
#include <QtGlobal>

// A byte count in units of 1024 with at most one decimal (".0" dropped):
// 0 -> "0 B", 1536 -> "1.5 KB" ("1,5 КБ" in Russian), 1048575 -> "1 MB".
// A value that rounds up to 1024 of a unit is written in the next one.
QString formatByteCount(double bytes, AppLanguage language);
