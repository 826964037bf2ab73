#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Qt's PDF writer fills the document information's /Title, /Creator, /Producer and /CreationDate but
// has no setter for the other entries. Reentrant.

// `pdf` with the entry /`key` (`value`) added to its document information dictionary and the
// cross-reference table moved to match. `pdf` must be a PDF with a classic cross-reference table
// (as QPdfWriter writes it); anything else throws StateError.
QByteArray withPdfInfoEntry(const QByteArray &pdf, const QByteArray &key, const QString &value);

// Appends an incremental update to the PDF in `file` (open for reading and writing): the document
// information object again with /`key` (`value`) added, a cross-reference section for it and a
// trailer that repeats the last one with /Prev pointing at the old cross-reference table. Only the
// tail of the file and the information object are read, so the PDF may be of any size. A PDF
// without a classic cross-reference table or document information throws StateError; a failed
// read or write throws FileSystemException.
void appendPdfInfoEntry(QIODevice &file, const QByteArray &key, const QString &value);
