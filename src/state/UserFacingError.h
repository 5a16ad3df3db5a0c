#pragma once

#include "PrivateJsonFile.h"

#include <QString>

#include <exception>
#include <optional>

// The one text the user sees for any failure, in the current UI language.
// Backend error codes and phrases become fixed sentences, transport failures
// their network texts, and texts the client already translated pass through.
QString userFacingErrorMessage(const std::exception& error);
// The same for an error caught as an exception_ptr.
QString userFacingErrorMessage(const std::exception_ptr& error);

// The fixed sentence for a backend code or phrase found in text (matched
// case-insensitively, as a substring), the trimmed text itself when no rule
// matches, or nothing when the text is absent or blank.
std::optional<QString> friendlyServerMessage(const std::optional<QString>& text);

// Which stored file could not be read at start-up.
enum class UnreadableFile { settings, notifications };

// The start-up notice for a stored file that could not be read and was reset,
// naming where the unreadable copy was kept, or the folder that was refused
// because other users can reach it.
QString unreadableFileMessage(UnreadableFile file, const PrivateJsonFile::LoadProblem& problem);
