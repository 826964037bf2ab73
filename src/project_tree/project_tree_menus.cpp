/*
 * Handles pointer interaction with the tree: hover, context menus for captures and folders, and
 * dragging a capture onto another folder. Menus and drops do not change the package here; they
 * emit signals or call the callbacks in m_inputs. A drag puts the capture id into its mime data,
 * and eventFilter, which sees the events of widgets marked with a folder id, resolves that id
 * against the current structure. Hover and drag target are kept as ids in members, and applyState
 * runs when they change. Edit permission is checked when an entry is offered and again when it is
 * chosen.
 */
#include "src/project_tree/project_tree.h"

#include "src/project_tree/project_tree_internal.h"
#include "src/project_tree/project_tree_tiles.h"
#include "theme/viewer_ovrik_surface.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>

using project_tree_internal::captureMimeType;
using project_tree_internal::folderIdProperty;
using project_tree_internal::glyphIcon;

// ---------------------------------------------------------------------------------------------
// Hover, menus and drags

void ZorvelProjectTree::setCaptureHover(const ViewerCapture *capture, std::optional<QPoint> position)
{
    const std::optional<QString> id = capture ? std::optional<QString>(capture->capture.id) : std::nullopt;
    // State is reapplied only when another capture is hovered, while the signal below goes out on
    // each call because the position may have moved within the same tile.
    if (id != m_hoveredCaptureId) {
        m_hoveredCaptureId = id;
        applyState();
    }
    Q_EMIT captureHover(capture ? std::optional<ViewerCapture>(*capture) : std::nullopt, position);
}

void ZorvelProjectTree::showCaptureContextMenu(
    ProjectTreeCaptureTile *tile, const ViewerCapture &capture, bool archived, QPoint position)
{
    // Opening a menu ends the hover, so that listeners drop whatever they show for the capture
    // under the pointer.
    setCaptureHover(nullptr, std::nullopt);
    const QString &id = capture.capture.id;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("project-tree-capture-menu"));
    // The menu is shown without blocking, so it has to delete itself once closed; the parent
    // covers the case where the tree goes first.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 16px 6px 12px; }"));
    enum Action { information, downloadLocal, toggleArchive };
    const auto add = [&](const QString &text, char32_t glyph, Action value, const QString &key) {
        QAction *action = menu->addAction(glyphIcon(glyph), text);
        action->setObjectName(key);
        action->setData(int(value));
    };
    add(QStringLiteral("Informacije"), ProjectTreeGlyphs::information, information,
        QStringLiteral("capture-information-") + id);
    // Cloud entries need both a cloud project and a callback, so an entry that could do nothing is
    // left out.
    if (m_inputs.cloudProjectId && m_inputs.onDownloadCapture)
        add(QStringLiteral("Prenesi v lokalno"), ProjectTreeGlyphs::download, downloadLocal,
            QStringLiteral("cloud-photo-download-") + id);
    // This condition and the next exclude each other through archived, which lets both entries
    // share the toggleArchive value.
    if (!archived && m_inputs.canEditStructure && m_inputs.cloudProjectId && m_inputs.onArchiveCapture)
        add(QStringLiteral("Arhiviraj"), ProjectTreeGlyphs::archive, toggleArchive,
            QStringLiteral("cloud-photo-archive-") + id);
    if (archived && m_inputs.canEditStructure && m_inputs.cloudProjectId && m_inputs.onRestoreCapture)
        add(QStringLiteral("Obnovi iz arhiva"), ProjectTreeGlyphs::unarchive, toggleArchive,
            QStringLiteral("cloud-photo-restore-") + id);
    // The capture is copied because the menu outlives this call and the package may be replaced
    // while it is open. The callbacks and permissions are read from m_inputs at the time of the
    // choice for the same reason.
    connect(menu, &QMenu::triggered, this,
        [this, chosen = capture, archived, tile = QPointer<ProjectTreeCaptureTile>(tile)](QAction *action) {
            switch (Action(action->data().toInt())) {
            case information:
                // The tile may have been deleted or hidden while the menu was open; information is
                // then not requested.
                if (tile && tile->isVisible())
                    Q_EMIT showCaptureInformation(chosen, archived);
                break;
            case downloadLocal:
                if (m_inputs.onDownloadCapture)
                    m_inputs.onDownloadCapture(chosen);
                break;
            case toggleArchive:
                if (!m_inputs.canEditStructure)
                    break;
                if (archived && m_inputs.onRestoreCapture)
                    m_inputs.onRestoreCapture(chosen);
                else if (!archived && m_inputs.onArchiveCapture)
                    m_inputs.onArchiveCapture(chosen);
                break;
            }
        });
    menu->popup(position);
}

void ZorvelProjectTree::showFolderContextMenu(const ZorvelFolder &folder, QPoint position)
{
    setCaptureHover(nullptr, std::nullopt);
    // The project root can be neither renamed nor deleted, and a folder created from it is
    // announced without a parent id.
    const bool root = folder.isProjectRoot;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("project-tree-folder-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 6px 16px 6px 12px; }"));
    enum Action { create, rename, exportMeasurements, remove };
    const auto add = [&](const QString &text, char32_t glyph, Action value, const QString &key) {
        QAction *action = menu->addAction(glyphIcon(glyph), text);
        action->setObjectName(key + folder.id);
        action->setData(int(value));
    };
    if (m_inputs.canEditStructure)
        add(root ? QStringLiteral("Nova mapa") : QStringLiteral("Nova podmapa"), ProjectTreeGlyphs::newFolder, create,
            QStringLiteral("folder-create-"));
    if (!root && m_inputs.canEditStructure)
        add(QStringLiteral("Preimenuj mapo"), ProjectTreeGlyphs::rename, rename, QStringLiteral("folder-rename-"));
    // Exporting changes nothing in the structure, so it is offered without edit permission.
    add(QStringLiteral("Izvozi meritve te mape"), ProjectTreeGlyphs::share, exportMeasurements,
        QStringLiteral("folder-export-"));
    if (!root && m_inputs.canEditStructure)
        add(QStringLiteral("Izbriši mapo"), ProjectTreeGlyphs::deleteFolder, remove, QStringLiteral("folder-delete-"));
    // The folder is copied into the handler, since the structure that holds it may be gone by the
    // time an entry is chosen.
    connect(menu, &QMenu::triggered, this, [this, folder, root](QAction *action) {
        switch (Action(action->data().toInt())) {
        case create:
            if (m_inputs.canEditStructure)
                Q_EMIT createFolder(root ? std::nullopt : std::optional<QString>(folder.id));
            break;
        case rename:
            if (m_inputs.canEditStructure)
                Q_EMIT renameFolder(folder);
            break;
        case exportMeasurements:
            Q_EMIT exportFolder(folder);
            break;
        case remove:
            if (m_inputs.canEditStructure)
                Q_EMIT deleteFolder(folder);
            break;
        }
    });
    menu->popup(position);
}

void ZorvelProjectTree::startCaptureDrag(ProjectTreeCaptureTile *tile, const ViewerCapture &capture)
{
    // Copied before anything is emitted: the listeners and the event loop that runs during the
    // drag may replace the package that the reference points into.
    const ViewerCapture dragged = capture;
    QPointer<ZorvelProjectTree> self(this);
    QPointer<ProjectTreeCaptureTile> guard(tile);
    setCaptureHover(nullptr, std::nullopt);
    Q_EMIT captureDragStarted(dragged);
    // A listener of the signal may have destroyed the tree.
    if (!self)
        return;

    // What follows the pointer: a lifted raised surface with a drag handle and the caption.
    ViewerOvrikSurface feedback(
        ViewerOvrikSurfaceLook { .radius = 12, .elevation = ViewerOvrikElevation::raised, .lifted = true });
    feedback.setPadding(QMargins(12, 9, 12, 9));
    auto *content = new QWidget;
    auto *layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *handle = new QLabel;
    handle->setPixmap(glyphIcon(ProjectTreeGlyphs::dragHandle).pixmap(QSize(18, 18)));
    layout->addWidget(handle);
    auto *caption = new QLabel;
    // Photo names are shown literally, even when they contain something that looks like markup.
    caption->setTextFormat(Qt::PlainText);
    caption->setText(
        caption->fontMetrics().elidedText(dragged.capture.displayPhotoName(), Qt::ElideRight, 250 - 24 - 26));
    layout->addWidget(caption);
    feedback.setChild(content);
    feedback.adjustSize();
    feedback.setMaximumWidth(250);

    // The drag object takes ownership of the mime data.
    auto *mime = new QMimeData;
    mime->setData(captureMimeType, dragged.capture.id.toUtf8());
    auto *drag = new QDrag(tile);
    drag->setMimeData(mime);
    // Rendered into a pixmap here, so the feedback widget itself is never shown and can stay on
    // the stack.
    drag->setPixmap(feedback.grab());
    drag->setHotSpot(QPoint(0, 0));
    tile->setDragging(true);
    // Blocks until the drop or cancellation while events continue to be handled, so the tile and
    // the tree are checked again afterwards.
    drag->exec(Qt::MoveAction);
    if (guard)
        guard->setDragging(false);
    if (self)
        Q_EMIT captureDragEnded();
}

bool ZorvelProjectTree::acceptsCaptureDrop(const QString &folderId, const QMimeData *mime) const
{
    if (!m_inputs.canEditStructure || !m_structure || !mime || !mime->hasFormat(captureMimeType))
        return false;
    const ViewerCapture *capture = m_structure->captureById(QString::fromUtf8(mime->data(captureMimeType)));
    // A drop on the folder the capture is already in is refused. A capture without a folder
    // differs from any folder id and is accepted.
    return capture && capture->capture.folderId != folderId;
}

bool ZorvelProjectTree::eventFilter(QObject *watched, QEvent *event)
{
    const QVariant folderProperty = watched->property(folderIdProperty);
    // Widgets without the folder mark, and events that arrive before a structure is set, take the
    // normal path.
    if (!folderProperty.isValid() || !m_structure)
        return QWidget::eventFilter(watched, event);
    const QString folderId = folderProperty.toString();
    switch (event->type()) {
    case QEvent::ContextMenu: {
        const ZorvelFolder *folder = m_structure->folderById(folderId);
        if (!folder)
            break;
        const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        showFolderContextMenu(*folder, menuEvent->globalPos());
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Enter events derive from move events, so one cast serves both.
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!acceptsCaptureDrop(folderId, drag->mimeData())) {
            drag->ignore();
            // Returning true after ignoring keeps the watched widget from handling the event and
            // accepting it after all.
            return true;
        }
        drag->acceptProposedAction();
        // Move events arrive continuously; state is reapplied only when the target changes.
        if (m_dragTargetFolderId != folderId) {
            m_dragTargetFolderId = folderId;
            applyState();
        }
        return true;
    }
    case QEvent::DragLeave:
        // If another folder has already become the target, a late leave event from this one must
        // not clear it.
        if (m_dragTargetFolderId == folderId) {
            m_dragTargetFolderId.reset();
            applyState();
        }
        return true;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        // The highlight is cleared before the payload is checked, so a refused drop leaves none
        // behind.
        m_dragTargetFolderId.reset();
        applyState();
        // Checked again at the drop, as permission or structure may have changed since the last
        // move event.
        const ViewerCapture *capture = acceptsCaptureDrop(folderId, drop->mimeData())
            ? m_structure->captureById(QString::fromUtf8(drop->mimeData()->data(captureMimeType)))
            : nullptr;
        if (!capture) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The signal's listeners may replace the structure that owns the capture, so they are
        // given a copy.
        const ViewerCapture moved = *capture;
        Q_EMIT moveCapture(moved, folderId);
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
