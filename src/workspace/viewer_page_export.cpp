// Exporting: the top bar's export menu, the shown photo as one file, and chosen captures of the
// open package through the project export dialogs.

#include "src/workspace/viewer_page.h"

#include "contract/enum_names.h"
#include "contract/file_system_exception.h"
#include "contract/viewer_count_texts.h"
#include "src/errors/viewer_error_message.h"
#include "src/export/viewer_export_names.h"
#include "src/export/viewer_export_service.h"
#include "src/export/viewer_project_export_service.h"
#include "src/package/run_on_worker.h"
#include "src/workspace/project_export_dialog.h"
#include "src/workspace/project_export_result_dialog.h"
#include "src/workspace/viewer_page_layout.h"
#include "src/workspace/viewer_workspace_style.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QToolButton>
#include <qcorosignal.h>

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace {

// Exports the shown photo, its zoomed view or chosen captures of the open package. The menu is
// filled again at each opening, and its entries lead through chooseExportEntry to one of two
// coroutines: exportCurrent for a single file, exportProject for a folder of files. Both ask for
// the target first, then mark the page busy, do the work and report the outcome as status text.
// The page can go away while a coroutine waits, so a guarded pointer is checked before the page is
// touched again.
constexpr char32_t kShareGlyph = 0xE80D;
constexpr char32_t kCropGlyph = 0xE3BE;
constexpr char32_t kCollectionsGlyph = 0xE3B6;

// The value names the action and is what chooseExportEntry decides by; for png, jpg and pdf it is
// also the export format itself, so renaming one changes what is exported.
struct MenuEntry
{
    const char *value;
    const char16_t *text;
    char32_t icon;
};

const MenuEntry kPhotoEntries[] = {
    { "png", u"Fotografija PNG · brez izgub", kImageGlyph },
    { "jpg", u"Fotografija JPG · manjša datoteka", kImageGlyph },
    { "crop", u"Trenutni približani pogled", kCropGlyph },
    { "pdf", u"Fotografija v PDF", kPdfGlyph },
};
// Kept out of the photo entries because it is added only while a package is open.
const MenuEntry kProjectEntry = { "project", u"Izbrane fotografije in projektno poročilo", kCollectionsGlyph };

// Whatever is neither png nor jpg counts as PDF, as in the rendering step of exportCurrent; a new
// format needs a branch in both places.
QString filterLabelFor(const QString &format)
{
    if (format == u"png")
        return QStringLiteral("Slika PNG");
    if (format == u"jpg")
        return QStringLiteral("Slika JPG");
    return QStringLiteral("Dokument PDF");
}

// Writes through a temporary file beside `path`, flushed to disk and renamed over it: a failed write
// leaves a file that was there as it was, and no partial file.
void writeExportFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // The errno of the call that failed, when the system reported one.
    const auto failure = [&](const char *what, int code) {
        return FileSystemException(QString::fromLatin1(what) + QStringLiteral(": ") + file.errorString(), path,
            code ? std::optional<int>(code) : std::nullopt);
    };
    // Cleared first so that a failure without a system error does not report an old code; zero
    // becomes no code in the exception.
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw failure("Cannot create the export file", errno);
    // A short write counts as a failure too. The flush has to come before fsync, which can only
    // push to disk what has already left the file's own buffer.
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        // Saved before cancelWriting, whose own system calls could change errno.
        const int code = errno;
        file.cancelWriting();
        throw failure("Cannot write the export file", code);
    }
    errno = 0;
    if (!file.commit())
        throw failure("Cannot write the export file", errno);
}

// The export's save dialog: the typed name takes the extension of the chosen format before the dialog
// checks it (so that the question about overwriting names the file that is written).
class ExportFileDialog final : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // Has to be called before the dialog is accepted, since accept builds the file name from this
    // format.
    void setFormat(QString format) { m_format = std::move(format); }

    void accept() override
    {
        // Qt's own dialog; a native one has its own field.
        if (auto *name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); name && !name->text().isEmpty())
            name->setText(exportPathWithFormatExtension(name->text(), m_format));
        QFileDialog::accept();
    }

private:
    QString m_format;
};

} // namespace

// Collects the folder and all its descendants by going over the list until a pass adds nothing, so
// the order of the folders does not matter. With C (parent B) listed before B (parent A) and A as
// the start, the first pass adds B, the second C, and the third ends the loop. An id is added only
// once, so a cycle of parents ends as well. The starting id is in the result even if the package
// has no such folder.
QSet<QString> ZorvelViewerPageState::folderTreeIds(const ViewerProjectPackage &package, const QString &folderId)
{
    QSet<QString> ids { folderId };
    bool added = true;
    while (added) {
        added = false;
        for (const ZorvelFolder &folder : package.folders) {
            if (folder.parentFolderId && ids.contains(*folder.parentFolderId) && !ids.contains(folder.id)) {
                ids.insert(folder.id);
                added = true;
            }
        }
    }
    return ids;
}

// Needs m_widgets to be set, as it is used without a check. The menu is left empty here, and the
// surface stays hidden until it is shown by its pointer in m_widgets.
void ZorvelViewerPageState::buildExportMenu(QWidget *bar)
{
    ViewerPageWidgets &w = *m_widgets;
    auto *surface = new ViewerOvrikSurface(12, ViewerOvrikElevation::relief, bar);
    surface->setObjectName(QStringLiteral("viewer-export-menu-surface"));
    surface->setFixedSize(48, 48);
    // Made in the surface's content frame (its first child), so it is never moved once built.
    auto *button = new QToolButton(surface->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    button->setObjectName(QStringLiteral("viewer-export-menu"));
    button->setToolTip(QStringLiteral("Izvozi"));
    button->setAccessibleName(QStringLiteral("Izvozi"));
    button->setFixedSize(48, 48);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(21, 21));
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    // Falls back to the plain surface colour when the theme leaves the variant unset;
    // fillExportMenu makes the same choice, so button and entries match.
    const QColor iconColor = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
    button->setIcon(viewerMaterialIcon(kShareGlyph, iconColor, withOpacity(iconColor, 0.42)));
    button->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("viewer-export-menu-list"));
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Its own sheet is set on first opening: a widget with a sheet is restyled with its parents.
        if (menu->styleSheet().isEmpty())
            menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 20px 0 12px; }"
                                               "QMenu::icon { padding-left: 12px; }"));
        // Filling on each opening lets the project entry follow whether a package is open at that
        // moment.
        fillExportMenu(menu);
    });
    button->setMenu(menu);
    surface->setChild(button);
    w.exportMenuSurface = surface;
    w.exportMenuButton = button;
    w.exportMenu = menu;
    surface->hide();
}

void ZorvelViewerPageState::fillExportMenu(QMenu *menu)
{
    // Clearing deletes the actions the menu owns together with their connections, so an entry does
    // not fire twice after the menu has been opened twice.
    menu->clear();
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QColor iconColor = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
    const auto add = [&](const MenuEntry &entry) {
        const QString value = QString::fromLatin1(entry.value);
        QAction *action = menu->addAction(
            viewerMaterialIcon(entry.icon, iconColor, withOpacity(iconColor, 0.42)), QString::fromUtf16(entry.text));
        action->setObjectName(QStringLiteral("export-menu-") + value);
        action->setData(value);
        // The value is captured by copy because the local one is gone when the action is
        // triggered.
        QObject::connect(action, &QAction::triggered, this, [this, value] { chooseExportEntry(value); });
    };
    for (const MenuEntry &entry : kPhotoEntries)
        add(entry);
    if (m_tab.package) {
        menu->addSeparator();
        add(kProjectEntry);
    }
}

// Checks again for a busy page, as work may have begun since the menu was opened. The returned
// tasks are dropped on purpose: a QCoro task starts at once and runs on without its handle.
void ZorvelViewerPageState::chooseExportEntry(const QString &value)
{
    if (!isMounted() || busy())
        return;
    // The crop entry names a view and not a format, so the format comes from the image export
    // setting; the other photo entries pass their own value.
    if (value == u"crop")
        exportCurrent(enumName(m_stores.viewerSettings.imageExportFormat), true);
    else if (value == u"project")
        exportProject();
    else
        exportCurrent(value);
}

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseExportFile(ExportFileRequest request)
{
    // A chooser that has been set answers in place of the dialog, with the same request.
    if (m_exportFileChooser) {
        auto choosing = m_exportFileChooser(std::move(request));
        co_return co_await choosing;
    }
    auto choosing = askFileDialog(
        QStringLiteral("viewer-export-file-dialog"),
        [request](QFileDialog &dialog) {
            // The cast holds only because the factory passed below creates an ExportFileDialog;
            // the two lambdas have to change together.
            static_cast<ExportFileDialog &>(dialog).setFormat(request.format);
            dialog.setWindowTitle(QStringLiteral("Izvozi"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setNameFilter(request.filterLabel + QStringLiteral(" (*.") + request.format + QStringLiteral(")"));
            // The chosen type's extension is added to a name typed without it, and replaces another format's.
            dialog.setDefaultSuffix(request.format);
            dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Izvozi"));
            dialog.selectFile(request.suggestedName);
        },
        [](QWidget *parent) { return new ExportFileDialog(parent); });
    co_return co_await choosing;
}

// Gives the chosen folder, or no value, which exportProject takes as the end of the export. A
// chooser that has been set replaces the dialog here too.
QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseExportFolder()
{
    if (m_exportFolderChooser) {
        auto choosing = m_exportFolderChooser();
        co_return co_await choosing;
    }
    auto choosing = askFolderDialog(QStringLiteral("viewer-export-folder-dialog"),
        QStringLiteral("Izberi mapo za izvoz"), QStringLiteral("Izberi mapo za izvoz"));
    co_return co_await choosing;
}

// Takes the format by value, since the coroutine outlives the call that started it. With
// viewportOnly the canvas's current view is rendered instead of the whole photo.
QCoro::Task<> ZorvelViewerPageState::exportCurrent(QString format, bool viewportOnly)
{
    if (busy() || !m_tab.capture || !m_tab.imageBytes)
        co_return;
    const std::shared_ptr<const ZorvelCapture> capture = visibleCapture();
    if (!capture)
        co_return;
    // Capture and bytes are held from before the dialog opens, so the export keeps to the photo
    // that was shown then, even if the tab moves on meanwhile.
    const std::shared_ptr<const QByteArray> photoBytes = m_tab.imageBytes;
    const bool standaloneImage = m_tab.imagePath.has_value();
    QPointer<ZorvelViewerPageState> self(this);

    const ZorvelViewerExportService renderer;
    auto choosing = chooseExportFile({ renderer.fileNameFor(*capture, format), format, filterLabelFor(format) });
    const std::optional<QString> chosen = co_await choosing;
    // The guarded pointer has to be tested before isMounted, which must not be called on a page
    // that has been destroyed.
    if (!chosen || !self || !isMounted())
        co_return;
    const QString target = *chosen;

    // Busy only from here on, so a cancelled dialog leaves no state to undo.
    BusyScope busyScope = beginBusy();
    const QString upper = format.toUpper();
    status(viewportOnly ? QStringLiteral("Izvažam trenutno vidni izrez v ") + upper + QStringLiteral("…")
                        : QStringLiteral("Izvažam fotografijo z vidnimi meritvami v ") + upper + QStringLiteral(" …"));
    m_tab.statusIsError = false;
    rebuild();

    std::exception_ptr failure;
    try {
        const QSet<QString> hiddenLineIds = m_tab.hiddenLinesByCapture.value(capture->id);
        const bool showUnits = m_stores.viewerSettings.showMeasurementUnits;
        // Without a canvas the view has no size, which the viewport render refuses.
        QSizeF canvasSize;
        QRectF visibleRect;
        int quarterTurns = 0;
        // The view is read only from a canvas whose key is the current one; otherwise the size
        // stays empty and the refusal ends as a failed export in the status.
        if (viewportOnly && m_widgets && m_widgets->canvas && m_widgets->canvasKey == m_fixed.canvasKey) {
            canvasSize = m_widgets->canvas->canvasSize();
            visibleRect = m_widgets->canvas->visibleCanvasRect();
            quarterTurns = m_widgets->canvas->quarterTurns();
        }
        // Everything the worker needs is copied from local values, and the canvas was read before,
        // because widgets may only be used on the main thread.
        auto rendering = runOnWorker([=] {
            const QByteArray png = viewportOnly
                ? renderer.renderViewportPng(
                    *capture, canvasSize, hiddenLineIds, quarterTurns, showUnits, *photoBytes, visibleRect)
                : renderer.renderAnnotatedPng(*capture, hiddenLineIds, showUnits, *photoBytes);
            // Each format starts from the same PNG: it is returned as it is, encoded again as JPG,
            // or placed in a PDF.
            if (format == u"png")
                return png;
            if (format == u"jpg")
                return renderer.encodeJpg(png);
            return renderer.renderPdf(png, *capture, standaloneImage);
        });
        const QByteArray bytes = co_await rendering;
        // Writing runs on a worker as well, since fsync can block for a long time.
        auto writing = runOnWorker([target, bytes] { writeExportFile(target, bytes); });
        co_await writing;
        if (self && isMounted()) {
            status(QStringLiteral("Datoteka ") + upper + QStringLiteral(" je shranjena: ") + target);
            m_tab.statusIsError = false;
        }
    } catch (...) {
        // Kept rather than reported here, because the page may be gone; it is shown only after the
        // check below.
        failure = std::current_exception();
    }
    if (!self || !isMounted())
        co_return;
    if (failure) {
        status(QStringLiteral("Izvoz ni uspel: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    // Ended before the rebuild, so that the page is drawn as no longer busy.
    busyScope.end();
    rebuild();
}

// With a folder id the choice is limited to that folder and its subfolders; without one it starts
// from all effective captures.
QCoro::Task<> ZorvelViewerPageState::exportProject(std::optional<QString> folderId)
{
    if (busy() || !m_tab.package || m_tab.package->captures.isEmpty())
        co_return;
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    QPointer<ZorvelViewerPageState> self(this);

    QList<ViewerCapture> candidates = effectiveCaptures();
    std::optional<QString> folderName;
    if (folderId) {
        const QSet<QString> folders = folderTreeIds(*package, *folderId);
        // A capture that belongs to no folder is dropped as well when a folder was asked for.
        candidates.removeIf([&folders](const ViewerCapture &capture) {
            return !capture.capture.folderId || !folders.contains(*capture.capture.folderId);
        });
        for (const ZorvelFolder &folder : package->folders) {
            if (folder.id == *folderId) {
                folderName = folder.name;
                break;
            }
        }
    }
    if (candidates.isEmpty()) {
        status(QStringLiteral("Izbrana mapa nima fotografij ali meritev za izvoz."));
        m_tab.statusIsError = true;
        rebuild();
        co_return;
    }

    const QString imageExportFormat = enumName(m_stores.viewerSettings.imageExportFormat);
    // The page's widget is the dialog's parent and can delete it during the wait; the guarded
    // pointer then reads null and no selection is taken.
    QPointer<ProjectExportDialog> dialog = new ProjectExportDialog(
        { candidates, imageExportFormat,
            m_tab.capture ? std::optional<QString>(m_tab.capture->capture.id) : std::nullopt, folderName },
        m_page);
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    co_await answered;
    std::optional<ProjectExportSelection> selection;
    if (dialog) {
        // Read before deleteLater, as the selection lives in the dialog.
        selection = dialog->selection();
        dialog->deleteLater();
    }
    if (!selection || !self || !isMounted())
        co_return;

    auto choosingFolder = chooseExportFolder();
    const std::optional<QString> targetFolder = co_await choosingFolder;
    if (!targetFolder || !self || !isMounted())
        co_return;

    // The package's captures in package order, as edited, with the view's layers and hidden lines.
    QList<ViewerProjectExportItem> items;
    // Goes over the stored captures to keep package order and checks visibility again, since the
    // dialogs left time for it to change.
    for (const ViewerCapture &stored : package->captures) {
        if (!isSharedCaptureVisible(stored) || !selection->captureIds.contains(stored.capture.id))
            continue;
        const ViewerCapture effective = effectiveCapture(stored);
        // Pairs the edited capture with a copy whose document is reduced to what the view shows.
        items.append({ effective, effective.capture.copyWith({ .document = visibleDocumentFor(stored) }),
            m_tab.hiddenLinesByCapture.value(stored.capture.id) });
    }

    BusyScope busyScope = beginBusy();
    // The count has to be read here, before the items are moved into the export.
    status(exportPreparingText(items.size()));
    m_tab.statusIsError = false;
    rebuild();

    std::exception_ptr failure;
    try {
        const ViewerProjectExportService service;
        // Holds only the guarded pointer, so progress that arrives after the page has gone is
        // dropped.
        const auto onProgress = [self](const ViewerProjectExportProgress &progress) {
            if (!self || !self->isMounted())
                return;
            // A page count above zero means that a report is being put together: page 2 of 5 shows
            // as "stran 2/5". With zero the photo count is shown, such as "Izvažam 3/12".
            if (progress.reportPageCount > 0)
                self->status(QStringLiteral("Sestavljam poročilo %1, stran %2/%3 …")
                                 .arg(progress.reportTitle)
                                 .arg(progress.reportPage)
                                 .arg(progress.reportPageCount));
            else
                self->status(QStringLiteral("Izvažam %1/%2: ").arg(progress.index).arg(progress.total)
                    + progress.photoName + QStringLiteral("…"));
            self->m_tab.statusIsError = false;
            self->rebuild();
        };
        auto exporting = service.exportItems(*targetFolder, std::move(items), selection->mode, onProgress, package,
            m_stores.viewerSettings.showMeasurementUnits, m_life.longWork);
        const ViewerProjectExportResult result = co_await exporting;
        if (!self || !isMounted())
            co_return;
        status(QStringLiteral("Izvožene datoteke: %1. Mapa: ").arg(result.files.size()) + result.directory);
        m_tab.statusIsError = false;
        rebuild();

        // Opened inside the busy scope, so the page stays busy until the user closes the result.
        QPointer<ProjectExportResultDialog> resultDialog = new ProjectExportResultDialog(result, m_page);
        resultDialog->open();
        auto closed = qCoro(resultDialog.data(), &QDialog::finished);
        co_await closed;
        if (resultDialog)
            resultDialog->deleteLater();
    } catch (...) {
        failure = std::current_exception();
    }
    // Repeated after the try block, because the page may have gone while the result dialog was
    // open or before an exception arrived.
    if (!self || !isMounted())
        co_return;
    if (failure) {
        status(QStringLiteral("Izvoz projekta ni uspel: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    busyScope.end();
    rebuild();
}
