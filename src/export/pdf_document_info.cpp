#include "src/export/pdf_document_info.h"

#include "contract/model_errors.h"

#include <QRegularExpression>

namespace {

constexpr qsizetype kXrefEntryLength = 20;

[[noreturn]] void fail(const char *what)
{
    throw StateError(QStringLiteral("The PDF cannot take a document information entry: ") + QString::fromLatin1(what));
}

// A PDF text string: a literal for printable ASCII, else UTF-16BE with a byte order mark in hex.
QByteArray pdfTextString(const QString &value)
{
    bool ascii = true;
    for (QChar c : value)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii) {
        QByteArray literal = value.toLatin1();
        literal.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
        return '(' + literal + ')';
    }
    QByteArray utf16("FEFF");
    for (QChar c : value)
        utf16 += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return '<' + utf16 + '>';
}

qsizetype readNumber(const QByteArray &bytes, qsizetype &at)
{
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
    const qsizetype start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
        ++at;
    bool ok = false;
    const qsizetype number = bytes.mid(start, at - start).toLongLong(&ok);
    if (!ok)
        fail("a number was expected");
    return number;
}

void skipLineEnd(const QByteArray &bytes, qsizetype &at)
{
    while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\r' || bytes[at] == '\n'))
        ++at;
}

} // namespace

QByteArray withPdfInfoEntry(const QByteArray &pdf, const QByteArray &key, const QString &value)
{
    // The last cross-reference table and its trailer.
    const qsizetype startxrefAt = pdf.lastIndexOf("startxref");
    if (startxrefAt < 0)
        fail("no startxref");
    qsizetype at = startxrefAt + qsizetype(sizeof("startxref") - 1);
    const qsizetype xrefAt = readNumber(pdf, at);
    if (xrefAt <= 0 || xrefAt >= startxrefAt || !pdf.mid(xrefAt).startsWith("xref"))
        fail("no classic cross-reference table");

    const qsizetype trailerAt = pdf.indexOf("trailer", xrefAt);
    if (trailerAt < 0)
        fail("no trailer");
    static const QRegularExpression infoReference(QStringLiteral("/Info\\s+(\\d+)\\s+0\\s+R"));
    const QRegularExpressionMatch info
        = infoReference.match(QString::fromLatin1(pdf.mid(trailerAt, startxrefAt - trailerAt)));
    if (!info.hasMatch())
        fail("no document information");
    const qsizetype infoObject = info.captured(1).toLongLong();

    // The entries of the table, to find the information object and to move what follows it.
    struct Entry
    {
        qsizetype object;
        qsizetype at; // of the entry in the file
        qsizetype offset;
        bool inUse;
    };
    QList<Entry> entries;
    at = xrefAt + 4;
    skipLineEnd(pdf, at);
    while (at < trailerAt) {
        const qsizetype first = readNumber(pdf, at);
        const qsizetype count = readNumber(pdf, at);
        skipLineEnd(pdf, at);
        for (qsizetype i = 0; i < count; ++i, at += kXrefEntryLength) {
            if (at + kXrefEntryLength > trailerAt)
                fail("a short cross-reference table");
            bool ok = false;
            const qsizetype offset = pdf.mid(at, 10).toLongLong(&ok);
            if (!ok)
                fail("a bad cross-reference entry");
            entries.append({ first + i, at, offset, pdf[at + 17] == 'n' });
        }
        skipLineEnd(pdf, at);
    }

    qsizetype insertAt = -1;
    for (const Entry &entry : entries) {
        if (entry.object == infoObject && entry.inUse) {
            insertAt = pdf.indexOf("<<", entry.offset);
            break;
        }
    }
    if (insertAt < 0 || insertAt > xrefAt)
        fail("the document information object is missing");
    insertAt += 2;
    const QByteArray inserted = "\n/" + key + ' ' + pdfTextString(value);
    const qsizetype delta = inserted.size();

    QByteArray result = pdf;
    for (const Entry &entry : entries) {
        if (entry.inUse && entry.offset >= insertAt)
            result.replace(entry.at, 10, QByteArray::number(entry.offset + delta).rightJustified(10, '0'));
    }
    // The new startxref value may be longer; it is the last thing before %%EOF.
    at = startxrefAt + qsizetype(sizeof("startxref") - 1);
    skipLineEnd(result, at);
    qsizetype end = at;
    while (end < result.size() && result[end] >= '0' && result[end] <= '9')
        ++end;
    result.replace(at, end - at, QByteArray::number(xrefAt + delta));
    result.insert(insertAt, inserted);
    return result;
}
