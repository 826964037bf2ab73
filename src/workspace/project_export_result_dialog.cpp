/*
 * Builds the closing message of an export from its result: the number of files, the folder and a
 * title that depends on the mode. The public constructor creates the button and passes it to the
 * private one, which gives it both to content() for the dialog frame and to the signal connection.
 * The result is read during construction and not kept.
 */
#include "src/workspace/project_export_result_dialog.h"

#include "contract/viewer_count_texts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char32_t kTaskDoneGlyph = 0xE2E6;

// Runs before the dialog exists, so the button comes in from outside. Widgets made without a
// parent here get one when they enter the layout of `body`.
ViewerModalDialogContent content(const ViewerProjectExportResult &result, QPushButton *done)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *body = new QWidget;
    body->setFixedWidth(580);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *count = new QLabel(exportCreatedFilesText(result.files.size()));
    count->setObjectName(QStringLiteral("project-export-result-count"));
    count->setWordWrap(true);
    column->addWidget(count);
    column->addSpacing(14);

    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("project-export-result-box"));
    box->setStyleSheet(QStringLiteral("#project-export-result-box { background: %1; border-radius: 10px; }")
                           .arg(s.surfaceContainerLow.name()));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    auto *path = new QLabel(result.directory, box);
    path->setObjectName(QStringLiteral("project-export-result-path"));
    path->setWordWrap(true);
    // Lets the user copy the folder's path with the mouse or the keyboard.
    path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A path may hold characters that look like markup; plain text shows them unchanged.
    path->setTextFormat(Qt::PlainText);
    boxLayout->addWidget(path);
    column->addWidget(box);

    ViewerModalDialogContent content;
    content.title = ProjectExportResultDialog::titleFor(result.mode);
    content.icon = kTaskDoneGlyph;
    content.body = body;
    content.actions = { done };
    // The body's 580 plus 24 of padding on either side.
    content.maxWidth = 628;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.showCloseButton = true;
    return content;
}

} // namespace

QString ProjectExportResultDialog::titleFor(ViewerProjectExportMode mode)
{
    switch (mode) {
    case ViewerProjectExportMode::projectReport:
        return QStringLiteral("Projektno poročilo je pripravljeno");
    case ViewerProjectExportMode::folderReports:
        return QStringLiteral("Poročila map so pripravljena");
    // The modes that give single images or PDF files share this general title, as would a mode
    // added later.
    default:
        return QStringLiteral("Izvoz je zaključen");
    }
}

ProjectExportResultDialog::ProjectExportResultDialog(const ViewerProjectExportResult &result, QWidget *parent)
    : ProjectExportResultDialog(
        result, parent, viewerDialogActionButton(QStringLiteral("Končano"), "filled", std::nullopt))
{
}

// Exists so that `done` has a name: the base class needs the button first, and the body connects
// it afterwards.
ProjectExportResultDialog::ProjectExportResultDialog(
    const ViewerProjectExportResult &result, QWidget *parent, QPushButton *done)
    : ViewerModalDialog(content(result, done), parent)
{
    setObjectName(QStringLiteral("project-export-result-dialog"));
    setWindowTitle(titleFor(result.mode));
    done->setObjectName(QStringLiteral("project-export-result-done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
}
