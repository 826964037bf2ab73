#pragma once

// The recipients of a team invitation as the user typed them.

#include <QStringList>

// The addresses of `text`, trimmed, in lower case and in first-appearance order, each once. Pieces are
// split at runs of commas, semicolons and (Unicode) white space. Throws FormatException with the
// Slovenian text to show when a piece is no address, when more than 20 distinct addresses are given
// (as soon as the 21st appears) or when none is.
QStringList parseViewerTeamRecipients(const QString &text);

// Largest number of distinct addresses of one invitation run.
inline constexpr int kViewerTeamMaxRecipients = 20;
// Longest recipients text the field accepts, in UTF-16 code units.
inline constexpr int kViewerTeamRecipientsMaxLength = 5200;
