#include "src/export/pdf_document_info.h"

#include "contract/model_errors.h"

#include <QBuffer>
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
    writer.setTitle(QStringLiteral("Naslov"));
    QPainter painter(&writer);
    painter.drawText(QPointF(100, 100), QStringLiteral("Besedilo"));
    painter.end();
    return pdf;
}

// Every object the cross-reference table lists in use starts where the table says.
::testing::AssertionResult crossReferencesHold(const QByteArray &pdf)
{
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
    ASSERT_TRUE(crossReferencesHold(original));

    const QByteArray pdf = withPdfInfoEntry(original, "Author", QStringLiteral("Zorvel (a\\b)"));

    EXPECT_TRUE(pdf.contains("/Author (Zorvel \\(a\\\\b\\))"));
    EXPECT_TRUE(crossReferencesHold(pdf));
    EXPECT_TRUE(pdf.endsWith(original.mid(original.lastIndexOf("%%EOF"))));
}

TEST(WithPdfInfoEntry, WritesTextBeyondAsciiAsUtf16)
{
    const QByteArray pdf = withPdfInfoEntry(smallPdf(), "Subject", QStringLiteral("Čš"));
    EXPECT_TRUE(pdf.contains("/Subject <FEFF010C0161>"));
    EXPECT_TRUE(crossReferencesHold(pdf));
}

TEST(WithPdfInfoEntry, RefusesBytesWithoutACrossReferenceTable)
{
    EXPECT_THROW(withPdfInfoEntry(QByteArray("%PDF-1.4\n%%EOF\n"), "Author", QStringLiteral("x")), StateError);
    EXPECT_THROW(withPdfInfoEntry(QByteArray(), "Author", QStringLiteral("x")), StateError);
}

} // namespace
