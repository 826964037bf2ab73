/*
 * Builds the modal dialog that reports how a bulk download ended, working only from the finished
 * result it is given. The constructor first makes the closing button, then has the whole content
 * (summary line, folder box, figures, rows for failures) assembled around it and passed to the
 * base dialog, and last finds the button again by its object name to connect it. Title and figures
 * come from two free functions that need no widget, so the window title and the heading inside the
 * content agree. Colours are read from the theme while the widgets are built.
 */
#include "src/home/cloud_bulk_download_result_dialog.h"

#include "src/home/cloud_dialog_parts.h"

#include "contract/viewer_count_texts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The calm colour pair of figures that need no attention.
constexpr QColor kCalmFill = pelvarArgb(0xFFE3F1EA);
constexpr QColor kCalmText = pelvarArgb(0xFF1E5A3C);

// A bordered box with a folder glyph and the path, which can be selected with the mouse for
// copying.
QWidget *folderBox(const QString &folder, QWidget *parent)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("cloud-download-all-directory-box"));
    // The rule is bound to the object name, so the border stays on this box; a bare border rule
    // would also reach the labels inside it. HexArgb keeps the colour's alpha in the style sheet.
    box->setStyleSheet(
        QStringLiteral("#cloud-download-all-directory-box { border: 1px solid %1; border-radius: 12px; }")
            .arg(scheme.outlineVariant.name(QColor::HexArgb)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(cloudGlyphLabel(cloud_glyph::folder, scheme.primary, 22, box));
    auto *path = new QLabel(folder, box);
    path->setObjectName(QStringLiteral("cloud-download-all-directory"));
    // Plain text, so that characters such as < or & in a path show as they are instead of being
    // read as markup.
    path->setTextFormat(Qt::PlainText);
    path->setWordWrap(true);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(path, 1);
    return box;
}

// One row for a project that failed: glyph on the left, name above a muted explanation on the
// right. The project id in the object name tells rows apart even when two projects share a name.
QWidget *failedRow(const ViewerCloudProject &project, QWidget *parent)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("cloud-download-all-failed-") + project.projectId);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    layout->addWidget(cloudGlyphLabel(cloud_glyph::cloudOff, scheme.error, 22, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(project.projectName, row);
    name->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    auto *subtitle = new QLabel(QStringLiteral("Lokalna kopija ni bila ustvarjena ali ohranjena."), row);
    subtitle->setTextFormat(Qt::PlainText);
    // The label's own palette is copied and only the text colour replaced, so its other colour
    // roles stay as they were.
    QPalette muted = subtitle->palette();
    muted.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    subtitle->setPalette(muted);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    return row;
}

// Builds everything the base dialog shows. It only reads the result, and it puts the caller's
// button into the actions without connecting it; the dialog's constructor does that.
ViewerModalDialogContent bulkDownloadResultContent(const ViewerCloudBulkDownloadResult &result, QPushButton *done)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // With failures the line says how many are ready and how many failed (none ready: not "Projekti so …").
    const QString ready = result.succeeded()
        ? QStringLiteral("Projekti so pripravljeni za uporabo na tem računalniku.")
        : bulkSaveReadyText(result.downloadedCount() + result.alreadyPresentCount(), result.failedCount());
    QLabel *readyLabel = cloudBodyText(ready, body);
    readyLabel->setObjectName(QStringLiteral("cloud-download-all-summary"));
    column->addWidget(readyLabel);
    column->addWidget(folderBox(result.folder, body));

    auto *metrics = new QHBoxLayout;
    metrics->setSpacing(8);
    for (const CloudBulkDownloadMetric &metric : cloudBulkDownloadMetrics(result)) {
        auto *pill = new CloudPillLabel(metric.glyph, metric.label, metric.count,
            metric.attention ? scheme.errorContainer : kCalmFill,
            metric.attention ? scheme.onErrorContainer : kCalmText, body);
        // The layout's count is read before the pill is added, so the names end in 0, 1 and 2 in
        // the order of the metrics; the failures are metric-2. The stretch is added after the loop
        // and does not shift these numbers.
        pill->setObjectName(QStringLiteral("cloud-download-all-metric-%1").arg(metrics->count()));
        metrics->addWidget(pill);
    }
    // Takes up the spare width, which keeps the pills together at the left.
    metrics->addStretch(1);
    column->addLayout(metrics);

    if (!result.succeeded()) {
        auto *heading = new QLabel(QStringLiteral("Ponovi prenos za:"), body);
        heading->setTextFormat(Qt::PlainText);
        heading->setObjectName(QStringLiteral("cloud-download-all-retry-heading"));
        QFont bold = heading->font();
        bold.setWeight(QFont::Bold);
        heading->setFont(bold);
        column->addWidget(heading);
        auto *rows = new QVBoxLayout;
        rows->setSpacing(0);
        // The items hold every outcome, so only the failed ones get a row, in the order of the
        // result.
        for (const ViewerCloudBulkDownloadItem &item : result.items)
            if (item.disposition == ViewerCloudBulkDownloadDisposition::failed)
                rows->addWidget(failedRow(item.project, body));
        column->addLayout(rows);
    }

    ViewerModalDialogContent content;
    content.title = cloudBulkDownloadTitle(result);
    content.icon = result.succeeded() ? cloud_glyph::shield : cloud_glyph::warning;
    content.body = body;
    content.actions = { done };
    content.maxWidth = 608;
    content.scrollable = true;
    return content;
}

// The object name set here is the one the dialog's constructor searches for; change both together,
// or the button no longer closes the dialog.
QPushButton *doneButton()
{
    QPushButton *button = viewerDialogActionButton(QStringLiteral("Končano"), "filled", std::nullopt);
    button->setObjectName(QStringLiteral("cloud-download-all-done"));
    return button;
}

} // namespace

// The order of the checks matters: success is tested first, so the test for 0 saved projects is
// reached only when the result did not succeed. With 0 downloaded, 2 already present and 1 failed,
// the sum is 2 and the title is the one for a partial download.
QString cloudBulkDownloadTitle(const ViewerCloudBulkDownloadResult &result)
{
    if (result.succeeded())
        return QStringLiteral("Vsi projekti so varno shranjeni");
    if (result.downloadedCount() + result.alreadyPresentCount() == 0)
        return QStringLiteral("Prenos ni uspel");
    return QStringLiteral("Prenos je delno končan");
}

// The order of the entries is also the order of the pills and of the numbers in their object
// names.
QList<CloudBulkDownloadMetric> cloudBulkDownloadMetrics(const ViewerCloudBulkDownloadResult &result)
{
    return {
        { cloud_glyph::download, QStringLiteral("Novo preneseno"), result.downloadedCount(), false },
        { cloud_glyph::shield, QStringLiteral("Že varno shranjeno"), result.alreadyPresentCount(), false },
        { cloud_glyph::cloudOff, QStringLiteral("Ni uspelo"), result.failedCount(), result.failedCount() > 0 },
    };
}

// The base class is initialised before the members, so the content is built from the parameter
// while it is still whole; only then is it moved into m_result. The body below must therefore read
// m_result, not the parameter.
CloudBulkDownloadResultDialog::CloudBulkDownloadResultDialog(ViewerCloudBulkDownloadResult result, QWidget *parent)
    : ViewerModalDialog(bulkDownloadResultContent(result, doneButton()), parent)
    , m_result(std::move(result))
{
    setObjectName(QStringLiteral("cloud-download-all-result"));
    setWindowTitle(cloudBulkDownloadTitle(m_result));
    setBarrierDismissible(false);
    if (auto *done = findChild<QPushButton *>(QStringLiteral("cloud-download-all-done")))
        connect(done, &QPushButton::clicked, this, &QDialog::accept);
}
