#include "src/export/project_report.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "contract/viewer_value_formatters.h"
#include "resources/bundled_fonts.h"
#include "src/export/export_assets.h"
#include "src/export/export_geometry.h"
#include "src/export/pdf_document_info.h"
#include "src/export/project_report_texts.h"
#include "src/package/run_on_worker.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextObjectInterface>
#include <QTextTable>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using export_geometry::containedRect;

namespace {

const QColor kSecondaryText(0x61, 0x61, 0x61);
const QColor kMutedText(0x75, 0x75, 0x75);
const QColor kImageFrame(0xBD, 0xBD, 0xBD);
const QColor kFactsBorder(0xE0, 0xE0, 0xE0);
const QColor kFactsFill(0xF5, 0xF5, 0xF5);
const QColor kNoteFill(0xE0, 0xF2, 0xF1);
const QColor kNoteText(0x00, 0x4D, 0x40);
const QColor kTableBorder(0x42, 0x42, 0x42);
constexpr double kTableBorderWidth = 0.5;

const QMarginsF kCoverMargins(42, 42, 42, 42);
const QMarginsF kPhotoMargins(34, 34, 34, 30);
constexpr double kLogoWidth = 180;
constexpr double kLogoHeight = 70;
constexpr double kFactsPadding = 18;
constexpr double kFactsLabelWidth = 135;
constexpr double kImageBoxHeight = 310;
constexpr double kImageBoxPadding = 2;
constexpr double kImageBorder = 0.5;
constexpr double kTableTextSize = 9;
constexpr double kFooterSize = 8;
constexpr double kFooterGap = 6;
constexpr int kNotesMaxLines = 8;

const QString kDocumentTitlePrefix = QStringLiteral("Poročilo projekta Zorvel - ");
const QString kLayerNote = QStringLiteral("Prikazani so samo vidni sloji. Izvorni paket .zorvel ostane nespremenjen.");

QFont reportFont(double pointSize, bool bold)
{
    QFont font(kSketchLabelFontFamily);
    font.setPointSizeF(pointSize);
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QTextCharFormat charFormat(double pointSize, bool bold, const QColor &color = Qt::black)
{
    QTextCharFormat format;
    format.setFont(reportFont(pointSize, bold), QTextCharFormat::FontPropertiesSpecifiedOnly);
    format.setFontPointSize(pointSize);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    format.setForeground(color);
    return format;
}

// A paragraph wrapped into `width` with at most `maxLines` lines.
class TextBlock
{
public:
    TextBlock(const QString &text, const QFont &font, QPaintDevice *device, double width,
        Qt::Alignment alignment = Qt::AlignLeft, int maxLines = INT_MAX)
        : m_layout(text, font, device)
    {
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setUseDesignMetrics(true);
        m_layout.setTextOption(option);
        m_layout.beginLayout();
        for (int i = 0; i < maxLines; ++i) {
            QTextLine line = m_layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, m_height));
            m_height += line.height();
        }
        m_layout.endLayout();
    }

    double height() const { return m_height; }

    void draw(QPainter &painter, QPointF topLeft, const QColor &color)
    {
        painter.setPen(color);
        m_layout.draw(&painter, topLeft);
    }

private:
    QTextLayout m_layout;
    double m_height = 0;
};

struct CoverMetric
{
    QString label;
    QString value;
    bool monospace = false;
};

QList<CoverMetric> coverMetrics(const Timestamp &exportTime, const ViewerProjectPackage &package, qsizetype photoCount,
    qsizetype visibleMeasurementCount)
{
    const ZorvelProject &project = package.project;
    QList<CoverMetric> metrics{{QStringLiteral("Fotografije"), QString::number(photoCount)},
        {QStringLiteral("Vidne meritve"), QString::number(visibleMeasurementCount)}};
    if (const QString client = project.clientName.trimmed(); !client.isEmpty())
        metrics.append({QStringLiteral("Naročnik"), client});
    metrics.append({QStringLiteral("Projekt ustvarjen"), formatDate(project.createdAt)});
    metrics.append({QStringLiteral("Projekt posodobljen"), formatDate(project.updatedAt)});
    if (!project.tags.isEmpty())
        metrics.append({QStringLiteral("Oznake"), project.tags.join(QStringLiteral(", "))});
    metrics.append({QStringLiteral("Poročilo ustvarjeno"), formatDate(exportTime)});
    metrics.append({QStringLiteral("Kontrolna vsota paketa SHA-256"), package.sha256.toUpper(), true});
    return metrics;
}

// The cover: one column over the page inside its margins, the free height shared equally by the
// space below the logo and the space above the closing note.
void paintCover(QPainter &painter, const QRectF &page, const QImage &logo, const QString &title,
    const ZorvelProject &project, const QList<CoverMetric> &metrics)
{
    QPaintDevice *device = painter.device();
    const QRectF content = page.marginsRemoved(kCoverMargins);
    const double width = content.width();
    const double valueWidth = width - 2 * kFactsPadding - kFactsLabelWidth;

    TextBlock titleBlock(title, reportFont(31, true), device, width);
    const QString address = project.address.trimmed().isEmpty() ? QString() : project.address;
    std::optional<TextBlock> addressBlock;
    if (!address.isEmpty())
        addressBlock.emplace(address, reportFont(15, false), device, width);

    struct Row
    {
        std::unique_ptr<TextBlock> label;
        std::unique_ptr<TextBlock> value;
        double height;
    };
    std::vector<Row> rows;
    double factsHeight = 2 * kFactsPadding;
    for (const CoverMetric &metric : metrics) {
        auto label = std::make_unique<TextBlock>(metric.label, reportFont(9, false), device, kFactsLabelWidth);
        auto value = std::make_unique<TextBlock>(metric.value, reportFont(metric.monospace ? 7 : 10, true), device, valueWidth);
        const double height = std::max(label->height(), value->height()) + 10;
        factsHeight += height;
        rows.push_back({std::move(label), std::move(value), height});
    }

    const QString notes = project.notes.trimmed();
    std::optional<TextBlock> notesHeading;
    std::optional<TextBlock> notesBody;
    if (!notes.isEmpty()) {
        notesHeading.emplace(QStringLiteral("Opombe projekta"), reportFont(10, true), device, width);
        notesBody.emplace(reportBoundedText(notes), reportFont(9, false), device, width, Qt::AlignLeft, kNotesMaxLines);
    }
    TextBlock note(kLayerNote, reportFont(9, true), device, width - 24, Qt::AlignHCenter);
    const double noteHeight = note.height() + 16;

    double fixed = kLogoHeight + titleBlock.height() + 28 + factsHeight + noteHeight;
    if (addressBlock)
        fixed += 10 + addressBlock->height();
    if (notesBody)
        fixed += 14 + notesHeading->height() + 4 + notesBody->height();
    const double flexible = std::max(0.0, (content.height() - fixed) / 2);

    double y = content.top();
    const QRectF logoBox(content.center().x() - kLogoWidth / 2, y, kLogoWidth, kLogoHeight);
    painter.drawImage(containedRect(logo.size(), logoBox), logo);
    y += kLogoHeight + flexible;

    titleBlock.draw(painter, QPointF(content.left(), y), Qt::black);
    y += titleBlock.height();
    if (addressBlock) {
        y += 10;
        addressBlock->draw(painter, QPointF(content.left(), y), kSecondaryText);
        y += addressBlock->height();
    }
    y += 28;

    const QRectF facts(content.left(), y, width, factsHeight);
    painter.setPen(QPen(kFactsBorder, 1));
    painter.setBrush(kFactsFill);
    painter.drawRoundedRect(facts.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.setBrush(Qt::NoBrush);
    double rowTop = y + kFactsPadding;
    for (Row &row : rows) {
        const double left = content.left() + kFactsPadding;
        row.label->draw(painter, QPointF(left, rowTop + (row.height - row.label->height()) / 2), kSecondaryText);
        row.value->draw(
            painter, QPointF(left + kFactsLabelWidth, rowTop + (row.height - row.value->height()) / 2), Qt::black);
        rowTop += row.height;
    }
    y += factsHeight;

    if (notesBody) {
        y += 14;
        notesHeading->draw(painter, QPointF(content.left(), y), Qt::black);
        y += notesHeading->height() + 4;
        notesBody->draw(painter, QPointF(content.left(), y), kSecondaryText);
        y += notesBody->height();
    }
    y += flexible;

    const QRectF noteBox(content.left(), y, width, noteHeight);
    painter.fillRect(noteBox, kNoteFill);
    note.draw(painter, QPointF(content.left() + 12, y + 8), kNoteText);
}

// The image box of a photo section: a text object of the box's size that decodes its PNG only
// when the page it lies on is painted, so one decoded photo is held at a time.
class ReportPicture : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int objectType = QTextFormat::UserObject + 1;
    static constexpr int photoIndexProperty = QTextFormat::UserProperty + 1;

    ReportPicture(const QList<RenderedReportPhoto> &photos, double width)
        : m_photos(photos)
        , m_width(width)
    {
    }

    // The part of the document being painted, in document coordinates. The picture decoded for
    // the previous page is let go.
    void setPaintedArea(const QRectF &area)
    {
        m_paintedArea = area;
        m_decoded = QImage();
        m_decodedIndex = -1;
    }
    bool failed() const { return m_failed; }

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {m_width, kImageBoxHeight}; }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        if (!rect.intersects(m_paintedArea))
            return;
        const int index = format.intProperty(photoIndexProperty);
        if (index < 0 || index >= m_photos.size())
            return;
        painter->save();
        painter->setPen(QPen(kImageFrame, kImageBorder));
        painter->setBrush(Qt::NoBrush);
        const double half = kImageBorder / 2;
        painter->drawRect(rect.adjusted(half, half, -half, -half));
        // The layout may draw an object more than once per page; it is decoded once.
        if (m_decodedIndex != index) {
            const RenderedReportPhoto &photo = m_photos[index];
            QByteArray bytes = photo.pngBytes;
            if (bytes.isEmpty() && !photo.pngFile.isEmpty()) {
                QFile file(photo.pngFile);
                if (file.open(QIODevice::ReadOnly))
                    bytes = file.readAll();
            }
            m_decoded = QImage::fromData(bytes, "PNG");
            m_decodedIndex = index;
        }
        const QImage &picture = m_decoded;
        if (picture.isNull()) {
            m_failed = true;
        } else {
            const double inset = kImageBorder + kImageBoxPadding;
            painter->drawImage(containedRect(picture.size(), rect.adjusted(inset, inset, -inset, -inset)), picture);
        }
        painter->restore();
    }

private:
    const QList<RenderedReportPhoto> &m_photos;
    double m_width;
    QRectF m_paintedArea;
    QImage m_decoded;
    int m_decodedIndex = -1;
    bool m_failed = false;
};

// The photo sections, each a paginated text document whose page is the body of a photo page and
// which starts on a page of its own. (Qt's layout walks every table of a document for every page it
// paints, so one document for all sections would make painting grow with the square of their count.)
class PhotoSections
{
public:
    PhotoSections(const ViewerProjectPackage &package, const QList<RenderedReportPhoto> &photos,
        bool showMeasurementUnits, QPaintDevice *device, QSizeF bodySize)
        : m_picture(photos, bodySize.width())
        , m_bodySize(bodySize)
    {
        m_sections.reserve(std::size_t(photos.size()));
        for (qsizetype i = 0; i < photos.size(); ++i) {
            auto document = std::make_unique<QTextDocument>();
            document->setUndoRedoEnabled(false);
            document->setDocumentMargin(0);
            document->setUseDesignMetrics(true);
            document->setDefaultFont(reportFont(kTableTextSize, false));
            {
                // Filled before the layout exists and in one edit block, so it is laid out once.
                QTextCursor cursor(document.get());
                cursor.beginEditBlock();
                collapseBlock(cursor);
                appendSection(cursor, package, photos[i], i, photos.size(), showMeasurementUnits, device);
                cursor.endEditBlock();
            }
            document->documentLayout()->setPaintDevice(device);
            document->documentLayout()->registerHandler(ReportPicture::objectType, &m_picture);
            document->setPageSize(bodySize);
            const int pages = document->pageCount();
            m_sections.push_back({std::move(document), m_pageCount});
            m_pageCount += pages;
        }
    }

    int pageCount() const { return m_pageCount; }
    qsizetype visibleMeasurementCount() const { return m_visibleMeasurements; }

    // Paints body page `page` (0-based) with its top-left corner at `topLeft`.
    void paintPage(QPainter &painter, int page, QPointF topLeft)
    {
        const auto section = std::prev(std::upper_bound(m_sections.begin(), m_sections.end(), page,
            [](int wanted, const Section &candidate) { return wanted < candidate.firstPage; }));
        const QRectF area(
            0, (page - section->firstPage) * m_bodySize.height(), m_bodySize.width(), m_bodySize.height());
        m_picture.setPaintedArea(area);
        painter.save();
        painter.translate(topLeft.x(), topLeft.y() - area.top());
        painter.setClipRect(area);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = area;
        context.palette.setColor(QPalette::Text, Qt::black);
        section->document->documentLayout()->draw(&painter, context);
        painter.restore();
        if (m_picture.failed())
            throw FormatException(QStringLiteral("The annotated PNG cannot be decoded."));
    }

private:
    // The empty block a table leaves before or after itself takes no height.
    static void collapseBlock(QTextCursor &cursor)
    {
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(charFormat(1, false));
    }

    static QTextTableFormat tableFormat(const QList<QTextLength> &columns)
    {
        QTextTableFormat format;
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setColumnWidthConstraints(columns);
        format.setCellSpacing(0);
        format.setMargin(0);
        return format;
    }

    static void setCellText(QTextTable *table, int row, int column, const QString &text, const QTextCharFormat &format)
    {
        QTextCursor cell = table->cellAt(row, column).firstCursorPosition();
        cell.insertText(text, format);
    }

    // A border on every side of the cell.
    static void frameCell(QTextTable *table, int row, int column)
    {
        QTextTableCell cell = table->cellAt(row, column);
        QTextTableCellFormat format = cell.format().toTableCellFormat();
        format.setBorder(kTableBorderWidth);
        format.setBorderBrush(kTableBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        cell.setFormat(format);
    }

    // After a table, the cursor moves into the block that follows it.
    static void leaveTable(QTextCursor &cursor, QTextTable *table)
    {
        cursor = table->lastCursorPosition();
        cursor.movePosition(QTextCursor::NextBlock);
    }

    void appendDataTable(QTextCursor &cursor, const QStringList &headers, const QList<QStringList> &rows,
        const QList<QTextLength> &columns, double topMargin, double bottomMargin)
    {
        QTextTableFormat format = tableFormat(columns);
        format.setTopMargin(topMargin);
        format.setBottomMargin(bottomMargin);
        // The cells draw the grid; the table itself has no border of its own.
        format.setBorder(0);
        format.setBorderCollapse(true);
        format.setCellPadding(3);
        format.setHeaderRowCount(1);
        QTextTable *table = cursor.insertTable(int(rows.size()) + 1, int(headers.size()), format);
        const QTextCharFormat header = charFormat(8, true, kNoteText);
        const QTextCharFormat body = charFormat(kTableTextSize, false);
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column)
                frameCell(table, row, column);
        }
        for (qsizetype column = 0; column < headers.size(); ++column)
            setCellText(table, 0, int(column), headers[column], header);
        for (qsizetype row = 0; row < rows.size(); ++row) {
            for (qsizetype column = 0; column < rows[row].size(); ++column)
                setCellText(table, int(row) + 1, int(column), rows[row][column], body);
        }
        leaveTable(cursor, table);
    }

    void appendSection(QTextCursor &cursor, const ViewerProjectPackage &package, const RenderedReportPhoto &photo,
        qsizetype index, qsizetype count, bool showMeasurementUnits, QPaintDevice *device)
    {
        const ViewerProjectExportItem &item = photo.item;
        const QList<MeasurementLine> lines = reportVisibleLines(item);
        m_visibleMeasurements += lines.size();

        // Header: the name taking the free width, the position at the end, bottoms aligned.
        const QString position = QString::number(index + 1) + QStringLiteral(" / ") + QString::number(count);
        const double positionWidth
            = QFontMetricsF(reportFont(10, false), device).horizontalAdvance(position) + 8;
        QTextTableFormat headerFormat = tableFormat(
            {QTextLength(QTextLength::VariableLength, 0), QTextLength(QTextLength::FixedLength, positionWidth)});
        headerFormat.setBorder(0);
        headerFormat.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        headerFormat.setCellPadding(0);
        headerFormat.setBottomMargin(10);
        QTextTable *header = cursor.insertTable(1, 2, headerFormat);
        for (int column = 0; column < 2; ++column) {
            QTextTableCell cell = header->cellAt(0, column);
            QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
            cellFormat.setVerticalAlignment(QTextCharFormat::AlignBottom);
            cell.setFormat(cellFormat);
        }
        setCellText(header, 0, 0, item.capture.displayPhotoName(), charFormat(20, true));
        QTextCursor positionCell = header->cellAt(0, 1).firstCursorPosition();
        QTextBlockFormat rightAligned;
        rightAligned.setAlignment(Qt::AlignRight);
        positionCell.setBlockFormat(rightAligned);
        positionCell.insertText(position, charFormat(10, false, kMutedText));
        leaveTable(cursor, header);

        // The image box, 10 below the header (the gaps after tables are their bottom margins: the
        // layout does not apply the top margin of a block that follows a table).
        cursor.setBlockFormat(QTextBlockFormat());
        QTextCharFormat picture = charFormat(1, false);
        picture.setObjectType(ReportPicture::objectType);
        picture.setProperty(ReportPicture::photoIndexProperty, int(index));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), picture);

        appendDataTable(cursor, {QStringLiteral("Podatki fotografije"), QStringLiteral("Vrednost")},
            reportPhotoDataRows(package, item, photo.metadata),
            {QTextLength(QTextLength::PercentageLength, 36), QTextLength(QTextLength::PercentageLength, 64)}, 12, 14);

        cursor.setBlockFormat(QTextBlockFormat());
        cursor.insertText(
            QStringLiteral("Vidne meritve (") + QString::number(lines.size()) + u')', charFormat(13, true));

        if (lines.isEmpty()) {
            QTextBlockFormat noneBlock;
            noneBlock.setTopMargin(6);
            cursor.insertBlock(noneBlock, charFormat(9, false, kMutedText));
            cursor.insertText(QStringLiteral("Ni vidnih merilnih črt."), charFormat(9, false, kMutedText));
        } else {
            appendDataTable(cursor,
                {QStringLiteral("#"), QStringLiteral("Meritev"), QStringLiteral("Sloj"), QStringLiteral("Izvor"),
                    QStringLiteral("Referenca laserja")},
                reportMeasurementRows(item.capture.document, lines, showMeasurementUnits),
                {QTextLength(QTextLength::PercentageLength, 7), QTextLength(QTextLength::PercentageLength, 23),
                    QTextLength(QTextLength::PercentageLength, 26), QTextLength(QTextLength::PercentageLength, 20),
                    QTextLength(QTextLength::PercentageLength, 24)},
                6, 0);
            collapseBlock(cursor);
        }
    }

    struct Section
    {
        std::unique_ptr<QTextDocument> document;
        int firstPage;
    };

    // Declared first: the documents, which refer to it, go before it.
    ReportPicture m_picture;
    QSizeF m_bodySize;
    std::vector<Section> m_sections;
    int m_pageCount = 0;
    qsizetype m_visibleMeasurements = 0;
};

QString randomHex()
{
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

// A file that keeps the errno of its first failed write: by the time the PDF writer has finished,
// errno says nothing about the write that failed.
class ReportFile : public QFile
{
public:
    using QFile::QFile;

    int writeError() const noexcept { return m_writeError; }

    bool flushKeepingError()
    {
        errno = 0;
        if (flush())
            return true;
        keepError();
        return false;
    }

    bool hasFailed() const { return m_writeError != 0 || error() != QFileDevice::NoError; }

protected:
    qint64 writeData(const char *data, qint64 length) override
    {
        errno = 0;
        const qint64 written = QFile::writeData(data, length);
        if (written != length)
            keepError();
        return written;
    }

private:
    void keepError()
    {
        if (m_writeError == 0)
            m_writeError = errno != 0 ? errno : EIO;
    }

    int m_writeError = 0;
};

[[noreturn]] void throwWriteFailure(const ReportFile &file, const QString &path)
{
    throw FileSystemException(QStringLiteral("The report cannot be written: ") + file.errorString(), path,
        file.writeError() != 0 ? file.writeError() : EIO);
}

void paintReport(QFile &file, const Timestamp &exportTime, const ViewerProjectPackage &package,
    const QList<RenderedReportPhoto> &photos, bool showMeasurementUnits, const QString &title,
    const ReportPageProgress &onPage, const CancellationToken &cancellation)
{
    const QImage logo = loadExportLogo();
    QPdfWriter writer(&file);
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    writer.setTitle(kDocumentTitlePrefix + title);
    writer.setCreator(kExportPdfCreator);
    const QRectF page = writer.pageLayout().fullRect(QPageLayout::Point);
    const QRectF body = page.marginsRemoved(kPhotoMargins);

    const QFont footerFont = reportFont(kFooterSize, false);
    const QFontMetricsF footerMetrics(footerFont, &writer);
    PhotoSections sections(package, photos, showMeasurementUnits, &writer,
        QSizeF(body.width(), body.height() - footerMetrics.height() - kFooterGap));
    const int pageCount = 1 + sections.pageCount();

    QPainter painter;
    if (!painter.begin(&writer))
        throw StateError(QStringLiteral("The PDF writer cannot start a page."));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintCover(painter, page, logo, title, package.project,
        coverMetrics(exportTime, package, photos.size(), sections.visibleMeasurementCount()));
    if (onPage)
        onPage(1, pageCount);
    for (int bodyPage = 0; bodyPage < pageCount - 1; ++bodyPage) {
        cancellation.throwIfCancelled();
        if (!writer.newPage())
            throw StateError(QStringLiteral("The PDF writer cannot start a page."));
        sections.paintPage(painter, bodyPage, body.topLeft());
        const QString footer = title + QStringLiteral(" - ") + QString::number(bodyPage + 2) + u'/'
            + QString::number(pageCount);
        painter.setFont(footerFont);
        painter.setPen(kMutedText);
        painter.drawText(QPointF(body.right() - footerMetrics.horizontalAdvance(footer),
                             body.bottom() - footerMetrics.descent()),
            footer);
        if (onPage)
            onPage(bodyPage + 2, pageCount);
    }
    if (!painter.end())
        throw StateError(QStringLiteral("The PDF writer cannot finish the document."));
}

} // namespace

void writeProjectReport(const Timestamp &exportTime, const ViewerProjectPackage &package,
    const QList<RenderedReportPhoto> &photos, bool showMeasurementUnits, const std::optional<QString> &reportTitle,
    const QString &targetFile, const ReportPageProgress &onPage, const CancellationToken &cancellation)
{
    ensureExportFonts();
    const QString title = reportTitle.value_or(package.project.name);
    const QFileInfo target(targetFile);
    const QString temporaryPath
        = target.absolutePath() + u'/' + atomicWriteTemporaryName(target.fileName(), randomHex());
    ReportFile file(temporaryPath);
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly))
        throw FileSystemException(
            QStringLiteral("The report cannot be created: ") + file.errorString(), temporaryPath, errno);
    try {
        // A failed write (a full disk) leaves the PDF without its trailer, so the file's error is
        // checked before anything reads the PDF back or blames the writer.
        try {
            paintReport(file, exportTime, package, photos, showMeasurementUnits, title, onPage, cancellation);
        } catch (const StateError &) {
            if (file.hasFailed())
                throwWriteFailure(file, temporaryPath);
            throw;
        }
        if (file.isOpen() && (file.hasFailed() || !file.flushKeepingError()))
            throwWriteFailure(file, temporaryPath);
        if (!file.isOpen() && !file.open(QIODevice::ReadWrite))
            throw FileSystemException(QStringLiteral("The report cannot be reopened."), temporaryPath, errno);
        try {
            appendPdfInfoEntry(file, "Author", kExportPdfAuthor);
        } catch (const ModelException &) {
            if (file.hasFailed())
                throwWriteFailure(file, temporaryPath);
            throw;
        }
        if (file.hasFailed() || !file.flushKeepingError())
            throwWriteFailure(file, temporaryPath);
        if (::fsync(file.handle()) != 0)
            throw FileSystemException(QStringLiteral("The report cannot be flushed: ") + file.errorString(),
                temporaryPath, errno);
        file.close();
        if (::rename(QFile::encodeName(temporaryPath).constData(), QFile::encodeName(targetFile).constData()) != 0)
            throw FileSystemException(QStringLiteral("The report cannot be moved into place."), targetFile, errno);
    } catch (...) {
        file.close();
        QFile::remove(temporaryPath);
        throw;
    }
    // The rename reaches the disk with its folder.
    const int folder = ::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

QCoro::Task<> renderProjectReport(Timestamp exportTime, std::shared_ptr<const ViewerProjectPackage> package,
    QList<RenderedReportPhoto> photos, bool showMeasurementUnits, std::optional<QString> reportTitle,
    QString targetFile, ReportPageProgress onPage, CancellationToken cancellation)
{
    ensureExportFonts();
    // Pages are reported through the application's event loop; `alive` is read and cleared on the
    // calling thread only, so nothing is reported once the task is over.
    struct Relay
    {
        ReportPageProgress onPage;
        bool alive = true;
    };
    const auto relay = std::make_shared<Relay>(Relay { std::move(onPage) });
    ReportPageProgress fromWorker;
    if (relay->onPage && QCoreApplication::instance()) {
        QObject *const receiver = QCoreApplication::instance();
        fromWorker = [relay, receiver](int page, int pageCount) {
            QMetaObject::invokeMethod(
                receiver,
                [relay, page, pageCount] {
                    if (relay->alive)
                        relay->onPage(page, pageCount);
                },
                Qt::QueuedConnection);
        };
    }
    // A named task: GCC 12 destroys some temporaries of a co_await expression twice.
    auto writing = runOnWorker([exportTime, package = std::move(package), photos = std::move(photos),
                                   showMeasurementUnits, reportTitle = std::move(reportTitle),
                                   targetFile = std::move(targetFile), fromWorker = std::move(fromWorker),
                                   cancellation] {
        writeProjectReport(
            exportTime, *package, photos, showMeasurementUnits, reportTitle, targetFile, fromWorker, cancellation);
    });
    try {
        co_await writing;
    } catch (...) {
        relay->alive = false;
        throw;
    }
    relay->alive = false;
}

#include "project_report.moc"
