#include "src/export/pdf_document_info.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"

#include <QIODevice>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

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

namespace {

QByteArray readAt(QIODevice &file, qint64 at, qint64 length)
{
    if (!file.seek(at))
        throw FileSystemException(QStringLiteral("The PDF cannot be read: ") + file.errorString(), {});
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        throw FileSystemException(QStringLiteral("The PDF cannot be read: ") + file.errorString(), {});
    return bytes;
}

// The dictionary that starts at `from` ("<<" … ">>", nested dictionaries included); empty when it
// does not close inside `bytes`.
QByteArray dictionaryAt(const QByteArray &bytes, qsizetype from)
{
    if (!bytes.mid(from).startsWith("<<"))
        return {};
    int depth = 0;
    for (qsizetype at = from; at + 1 < bytes.size(); ++at) {
        if (bytes[at] == '(') {
            // A literal string may hold unbalanced angle brackets.
            int parens = 0;
            for (; at < bytes.size(); ++at) {
                if (bytes[at] == '\\')
                    ++at;
                else if (bytes[at] == '(')
                    ++parens;
                else if (bytes[at] == ')' && --parens == 0)
                    break;
            }
        } else if (bytes[at] == '<' && bytes[at + 1] == '<') {
            ++depth;
            ++at;
        } else if (bytes[at] == '>' && bytes[at + 1] == '>') {
            ++at;
            if (--depth == 0)
                return bytes.mid(from, at + 1 - from);
        }
    }
    return {};
}

} // namespace

void appendPdfInfoEntry(QIODevice &file, const QByteArray &key, const QString &value)
{
    const qint64 size = file.size();
    const qint64 tailLength = std::min<qint64>(size, 1024);
    const QByteArray tail = readAt(file, size - tailLength, tailLength);
    const qsizetype startxrefInTail = tail.lastIndexOf("startxref");
    if (startxrefInTail < 0)
        fail("no startxref");
    qsizetype at = startxrefInTail + qsizetype(sizeof("startxref") - 1);
    const qint64 xrefAt = readNumber(tail, at);
    const qint64 startxrefAt = size - tailLength + startxrefInTail;
    if (xrefAt <= 0 || xrefAt >= startxrefAt)
        fail("no classic cross-reference table");

    // The last cross-reference table with its trailer (about 20 bytes per object).
    const QByteArray table = readAt(file, xrefAt, startxrefAt - xrefAt);
    if (!table.startsWith("xref"))
        fail("no classic cross-reference table");
    const qsizetype trailerAt = table.indexOf("trailer");
    if (trailerAt < 0)
        fail("no trailer");
    qsizetype trailerDictionaryAt = trailerAt + qsizetype(sizeof("trailer") - 1);
    skipLineEnd(table, trailerDictionaryAt);
    QByteArray trailer = dictionaryAt(table, trailerDictionaryAt);
    if (trailer.isEmpty())
        fail("a trailer that is no dictionary");
    static const QRegularExpression infoReference(QStringLiteral("/Info\\s+(\\d+)\\s+(\\d+)\\s+R"));
    const QRegularExpressionMatch info = infoReference.match(QString::fromLatin1(trailer));
    if (!info.hasMatch())
        fail("no document information");
    const qint64 infoObject = info.captured(1).toLongLong();
    const QByteArray infoGeneration = info.captured(2).toLatin1();

    std::optional<qint64> infoOffset;
    at = 4;
    skipLineEnd(table, at);
    while (at < trailerAt && !infoOffset) {
        const qint64 first = readNumber(table, at);
        const qint64 count = readNumber(table, at);
        skipLineEnd(table, at);
        if (infoObject >= first && infoObject < first + count) {
            const qsizetype entryAt = at + qsizetype(infoObject - first) * kXrefEntryLength;
            if (entryAt + kXrefEntryLength > trailerAt || table[entryAt + 17] != 'n')
                fail("the document information object is missing");
            infoOffset = table.mid(entryAt, 10).toLongLong();
        }
        at += qsizetype(count) * kXrefEntryLength;
        skipLineEnd(table, at);
    }
    if (!infoOffset || *infoOffset <= 0 || *infoOffset >= xrefAt)
        fail("the document information object is missing");

    // The information object, read in growing pieces up to its dictionary's end.
    QByteArray object;
    qsizetype infoDictionaryAt = -1;
    QByteArray dictionary;
    for (qint64 length = 1024; dictionary.isEmpty(); length *= 4) {
        length = std::min(length, xrefAt - *infoOffset);
        object = readAt(file, *infoOffset, length);
        infoDictionaryAt = object.indexOf("<<");
        if (infoDictionaryAt >= 0)
            dictionary = dictionaryAt(object, infoDictionaryAt);
        if (dictionary.isEmpty() && length == xrefAt - *infoOffset)
            fail("the document information object does not close");
    }

    // The update: the object again, one cross-reference entry for it, the trailer with /Prev.
    static const QRegularExpression previous(QStringLiteral("/Prev\\s+\\d+"));
    QString trailerText = QString::fromLatin1(trailer);
    trailerText.remove(previous);
    trailer = trailerText.toLatin1();
    trailer.insert(trailer.size() - 2, "/Prev " + QByteArray::number(xrefAt) + ' ');

    QByteArray update;
    const QByteArray lastByte = readAt(file, size - 1, 1);
    if (lastByte != "\n" && lastByte != "\r")
        update += '\n';
    const qint64 objectAt = size + update.size();
    update += QByteArray::number(infoObject) + ' ' + infoGeneration + " obj\n<<\n/" + key + ' ' + pdfTextString(value)
        + dictionary.mid(2) + "\nendobj\n";
    const qint64 newXrefAt = size + update.size();
    update += "xref\n" + QByteArray::number(infoObject) + " 1\n" + QByteArray::number(objectAt).rightJustified(10, '0')
        + ' ' + infoGeneration.rightJustified(5, '0') + " n\r\n";
    update += "trailer\n" + trailer + "\nstartxref\n" + QByteArray::number(newXrefAt) + "\n%%EOF\n";

    if (!file.seek(size) || file.write(update) != update.size())
        throw FileSystemException(QStringLiteral("The PDF cannot be written: ") + file.errorString(), {});
}
