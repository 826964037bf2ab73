#pragma once

#include <QByteArray>
#include <QString>

// Qt's PDF writer fills the document information's /Title, /Creator, /Producer and /CreationDate but
// has no setter for the other entries. Reentrant.

// `pdf` with the entry /`key` (`value`) added to its document information dictionary and the
// cross-reference table moved to match. `pdf` must be a PDF with a classic cross-reference table
// (as QPdfWriter writes it); anything else throws StateError.
QByteArray withPdfInfoEntry(const QByteArray &pdf, const QByteArray &key, const QString &value);
