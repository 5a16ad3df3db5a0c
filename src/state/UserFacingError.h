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

// The two files the client keeps its state in.
enum class StoredFile { settings, notifications };

// The start-up notice for the stored files that could not be used, or
// nothing when both were fine. It names where an unreadable copy was kept,
// the folder that was refused because other users can reach it, or the file
// or folder that this user cannot read or write, with the system's reason.
// One folder that cannot be read holds both files: it is named once.
std::optional<QString> storedFilesMessage(const std::optional<PrivateJsonFile::LoadProblem>& settings,
                                          const std::optional<PrivateJsonFile::LoadProblem>& notifications);

// The notice for a stored file that could not be saved while the app runs.
QString unsavedFileMessage(StoredFile file, const PrivateJsonFile::AccessProblem& problem);

// The notice for a VPN configuration that a listing could not move or add to
// the store: `description` is the store's own sentence, naming it and why.
QString unsavedVpnConfigurationMessage(const QString& description);
