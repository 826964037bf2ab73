/*
 * Checks two ways of adding a text entry to a PDF's information dictionary: withPdfInfoEntry
 * returns changed bytes, while appendPdfInfoEntry writes an update behind an original that stays
 * as it was. The input is a small PDF painted in memory, or a literal lacking a usable table for
 * the refusals. Offsets are verified by parsing the cross-reference table by hand, and the
 * appended entries are also read back through QPdfDocument.
 */
#include "src/export/pdf_document_info.h"

#include "contract/model_errors.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QByteArray smallPdf()
{
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // This title gives the information dictionary an entry that a later test expects to survive an
    // update.
    writer.setTitle(QStringLiteral("Naslov"));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("Besedilo"));
    // Ending the painter makes the writer emit the cross-reference table and trailer; without it
    // the returned bytes would be an unfinished PDF.
    painter.end();
    return pdf;
}

// Every object the cross-reference table lists in use starts where the table says.
::testing::AssertionResult crossReferencesHold(const QByteArray &pdf)
{
    // The last startxref counts, because an appended update brings its own. The 9 skips the word
    // itself, so "startxref\n1234\n%%EOF" yields 1234.
    const qsizetype startxref = pdf.lastIndexOf("startxref");
    const qsizetype xref = pdf.mid(startxref + 9).trimmed().split('\n').value(0).trimmed().toLongLong();
    if (!pdf.mid(xref).startsWith("xref"))
        return ::testing::AssertionFailure() << "startxref " << xref << " does not point at the table";
    const QList<QByteArray> lines = pdf.mid(xref).split('\n');
    const QList<QByteArray> subsection = lines.value(1).trimmed().split(' ');
    const int first = subsection.value(0).toInt();
    const int count = subsection.value(1).toInt();
    for (int i = 0; i < count; ++i) {
        const QByteArray entry = lines.value(2 + i);
        // Free entries end in f and point at no object, so they are skipped.
        if (!entry.trimmed().endsWith('n'))
            continue;
        const qsizetype offset = entry.left(10).toLongLong();
        const QByteArray header = QByteArray::number(first + i) + " 0 obj";
        if (!pdf.mid(offset).startsWith(header))
            return ::testing::AssertionFailure() << "object " << first + i << " is not at " << offset;
    }
    return ::testing::AssertionSuccess() << count << " entries";
}

TEST(WithPdfInfoEntry, AddsTheEntryToTheInformationDictionaryAndMovesTheObjectsAfterIt)
{
    const QByteArray original = smallPdf();
    // Tests the helper on the untouched file first, so that a later failure can be blamed on the
    // added entry.
    ASSERT_TRUE(crossReferencesHold(original));

    const QByteArray pdf = withPdfInfoEntry(original, "Author", QStringLiteral("Zorvel (a\\b)"));

    // The value is the text a\b in parentheses; a PDF literal string puts a backslash before each
    // parenthesis and before the backslash itself.
    EXPECT_TRUE(pdf.contains("/Author (Zorvel \\(a\\\\b\\))"));
    EXPECT_TRUE(crossReferencesHold(pdf));
    EXPECT_TRUE(pdf.endsWith(original.mid(original.lastIndexOf("%%EOF"))));
}

TEST(WithPdfInfoEntry, WritesTextBeyondAsciiAsUtf16)
{
    const QByteArray pdf = withPdfInfoEntry(smallPdf(), "Subject", QStringLiteral("Čš"));
    // FEFF is the byte order mark, 010C is Č and 0161 is š, written as hexadecimal UTF-16 big
    // endian.
    EXPECT_TRUE(pdf.contains("/Subject <FEFF010C0161>"));
    EXPECT_TRUE(crossReferencesHold(pdf));
}

TEST(WithPdfInfoEntry, RefusesBytesWithoutACrossReferenceTable)
{
    EXPECT_THROW(withPdfInfoEntry(QByteArray("%PDF-1.4\n%%EOF\n"), "Author", QStringLiteral("x")), StateError);
    EXPECT_THROW(withPdfInfoEntry(QByteArray(), "Author", QStringLiteral("x")), StateError);
}

// The update appended by appendPdfInfoEntry, written through a buffer opened for both ways.
QByteArray appendedTo(const QByteArray &original, const QByteArray &key, const QString &value)
{
    QByteArray bytes = original;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    appendPdfInfoEntry(buffer, key, value);
    return bytes;
}

QVariant metaDataOf(const QByteArray &pdf, QPdfDocument::MetaDataField field)
{
    QByteArray bytes = pdf;
    // Declared before the document, so the device is still there when the document is destroyed.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    // A document that did not load gives an invalid QVariant, which reads as an empty string and
    // so fails against any expected text.
    return document.status() == QPdfDocument::Status::Ready ? document.metaData(field) : QVariant();
}

TEST(AppendPdfInfoEntry, AddsTheEntryInAnUpdateThatReadersFollowAndKeepsTheFileBeforeIt)
{
    const QByteArray original = smallPdf();
    const QByteArray pdf = appendedTo(original, "Author", QStringLiteral("Zorvel Čš"));

    EXPECT_TRUE(pdf.startsWith(original));
    const QByteArray update = pdf.mid(original.size());
    const qsizetype oldXref = original.mid(original.lastIndexOf("startxref") + 9).trimmed().split('\n')[0].toLongLong();
    // The blank after the number makes it match whole: "/Prev 123 " is not found in "/Prev 1234 ".
    EXPECT_TRUE(update.contains("/Prev " + QByteArray::number(oldXref) + ' ')) << update.constData();
    // One character beyond ASCII turns the whole value into UTF-16, so Z becomes 005A as well.
    EXPECT_TRUE(update.contains("/Author <FEFF005A006F007200760065006C0020010C0161>")) << update.constData();
    EXPECT_TRUE(update.endsWith("%%EOF\n"));

    // The new table points at the object again, and readers see old and new entries together.
    const qsizetype xref = pdf.mid(pdf.lastIndexOf("startxref") + 9).trimmed().split('\n')[0].toLongLong();
    ASSERT_TRUE(pdf.mid(xref).startsWith("xref\n"));
    const QList<QByteArray> subsection = pdf.mid(xref).split('\n');
    const qsizetype objectAt = subsection[2].left(10).toLongLong();
    EXPECT_TRUE(pdf.mid(objectAt).startsWith(subsection[1].split(' ')[0] + " 0 obj"));
    EXPECT_EQ(subsection[2].size(), 19); // 20 bytes with the line feed
    EXPECT_EQ(metaDataOf(pdf, QPdfDocument::MetaDataField::Author).toString(), QStringLiteral("Zorvel Čš"));
    EXPECT_EQ(metaDataOf(pdf, QPdfDocument::MetaDataField::Title).toString(), QStringLiteral("Naslov"));
    // smallPdf sets no creator, so the expected value is read from the original.
    EXPECT_EQ(metaDataOf(pdf, QPdfDocument::MetaDataField::Creator).toString(),
        metaDataOf(original, QPdfDocument::MetaDataField::Creator).toString());
}

TEST(AppendPdfInfoEntry, ASecondUpdateChainsToTheFirst)
{
    const QByteArray once = appendedTo(smallPdf(), "Author", QStringLiteral("Prvi"));
    const QByteArray twice = appendedTo(once, "Subject", QStringLiteral("Drugi"));

    const qsizetype firstXref = once.mid(once.lastIndexOf("startxref") + 9).trimmed().split('\n')[0].toLongLong();
    const QByteArray secondTrailer = twice.mid(twice.lastIndexOf("trailer"));
    EXPECT_TRUE(secondTrailer.contains("/Prev " + QByteArray::number(firstXref) + ' ')) << secondTrailer.constData();
    // The first update's trailer already has a /Prev, which must be replaced by the new one and
    // not joined by it.
    EXPECT_EQ(secondTrailer.count("/Prev"), 1);
    EXPECT_EQ(metaDataOf(twice, QPdfDocument::MetaDataField::Subject).toString(), QStringLiteral("Drugi"));
    EXPECT_EQ(metaDataOf(twice, QPdfDocument::MetaDataField::Author).toString(), QStringLiteral("Prvi"));
}

TEST(AppendPdfInfoEntry, RefusesFilesWithoutACrossReferenceTable)
{
    EXPECT_THROW(appendedTo(QByteArray("%PDF-1.4\n%%EOF\n"), "Author", QStringLiteral("x")), StateError);
    // Offset 3 lands on the F of "%PDF-1.4", so a startxref is present but no table stands where
    // it points.
    EXPECT_THROW(appendedTo(QByteArray("%PDF-1.4\nstartxref\n3\n%%EOF\n"), "Author", QStringLiteral("x")), StateError);
}

} // namespace
