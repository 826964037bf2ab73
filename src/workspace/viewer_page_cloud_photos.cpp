// Photos and floor plans added to the open cloud project: a photo filed into a space, a photo linked
// from a point of the shown floor plan, an existing photo linked by a drag from the tree, and a floor
// plan imported from a picture, a PDF page or a drawing. Each publishes a new revision and brings it
// into the tab through the library refresh. Also the drops, tree inputs and canvas widgets that
// start them.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_photo_package_service.h"
#include "contract/file_system_exception.h"
#include "contract/viewer_count_texts.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/export/viewer_export_service.h"
#include "src/floor_plan/floor_plan_import_service.h"
#include "src/package/owned_temporary_folder.h"
#include "src/package/run_on_worker.h"
#include "src/project_tree/project_tree_internal.h"
#include "src/structure/viewer_uuid.h"
#include "src/structure_dialogs/floor_plan_level_dialog.h"
#include "src/structure_dialogs/floor_plan_names.h"
#include "src/structure_dialogs/pdf_page_dialog.h"
#include "src/structure_dialogs/space_chooser_dialog.h"
#include "src/workspace/viewer_page_cloud_checks.h"
#include "src/workspace/viewer_page_layout.h"
#include "theme/motion_policy.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QBoxLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QPainter>
#include <QVariantAnimation>
#include <QMimeData>
#include <QPointer>
#include <qcorosignal.h>

namespace {

// Shown when a chosen or dropped path does not pass isImagePath, before the file is opened.
const QString kPhotoTypesText = QStringLiteral("Spusti fotografijo JPG, PNG ali WebP.");
const QString kAddFailedPrefix = QStringLiteral("Fotografije ni bilo mogoče dodati: ");
// The suffixes are joined straight onto the failure's own message, so each starts with a space.
// The prefixes come before that message and end with one.
const QString kAddConflictSuffix = QStringLiteral(" Osveži projekt in poskusi znova.");
const QString kLinkedFailedPrefix = QStringLiteral("Povezane fotografije ni bilo mogoče dodati: ");
const QString kLinkedConflictSuffix = QStringLiteral(" Osveži projekt in ponovno spusti fotografijo.");
const QString kAnchorFailedPrefix = QStringLiteral("Fotografije ni bilo mogoče zasidrati: ");
const QString kImportFailedPrefix = QStringLiteral("Tlorisa ni bilo mogoče uvoziti: ");
const QString kImportConflictSuffix = QStringLiteral(" Osveži projekt in ponovno uvozi tloris.");
const QString kFloorPlanFolderPrefix = QStringLiteral("zorvel-viewer-floor-plan-");
// The largest photo the package builder takes; a longer file is not read, the builder refuses it.
constexpr qint64 kMaxPhotoBytes = qint64(200) * 1024 * 1024;

// What an import tells once it is published.
QString importedFloorPlanStatus(const PreparedFloorPlan &prepared)
{
    // The note goes in with no separator of its own, so it has to bring its leading punctuation.
    // With an empty note the text reads "Tloris je uvožen. Odpiram novo Cloud revizijo…".
    return QStringLiteral("Tloris je uvožen") + floorPlanImportNote(prepared)
        + QStringLiteral(". Odpiram novo Cloud revizijo…");
}

// An exception_ptr does not show its type, so the failure is thrown again and caught by type. The
// caller must pass a failure that is set; rethrowing a null pointer is undefined.
bool isFloorPlanFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FloorPlanImportException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The upright pixel size of a photo file, read and decoded on the calling (worker) thread. A file
// longer than the builder takes is not decoded: a 1 × 1 size lets the builder refuse its length.
QSize photoFileSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Fotografije ni mogoče prebrati."), path);
    // The limit itself still passes: a file of exactly 209715200 bytes is decoded, one byte more
    // gives the 1 × 1 size.
    if (file.size() > kMaxPhotoBytes)
        return QSize(1, 1);
    const QByteArray bytes = file.readAll();
    return ZorvelViewerExportService().sourceImageDimensions(bytes);
}

// At most one byte more than the import takes, so that a longer file is refused without being read whole.
QByteArray floorPlanFileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Datoteke tlorisa ni mogoče prebrati."), path);
    // A file of exactly maxFileBytes comes back whole. A longer one comes back as maxFileBytes + 1
    // bytes, which is enough for the import to see that it is too long.
    return file.read(FloorPlanImportService::maxFileBytes + 1);
}

// Blocks on the disk, so the import calls it from a worker. Any failure leaves as an exception,
// which the awaiting import catches.
void writeFloorPlanPng(const QString &path, const QByteArray &png)
{
    QFile file(path);
    // The three steps run in this order and stop at the first that fails. The flush is part of the
    // check because QFile buffers writes: a full disk may show up only when the buffer is written
    // out.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(png) != png.size() || !file.flush())
        throw FileSystemException(QStringLiteral("Tlorisa ni mogoče zapisati."), path);
}

// The artifact is taken by value, so the coroutine's own frame holds it until dispose() has ended.
// That lets a caller start the release without awaiting it, as the import does for a revision that
// arrives after a stop. Null is accepted and does nothing.
QCoro::Task<> releaseRevision(std::shared_ptr<const ViewerCloudRevisionArtifact> artifact)
{
    if (artifact) {
        auto releasing = artifact->dispose();
        co_await releasing;
    }
}

// Takes over the folder, which stays alive in the coroutine's frame until release() has ended. A
// folder already moved elsewhere arrives as null and is skipped, so the import can call this at
// its end whichever way it went.
QCoro::Task<> releaseFolder(std::unique_ptr<OwnedTemporaryFolder> folder)
{
    if (folder) {
        auto releasing = folder->release();
        co_await releasing;
    }
}

// The 3-px primary border over the photo stack while a photo from the tree hovers; it fades in and
// out over 150 ms (at once under reduced motion).
class FloorPlanDropBorder : public QWidget
{
public:
    explicit FloorPlanDropBorder(QWidget *parent) : QWidget(parent)
    {
        // The border lies over the photo stack, so mouse events have to pass through it to the
        // canvas below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_strength = value.toReal();
            update();
        });
        // A fade that runs to its end hides the widget only after fading out. Stopping the
        // animation by hand does not emit finished, so a fade cut short by a new hover does not
        // hide the border.
        QObject::connect(&m_fade, &QVariantAnimation::finished, this, [this] {
            if (!m_hovering)
                hide();
        });
        hide();
    }

    void setHovering(bool hovering)
    {
        // Drag moves report the same state again and again. Without this return each of them would
        // restart the fade, and the border would not reach full strength while the pointer moves.
        if (hovering == m_hovering)
            return;
        m_hovering = hovering;
        m_fade.stop();
        const int milliseconds = MotionPolicy::animationMilliseconds(std::chrono::milliseconds(150));
        if (hovering) {
            // Shown before the fade starts, since a hidden widget would not paint its first steps,
            // and raised above the siblings added or raised since.
            show();
            raise();
        }
        // Without an animation there is no finished signal to hide the border, so the end state is
        // set here in full.
        if (milliseconds == 0) {
            m_strength = hovering ? 1.0 : 0.0;
            setVisible(hovering);
            update();
            return;
        }
        // The fade starts from the strength on screen, not from 0 or 1. A photo that leaves when
        // the border is at 0.4 fades from 0.4 to 0, with no jump.
        m_fade.setStartValue(m_strength);
        m_fade.setEndValue(hovering ? 1.0 : 0.0);
        m_fade.setDuration(milliseconds);
        m_fade.start();
    }

    // Gone at once, as when the shown capture is no floor plan any more.
    void clear()
    {
        // The fade is stopped first, so that no later step can bring the strength back. m_hovering
        // is reset too; otherwise the next setHovering(true) would count as a repeat and show
        // nothing.
        m_fade.stop();
        m_hovering = false;
        m_strength = 0.0;
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor colour = viewerOvrikTheme().colorScheme.primary;
        // The strength scales the theme colour's own alpha, so a colour that is already
        // translucent stays so at full strength.
        colour.setAlphaF(colour.alphaF() * m_strength);
        QPainter painter(this);
        QPen pen(colour, 3);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // A 3-px pen is centred on its line, so the rectangle is moved in by half of that. In a
        // widget 200 px wide the left and right lines lie at 1.5 and 198.5, and the strokes cover
        // 0 to 3 and 197 to 200 without being clipped.
        painter.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }

private:
    QVariantAnimation m_fade;
    qreal m_strength = 0.0;
    bool m_hovering = false;
};

// Watches the canvas stack for photos dragged from the project tree.
class CapturePhotoDropFilter : public QObject
{
public:
    using Accepts = std::function<bool(const QString &captureId)>;
    using Hover = std::function<void(bool)>;
    using Dropped = std::function<void(const QString &captureId, QPointF globalPosition)>;

    // The filter knows nothing of the page: whether a capture is taken, how a hover looks and what
    // a drop does all come in as callbacks. They are called from inside event handling, so what
    // they capture has to outlive the filter. The parent owns it.
    CapturePhotoDropFilter(Accepts accepts, Hover hover, Dropped dropped, QObject *parent)
        : QObject(parent)
        , m_accepts(std::move(accepts))
        , m_hover(std::move(hover))
        , m_dropped(std::move(dropped))
    {
    }

protected:
    // Returning true keeps the event from the watched widget. Whether the drag is taken is told
    // apart from that, through accept or ignore on the event itself.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases. The move
            // is judged afresh each time, because the shown capture may change while the drag goes
            // on.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            const std::optional<QString> id = captureIdOf(drag->mimeData());
            if (!id || !m_accepts(*id)) {
                // Left to the window, which takes dropped files.
                drag->ignore();
                m_hover(false);
                return true;
            }
            drag->acceptProposedAction();
            m_hover(true);
            return true;
        }
        case QEvent::DragLeave:
            m_hover(false);
            return false;
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            // A drop comes in place of a leave event, so the border has to be faded here, whether
            // or not the photo is then taken.
            m_hover(false);
            const std::optional<QString> id = captureIdOf(drop->mimeData());
            auto *widget = qobject_cast<QWidget *>(watched);
            // Asked again rather than trusting the last move: the page may have changed between
            // the two.
            if (!id || !widget || !m_accepts(*id)) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // The event's position counts from the watched widget's corner, while the canvas
            // converts from global coordinates, so it is mapped before it is handed on.
            m_dropped(*id, widget->mapToGlobal(drop->position()));
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    static std::optional<QString> captureIdOf(const QMimeData *mime)
    {
        // No value means that the drag does not come from the project tree, for example files from
        // the desktop. The data is the capture's id as UTF-8 text.
        if (!mime || !mime->hasFormat(project_tree_internal::captureMimeType))
            return std::nullopt;
        return QString::fromUtf8(mime->data(project_tree_internal::captureMimeType));
    }

    Accepts m_accepts;
    Hover m_hover;
    Dropped m_dropped;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The file chooser

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseCloudPhotoFile(CloudPhotoFileRequest request)
{
    // A chooser set on the page takes the place of the dialog and receives the same request, so
    // the callers need not know which of the two answered. No value means that nothing was chosen.
    if (m_cloudPhotos.fileChooser) {
        auto choosing = m_cloudPhotos.fileChooser(request);
        std::optional<QString> chosen = co_await choosing;
        co_return chosen;
    }
    // Turns bare extensions into a name filter: "jpg" and "png" under the label "Fotografije"
    // become "Fotografije (*.jpg *.png)".
    QStringList patterns;
    for (const QString &extension : std::as_const(request.extensions))
        patterns.append(QStringLiteral("*.") + extension);
    auto choosing = askFileDialog(request.objectName, [request, patterns](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setLabelText(QFileDialog::Accept, request.acceptLabel);
        dialog.setNameFilter(request.filterLabel + QStringLiteral(" (") + patterns.join(u' ') + u')');
    });
    co_return co_await choosing;
}

// Shows the text as an error. The flag also makes noteCloudLinkLost leave the line alone, so a
// lost link does not cover the reason for the refusal.
void ZorvelViewerPageState::refuseCloudPhotoAction(const QString &text)
{
    status(text);
    m_tab.statusIsError = true;
    rebuild();
}

// Must run on a mounted page, after the busy scope has ended: the conflict branch starts a
// refresh, which takes a new revision only while the page is not busy.
void ZorvelViewerPageState::reportCloudPhotoFailure(
    std::exception_ptr failure, const QString &conflictSuffix, const QString &failedPrefix)
{
    // A conflict means that the cloud's head has moved on, so its text ends in advice to refresh
    // and the project list is fetched at once. Other failures get the action's prefix, as in
    // "Tlorisa ni bilo mogoče uvoziti: " followed by the message.
    if (isHeadConflict(failure)) {
        refuseCloudPhotoAction(viewerErrorMessage(failure) + conflictSuffix);
        refreshCloudProjects(true);
    } else {
        refuseCloudPhotoAction(failedPrefix + viewerErrorMessage(failure));
    }
}

// Returns a copy of the first capture with this id, so the result outlives a change of the tab's
// package. Without an open package, or without a match, there is no value.
std::optional<ViewerCapture> ZorvelViewerPageState::openPackageCapture(const QString &captureId) const
{
    if (m_tab.package)
        for (const ViewerCapture &capture : m_tab.package->captures)
            if (capture.capture.id == captureId)
                return capture;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Adding a photo to a space

QCoro::Task<> ZorvelViewerPageState::addPhotoToCloudProject(
    std::optional<QString> photoPath, std::optional<QString> targetSpaceId)
{
    // Missing edit access and a busy page end the call before this method writes any status. The
    // checks after it each set their own text, and the first one that fails decides which is
    // shown.
    if (!requireEditAccess() || busy())
        co_return;
    // These are taken once, before the first wait. The dialogs below let other work run, so later
    // steps use these copies and compare the page against them instead of reading the page again.
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const std::optional<ViewerCloudAccount> account = m_account.account;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    if (!package || !projectId) {
        refuseCloudPhotoAction(QStringLiteral("Fotografijo lahko dodaš samo v projekt, odprt iz Zorvel Cloud."));
        co_return;
    }
    if (!account || m_tab.cloudOwnerId != account->id) {
        refuseCloudPhotoAction(QStringLiteral("Za dodajanje fotografije se prijavi v račun, ki je lastnik projekta."));
        co_return;
    }
    if (!service || !service->isCloudService()) {
        refuseCloudPhotoAction(QStringLiteral("Cloud dodajanje fotografij v tej namestitvi ni na voljo."));
        co_return;
    }
    // The revision must build on the cloud's newest one, so the open package has to match the head
    // in the current record. The same record later goes to publishPackage.
    const std::optional<ViewerCloudProject> record = currentCloudProject(*projectId);
    if (!record || !hasCurrentCloudHead(*package, *record)) {
        refuseCloudPhotoAction(QStringLiteral("Pred dodajanjem fotografije odpri najnovejšo Cloud revizijo."));
        co_return;
    }
    // The revision is built from the stored package: unsaved sketch edits would be published with it
    // while their editors stayed dirty.
    if (hasDirtyEdits()) {
        refuseCloudPhotoAction(
            QStringLiteral("Pred dodajanjem fotografije najprej objavi ali zavrzi neshranjene spremembe."));
        co_return;
    }
    if (package->spaces.isEmpty()) {
        refuseCloudPhotoAction(QStringLiteral("Projekt nima prostora, kamor bi lahko dodal fotografijo."));
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    // To be asked after each wait. self comes first because the other terms read members of a page
    // that may be gone. The package is compared by pointer, so any newly loaded package ends the
    // action, even one of the same project.
    const auto stillHere = [&] {
        return self && isMounted() && m_tab.package == package && m_account.account
            && m_account.account->id == account->id;
    };
    QString path;
    // A dropped photo brings its path and skips the chooser. Both ways meet at the check of the
    // file type below, since a dialog's filter does not guarantee the type.
    if (photoPath) {
        path = *photoPath;
    } else {
        auto choosing = chooseCloudPhotoFile({ QStringLiteral("viewer-add-photo-file-dialog"),
            QStringLiteral("Fotografije"), { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                                QStringLiteral("webp") },
            QStringLiteral("Izberi fotografijo") });
        const std::optional<QString> chosen = co_await choosing;
        // A closed dialog, or a page that moved on meanwhile, ends the action without a message.
        if (!chosen || !stillHere())
            co_return;
        path = *chosen;
    }
    if (!isImagePath(path)) {
        refuseCloudPhotoAction(kPhotoTypesText);
        co_return;
    }

    // The space of the shown capture goes to the space question next to the requested one. It is
    // read after the file dialog, so it reflects what is shown now.
    const std::optional<QString> shownSpaceId = m_tab.capture ? m_tab.capture->capture.spaceId : std::nullopt;
    auto choosingSpace = choosePhotoSpace(m_page, *package, targetSpaceId, shownSpaceId);
    const PhotoSpaceDecision decision = co_await choosingSpace;
    // Only the page's life is checked at first, so that a refusal is still told. The full check
    // follows before the chosen space is used.
    if (!self || !isMounted())
        co_return;
    if (decision.refusal) {
        refuseCloudPhotoAction(*decision.refusal);
        co_return;
    }
    // The page was not busy at the start, but other work may have begun while the questions were
    // open. No second publish is started beside it.
    if (!decision.spaceId || !stillHere() || busy())
        co_return;
    // The pointer reaches into the package's own list and is valid while the package is held. The
    // space is then copied, so the steps that follow do not depend on it.
    const ZorvelSpace *found = nullptr;
    for (const ZorvelSpace &candidate : package->spaces)
        if (candidate.id == *decision.spaceId && !found)
            found = &candidate;
    if (!found)
        co_return;
    const ZorvelSpace space = *found;

    // The page becomes busy only once all questions are answered, so a dialog left open does not
    // block it. The scope moves into publishCloudPhoto, which ends it.
    BusyScope busyScope = beginPublishingBusy();
    status(QStringLiteral("Preverjam fotografijo in jo dodajam v prostor ") + space.name + QStringLiteral("…"));
    m_tab.statusIsError = false;
    rebuild();

    CloudPhotoRevision revision;
    revision.path = path;
    revision.folderId = space.folderId;
    revision.spaceId = space.id;
    revision.doneText = QStringLiteral("Fotografija je varno dodana. Odpiram novo Cloud revizijo…");
    revision.conflictSuffix = kAddConflictSuffix;
    revision.failedPrefix = kAddFailedPrefix;
    auto publishing = publishCloudPhoto(std::move(revision), displayPackage(package), *record, service, std::move(busyScope));
    co_await publishing;
}

// The shared last part of both ways to add a photo: measure, build, publish, refresh, then select
// the new capture. The arguments are taken by value because they must last through every wait. The
// parameter busy hides the method of that name, which is why the method is called as this->busy()
// below.
QCoro::Task<> ZorvelViewerPageState::publishCloudPhoto(CloudPhotoRevision revision,
    std::shared_ptr<const ViewerProjectPackage> display, ViewerCloudProject record,
    std::shared_ptr<ViewerCloudGateway> service, BusyScope busy)
{
    QPointer<ZorvelViewerPageState> self(this);
    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::exception_ptr failure;
    try {
        const QString path = revision.path;
        // Reading and decoding a large photo would freeze the window, so it runs on a worker. The
        // closure gets its own copy of the path and touches nothing of the page.
        auto measuring = runOnWorker([path] { return photoFileSize(path); });
        const QSize size = co_await measuring;
        const ViewerCloudPhotoPackageService builder;
        auto building = builder.create(
            display, revision.folderId, revision.spaceId, path, size.width(), size.height(), revision.options);
        artifact = co_await building;
        auto publishing = service->publishPackage(
            artifact->byteLength, artifact->file, record, artifact->projectUpdatedAt, artifact->sha256);
        co_await publishing;
        // Once published, the revision stands even if the page has closed. Then just the display
        // steps are left out, and the artifact is still released below.
        if (self && isMounted()) {
            // The head refresh takes the new revision only while the page is not busy.
            busy.end();
            status(revision.doneText);
            m_tab.statusIsError = false;
            rebuild();
            auto refreshing = refreshCloudProjects();
            co_await refreshing;
            // The refresh may have ended without bringing the new revision in, and other work may
            // have started meanwhile. The photo is selected only if the package now open really
            // has it.
            if (self && isMounted() && m_tab.package && !this->busy()) {
                const std::optional<ViewerCapture> added = openPackageCapture(artifact->id);
                if (added) {
                    // The plan goes onto the back stack before the selection changes, so that the
                    // way back from the new photo leads to the plan it was linked from.
                    if (revision.backToPlanId)
                        m_view.floorPlanBackStack.append(*revision.backToPlanId);
                    auto selecting = selectCapture(*added);
                    co_await selecting;
                }
            }
        }
    } catch (...) {
        // C++ allows no co_await inside a catch block. The failure is kept, and the release and
        // the report follow outside it.
        failure = std::current_exception();
    }

    // Released only here because artifact->file is needed until the publish ends and artifact->id
    // until the photo is selected. This runs after success and failure alike, also when the page
    // is gone.
    auto releasing = releaseRevision(std::move(artifact));
    co_await releasing;
    // After a failure the scope is still open at this point. It has to end before the report,
    // whose refresh needs a page that is not busy.
    busy.end();
    if (!self || !isMounted())
        co_return;
    if (failure) {
        reportCloudPhotoFailure(failure, revision.conflictSuffix, revision.failedPrefix);
        co_return;
    }
    rebuild();
}

// ---------------------------------------------------------------------------------------------
// A new photo linked from the shown floor plan

QCoro::Task<> ZorvelViewerPageState::addLinkedPhotoToFloorPlan(QString photoPath, NormalizedPoint point)
{
    if (!requireEditAccess())
        co_return;
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    if (busy() || !package || !m_tab.capture)
        co_return;
    const ViewerCapture floorPlan = effectiveCapture(*m_tab.capture);
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!canMutateCloudProject() || !record || !service || !service->isCloudService()) {
        refuseCloudPhotoAction(QStringLiteral("Povezovanje je na voljo v najnovejši Cloud reviziji projekta lastnika."));
        co_return;
    }
    // An edit gesture still under way is finished first, so that its result counts in the check
    // for unsaved edits right below.
    finishEditGestures();
    const bool dirty = hasDirtyEdits();
    // Either reason is enough to refuse. When both hold, the unsaved edits are named.
    if (!hasCurrentCloudHead(*package, *record) || dirty) {
        refuseCloudPhotoAction(dirty ? QStringLiteral("Pred povezovanjem najprej objavi ali zavrzi neshranjene spremembe.")
                                     : QStringLiteral("Pred povezovanjem odpri najnovejšo Cloud revizijo."));
        co_return;
    }
    const ZorvelCapture &plan = floorPlan.capture;
    // The level, folder and space are all required because the new photo inherits them: the folder
    // and space are dereferenced below without another check.
    if (plan.kind != ZorvelCaptureKind::floorPlan || !plan.floorLevelId || !plan.folderId || !plan.spaceId) {
        refuseCloudPhotoAction(QStringLiteral("Izbrani zajem ni veljaven tloris z dodeljeno etažo."));
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    BusyScope busyScope = beginPublishingBusy();
    status(QStringLiteral("Dodajam fotografijo in povezavo na izbrano točko tlorisa…"));
    m_tab.statusIsError = false;
    rebuild();

    // No question is asked here, since the plan itself says where the photo belongs. The link's
    // source and position travel in the options, so photo and link are published in one revision
    // and neither can appear without the other.
    CloudPhotoRevision revision;
    revision.path = photoPath;
    revision.folderId = *plan.folderId;
    revision.spaceId = *plan.spaceId;
    revision.options.floorLevelId = plan.floorLevelId;
    revision.options.photoName = floorPlanDetailPhotoName(plan);
    revision.options.linkedFromCaptureId = plan.id;
    revision.options.linkPosition = point;
    revision.doneText = QStringLiteral("Povezana fotografija je dodana. Odpiram novo revizijo…");
    revision.conflictSuffix = kLinkedConflictSuffix;
    revision.failedPrefix = kLinkedFailedPrefix;
    // Makes publishCloudPhoto put the plan on the back stack once the photo opens.
    revision.backToPlanId = plan.id;
    auto publishing = publishCloudPhoto(std::move(revision), displayPackage(package), *record, service, std::move(busyScope));
    co_await publishing;
}

// ---------------------------------------------------------------------------------------------
// An existing photo linked from the shown floor plan

QCoro::Task<> ZorvelViewerPageState::linkExistingCaptureToFloorPlan(NormalizedPoint point, ViewerCapture capture)
{
    if (busy() || !m_tab.capture || !m_tab.package)
        co_return;
    // A copy, taken before the checks and the waits, so the link keeps pointing at the plan that
    // was shown when the photo was dropped.
    const ViewerCapture floorPlan = effectiveCapture(*m_tab.capture);
    if (!canStartStructureEdit(QStringLiteral("Sidranje fotografij")))
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    std::exception_ptr failure;
    try {
        // The clock closure holds the environment itself rather than the page, so it does not
        // depend on the page's life.
        const std::shared_ptr<ViewerPageEnvironment> environment = m_environment;
        const ViewerProjectStructureEditor editor(
            &viewerUuidV4, [environment] { return Timestamp::fromDateTime(environment->now()); });
        // The draft is built from the display package, and the photo goes in by its id alone. No
        // file is read or copied here, unlike when a new photo is added.
        ViewerProjectStructureDraft draft = editor.linkCaptureToFloorPlan(
            floorPlan.capture.id, *displayPackage(m_tab.package), point, capture.capture.id);
        auto publishing = publishStructureDraft(std::move(draft),
            QStringLiteral("Sidram fotografijo na tloris in preverjam revizijo…"),
            QStringLiteral("Fotografija je zasidrana na tloris in sinhronizirana."));
        co_await publishing;
    } catch (...) {
        // Catches what the building of the draft throws as well as what the publish throws. Both
        // are shown under the same prefix, if the page is still there.
        failure = std::current_exception();
    }
    if (failure && self && isMounted())
        refuseCloudPhotoAction(kAnchorFailedPrefix + viewerErrorMessage(failure));
}

// ---------------------------------------------------------------------------------------------
// Floor-plan import

QCoro::Task<> ZorvelViewerPageState::importFloorPlanToCloudProject()
{
    if (!requireEditAccess())
        co_return;
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    if (busy() || !package)
        co_return;
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const std::optional<ViewerCloudAccount> account = m_account.account;
    if (!canMutateCloudProject() || !record || !service || !service->isCloudService() || !account) {
        refuseCloudPhotoAction(QStringLiteral("Tloris lahko uvozi lastnik projekta, odprtega iz Zorvel Cloud."));
        co_return;
    }
    // As with a linked photo, open gestures are finished before the check, so that unsaved work
    // cannot slip past it.
    finishEditGestures();
    const bool dirty = hasDirtyEdits();
    if (!hasCurrentCloudHead(*package, *record) || dirty) {
        refuseCloudPhotoAction(dirty ? QStringLiteral("Pred uvozom tlorisa najprej objavi ali zavrzi neshranjene spremembe.")
                                     : QStringLiteral("Pred uvozom tlorisa odpri najnovejšo Cloud revizijo."));
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    // The import's own token: the status line's stop cancels it, and so does the page's closing.
    const CancellationToken stop = m_life.longWork.child();
    // Unlike the check in addPhotoToCloudProject, this one includes busy(). It is asked only
    // between the questions, before the import makes the page busy itself.
    const auto stillHere = [&] {
        return self && isMounted() && m_tab.package == package && m_account.account
            && m_account.account->id == account->id && !busy();
    };
    auto choosing = chooseCloudPhotoFile({ QStringLiteral("viewer-floor-plan-file-dialog"), QStringLiteral("Tlorisi"),
        { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
            QStringLiteral("pdf"), QStringLiteral("dxf"), QStringLiteral("dwg") },
        QStringLiteral("Uvozi tloris") });
    const std::optional<QString> path = co_await choosing;
    if (!path || !stillHere())
        co_return;

    const std::shared_ptr<ViewerPageEnvironment> environment = m_environment;
    auto choosingLevel = chooseFloorLevelForImport(
        m_page, package->project, [environment] { return Timestamp::fromDateTime(environment->now()); });
    const FloorPlanLevelAnswer levelAnswer = co_await choosingLevel;
    // The level question has three outcomes: a refusal with its text, a choice, or neither when it
    // was closed. The refusal is told first, even if the package has changed meanwhile.
    if (!self || !isMounted())
        co_return;
    if (levelAnswer.refusal) {
        refuseCloudPhotoAction(*levelAnswer.refusal);
        co_return;
    }
    if (!levelAnswer.choice || !stillHere())
        co_return;
    // Holds a project along with the level. Both go to the builder further down, so a level has to
    // be used with the project it came with.
    const FloorPlanLevelChoice levelChoice = *levelAnswer.choice;

    QList<SpaceChooserOption> spaceOptions = spaceChooserOptions(*package);
    auto choosingSpace = chooseFloorPlanSpace(m_page, std::move(spaceOptions));
    const std::optional<QString> spaceId = co_await choosingSpace;
    if (!spaceId || !stillHere())
        co_return;
    const ZorvelSpace *found = nullptr;
    for (const ZorvelSpace &candidate : package->spaces)
        if (candidate.id == *spaceId && !found)
            found = &candidate;
    if (!found)
        co_return;
    const ZorvelSpace space = *found;

    BusyScope busyScope = beginPublishingBusy();
    // The mark stands for this one progress text. An import that ends without a word hands it to
    // endStatus at the end to take the text away.
    const StatusMark preparing = progressStatus(QStringLiteral("Pripravljam in preverjam tloris…"));
    offerStop(stop);
    rebuild();

    // The file's own name: the path's folders never reach the revision.
    const QString fileName = QFileInfo(*path).fileName();
    const std::shared_ptr<const ViewerProjectPackage> display = displayPackage(package);
    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::unique_ptr<OwnedTemporaryFolder> folder;
    std::exception_ptr failure;
    // Set when the page question is answered with no or the page has closed. A press on the stop
    // arrives as an exception instead; both end in the same quiet branch.
    bool cancelled = false;
    try {
        const QString source = *path;
        // Every step until the publish is stopped at once by "Ustavi": a step that runs on a worker
        // is no longer awaited once stopped, and whatever it brings afterwards is dropped.
        auto reading = runOnWorker([source] {
            floorPlanImportReached(FloorPlanImportStep::reading);
            return floorPlanFileBytes(source);
        });
        auto readingUnlessStopped = awaitUnlessStopped(std::move(reading), stop);
        const QByteArray bytes = co_await readingUnlessStopped;
        // Asked after each step as well, since a stop can come just as the result arrives. Without
        // it the next step would begin after the user had stopped.
        stop.throwIfCancelled();
        const FloorPlanImportService importer;
        // The page is asked before any is rendered: a page too heavy to render leaves the others
        // within reach. A PDF of one page comes rendered with its count.
        auto counting = importer.pages(bytes, fileName, stop);
        FloorPlanPages pages = co_await counting;
        stop.throwIfCancelled();
        // A picture, a drawing or a PDF of one page needs no question and goes on with page 1.
        std::optional<int> page = 1;
        if (self && isMounted() && pages.count() > 1) {
            // The dialog has its own way to say no, so the status line's stop is withdrawn while
            // it is open and offered again afterwards.
            offerStop(std::nullopt);
            auto askingPage = PdfPageDialog::ask(m_page, 1, pages.count());
            page = co_await askingPage;
            if (self && isMounted())
                offerStop(stop);
        }
        // self is tested before isMounted(), which needs a living page. With cancelled set the
        // rest of the block is skipped and the cleanup below still runs.
        cancelled = !page || !self || !isMounted();
        PreparedFloorPlan prepared;
        // A PDF of one page was already rendered while it was counted. That result is taken over
        // instead of rendering the page a second time.
        if (!cancelled && pages.onlyPdfPage) {
            prepared = std::move(*pages.onlyPdfPage);
        } else if (!cancelled) {
            auto preparing = importer.prepare(bytes, fileName, *page, stop);
            prepared = co_await preparing;
        }
        if (!cancelled) {
            stop.throwIfCancelled();
            // Awaited in full, not through awaitUnlessStopped: a folder created while a stop comes
            // in still reaches this variable and is released at the end.
            auto creatingFolder = runOnWorker([] { return OwnedTemporaryFolder::create(kFloorPlanFolderPrefix); });
            folder = co_await creatingFolder;
            stop.throwIfCancelled();
            // The path has to be read before the folder is moved into the writer below, which
            // leaves this variable null.
            const QString pngPath = folder->directory() + QStringLiteral("/floor-plan.png");
            const QByteArray png = prepared.pngBytes;
            // The writer holds the folder while it writes: a write stopped midway deletes it once
            // it has ended, never under it.
            auto writing = runOnWorker([pngPath, png, written = std::move(folder)]() mutable {
                floorPlanImportReached(FloorPlanImportStep::writing);
                writeFloorPlanPng(pngPath, png);
                // A captured variable is not moved by a plain return, and a unique_ptr cannot be
                // copied. Hence the explicit move, and the mutable on the lambda that allows it.
                return std::move(written);
            });
            // If the stop comes first, the folder arrives late in this callback, which starts its
            // release and does not wait for it. Otherwise the folder comes back into the variable
            // it was moved from.
            auto writingUnlessStopped = awaitUnlessStopped<std::unique_ptr<OwnedTemporaryFolder>>(
                std::move(writing), stop, [](std::unique_ptr<OwnedTemporaryFolder> late) { releaseFolder(std::move(late)); });
            folder = co_await writingUnlessStopped;
            stop.throwIfCancelled();

            ViewerCloudPhotoPackageOptions options;
            // The kind makes the new capture a floor plan, and the level and the project both come
            // from the answer to the level question. The name is derived from the file's own name.
            options.floorLevelId = levelChoice.level.id;
            options.kind = ZorvelCaptureKind::floorPlan;
            options.projectOverride = levelChoice.project;
            options.photoName = floorPlanName(fileName);
            options.originalFileName = fileName;
            const ViewerCloudPhotoPackageService builder;
            floorPlanImportReached(FloorPlanImportStep::building);
            auto building
                = builder.create(display, space.folderId, space.id, pngPath, prepared.width, prepared.height, options);
            // A revision built after the stop is released as it arrives.
            auto buildingUnlessStopped = awaitUnlessStopped<std::shared_ptr<const ViewerCloudRevisionArtifact>>(
                std::move(building), stop, [](std::shared_ptr<const ViewerCloudRevisionArtifact> late) {
                    releaseRevision(std::move(late));
                });
            artifact = co_await buildingUnlessStopped;
            // What follows publishes: it is not stopped halfway, and a stop until now publishes nothing.
            if (self && isMounted())
                offerStop(std::nullopt);
            stop.throwIfCancelled();
            // The revision holds its own copy of the plan.
            auto deletingPng = releaseFolder(std::move(folder));
            // The folder goes before the publish begins. The variable is null from here on, so the
            // release at the end has nothing left to do.
            co_await deletingPng;
            floorPlanImportReached(FloorPlanImportStep::publishing);
            auto publishing = service->publishPackage(
                artifact->byteLength, artifact->file, *record, artifact->projectUpdatedAt, artifact->sha256);
            co_await publishing;
            if (self && isMounted()) {
                // Ended before the refresh for the same reason as in publishCloudPhoto: a busy
                // page does not take the new revision.
                busyScope.end();
                status(importedFloorPlanStatus(prepared));
                m_tab.statusIsError = false;
                rebuild();
                auto refreshing = refreshCloudProjects();
                co_await refreshing;
                if (self && isMounted() && m_tab.package && !busy()) {
                    const std::optional<ViewerCapture> added = openPackageCapture(artifact->id);
                    if (added) {
                        // An imported plan is not reached from another plan, so the way back
                        // starts empty, whereas a linked photo appends its plan.
                        m_view.floorPlanBackStack.clear();
                        auto selecting = selectCapture(*added);
                        co_await selecting;
                    }
                }
                // What was left out, or why the plan is small, stays in view once the plan is shown.
                if (self && isMounted() && !floorPlanImportNote(prepared).isEmpty()) {
                    // Written a second time because the refresh and the selection may have
                    // replaced the first text. The plan is open by now, so the part about opening
                    // it is left out. With an empty note the line is left as it is.
                    status(QStringLiteral("Tloris je uvožen") + floorPlanImportNote(prepared) + QStringLiteral("."));
                    m_tab.statusIsError = false;
                    rebuild();
                }
            }
        }
    } catch (...) {
        // A stop lands here too, as the exception that throwIfCancelled or a stopped step throws.
        // What it means is decided after the cleanup.
        failure = std::current_exception();
    }

    // The cleanup runs before any look at the page, so neither the revision nor the folder is left
    // behind when the page closed during the import.
    auto releasing = releaseRevision(std::move(artifact));
    co_await releasing;
    auto deleting = releaseFolder(std::move(folder));
    co_await deleting;
    busyScope.end();
    if (!self || !isMounted())
        co_return;
    offerStop(std::nullopt);
    // Stopped, or a question answered with no: the import ends without a word, and without the text
    // of its preparation.
    if (cancelled || (failure && stop.isCancelled())) {
        // A failure counts as the stop whenever the token is cancelled, whatever its type, since a
        // stopped step may fail in its own way.
        endStatus(preparing);
        rebuild();
        co_return;
    }
    if (failure) {
        // A floor-plan failure is shown with its message alone. The rest goes through the shared
        // report, with its prefix or its advice on a conflict.
        if (isFloorPlanFailure(failure))
            refuseCloudPhotoAction(viewerErrorMessage(failure));
        else
            reportCloudPhotoFailure(failure, kImportConflictSuffix, kImportFailedPrefix);
        co_return;
    }
    rebuild();
}

// ---------------------------------------------------------------------------------------------
// Drops

bool ZorvelViewerPageState::routeDroppedPhotos(const QStringList &supported, std::optional<QPointF> physicalPosition)
{
    // Returns true when the drop has been dealt with, which includes a refusal with its message,
    // and false when neither the plan nor the tree takes it. The shown plan is tried first, then
    // the tree.
    QStringList photos;
    for (const QString &path : supported)
        if (isImagePath(path))
            photos.append(path);
    std::optional<QPoint> position;
    if (physicalPosition && m_page) {
        // The position comes in physical pixels, while widgets count in logical ones: at a ratio
        // of 1.5 an x of 300 becomes 200. A ratio that is not above 0 is replaced by 1, which also
        // keeps the division from failing.
        const qreal ratio = m_page->devicePixelRatioF() > 0 ? m_page->devicePixelRatioF() : 1.0;
        position = (*physicalPosition / ratio).toPoint();
    }

    // A point exists only while a floor plan is the shown capture and the canvas is the visible
    // page of its host. Otherwise the drop would be measured against a canvas that is not on
    // screen.
    std::optional<NormalizedPoint> point;
    if (position && m_tab.capture && m_tab.capture->capture.kind == ZorvelCaptureKind::floorPlan && m_widgets
        && m_widgets->canvas && m_widgets->canvasHost && m_widgets->canvasHost->currentWidget() == m_widgets->photoState)
        point = m_widgets->canvas->normalizedPointFromGlobal(QPointF(*position));
    if (point && canMutateCloudProject() && !photos.isEmpty()) {
        // Both counts must be 1. A photo dropped together with another supported file gives photos
        // 1 and supported 2 and is refused, so that the second file is not silently left out.
        if (photos.size() == 1 && supported.size() == 1)
            addLinkedPhotoToFloorPlan(photos.constFirst(), *point);
        else
            refuseCloudPhotoAction(QStringLiteral("Na tloris spusti eno fotografijo JPG, PNG ali WebP naenkrat."));
        return true;
    }

    const std::optional<ZorvelProjectPhotoDropTarget> target
        = position ? m_treeController.photoDropTargetAt(*position) : std::nullopt;
    // Outside the tree's targets the drop is left to the caller. A drop on a target with no photo
    // among its files is still answered here, with the refusal below.
    if (!target)
        return false;
    if (photos.size() == 1 && supported.size() == 1)
        importDroppedPhoto(photos.constFirst(), *target);
    else
        refuseCloudPhotoAction(QStringLiteral("Za dodajanje v projekt ali mapo spusti eno fotografijo naenkrat."));
    return true;
}

// Both arguments are taken by value, because routeDroppedPhotos starts this without awaiting it
// and its locals are gone while the photo is still being added.
QCoro::Task<> ZorvelViewerPageState::importDroppedPhoto(QString path, ZorvelProjectPhotoDropTarget target)
{
    QPointer<ZorvelViewerPageState> self(this);
    if (isMounted()) {
        // Keeps the target marked in the tree for as long as the photo is being added.
        // applyCloudPhotoTreeInputs hands the mark on, so each change needs a rebuild to be seen.
        m_cloudPhotos.activeDropTarget = target;
        rebuild();
    }
    auto adding = addPhotoToCloudProject(path, target.spaceId);
    co_await adding;
    if (self && isMounted()) {
        // Cleared after a refusal or a closed question as well, since addPhotoToCloudProject
        // returns normally from those.
        m_cloudPhotos.activeDropTarget.reset();
        rebuild();
    }
}

// ---------------------------------------------------------------------------------------------
// The tree, the toolbar and the canvas

bool ZorvelViewerPageState::structureEditingAllowed() const
{
    // Three conditions have to hold at once: the tab is in editor mode, editing is open to the
    // user, and the cloud project may be changed. The tree's drops and the empty state's buttons
    // both follow this.
    return m_tab.editorMode && canEdit() && canMutateCloudProject();
}

void ZorvelViewerPageState::applyCloudPhotoTreeInputs(ZorvelProjectTreeInputs &inputs)
{
    inputs.acceptsPhotoDrops = structureEditingAllowed();
    inputs.activePhotoDropTarget = m_cloudPhotos.activeDropTarget;
}

void ZorvelViewerPageState::connectCloudPhotoTree(ZorvelProjectTree *tree)
{
    // The page is the receiver, so the connection ends with the page as well as with the tree. The
    // import makes its own checks, so the signal needs none here.
    connect(tree, &ZorvelProjectTree::importFloorPlan, this, [this] { importFloorPlanToCloudProject(); });
}

// Creates its widgets on the first call and from then on only brings them up to date. m_widgets
// must exist. The drop border is created together with the hint, so the lower part can use both
// without asking.
void ZorvelViewerPageState::updateCloudPhotoCanvasWidgets(bool photoShown, bool editorShown)
{
    ViewerPageWidgets &w = *m_widgets;
    CloudPhotos &c = m_cloudPhotos;
    if (!c.emptyActions) {
        // The empty state's actions, under its text.
        c.emptyActions = new QWidget(w.emptyState);
        c.emptyActions->setObjectName(QStringLiteral("viewer-empty-actions"));
        auto *row = new QHBoxLayout(c.emptyActions);
        row->setContentsMargins(0, 24, 0, 0);
        row->setSpacing(12);
        // This stretch and the one after the buttons share the free width, which keeps the buttons
        // in the middle.
        row->addStretch(1);
        auto *addPhoto = new QPushButton(viewerFrameIcon(ViewerFrameGlyph::addPhoto, Qt::white),
            QStringLiteral("Dodaj fotografijo"), c.emptyActions);
        addPhoto->setObjectName(QStringLiteral("cloud-add-photo-button"));
        addPhoto->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
        // The selected space is read at the click, not when the button is made, so it is the
        // current one. Without a path the file dialog opens first.
        connect(addPhoto, &QPushButton::clicked, this, [this] {
            if (requireEditAccess())
                addPhotoToCloudProject(std::nullopt, m_tab.selectedSpaceId);
        });
        row->addWidget(addPhoto);
        // An outlined button drawn for the dark canvas: light ink and a light hairline, as the canvas's
        // own texts, rather than the theme's slate, which would read as disabled there.
        const QColor canvasInk = ViewerOvrikColors::paper;
        auto *importPlan = new QPushButton(viewerFrameIcon(ViewerFrameGlyph::map, canvasInk),
            QStringLiteral("Uvozi tloris"), c.emptyActions);
        importPlan->setObjectName(QStringLiteral("viewer-empty-import-floor-plan"));
        // The rules name the button's id so that they apply to this button alone. All states
        // derive from the one ink colour by opacity: 0.42 for the border, 0.08 when hovered, 0.14
        // when pressed, 0.38 and 0.16 when disabled.
        importPlan->setStyleSheet(
            QStringLiteral("QPushButton#viewer-empty-import-floor-plan { color: %1; border-color: %2; "
                           "background-color: transparent; }"
                           "QPushButton#viewer-empty-import-floor-plan:hover { background-color: %3; }"
                           "QPushButton#viewer-empty-import-floor-plan:pressed { background-color: %4; }"
                           "QPushButton#viewer-empty-import-floor-plan:disabled { color: %5; border-color: %6; }")
                .arg(viewerCssColor(canvasInk), viewerCssColor(withOpacity(canvasInk, 0.42)),
                    viewerCssColor(withOpacity(canvasInk, 0.08)), viewerCssColor(withOpacity(canvasInk, 0.14)),
                    viewerCssColor(withOpacity(canvasInk, 0.38)), viewerCssColor(withOpacity(canvasInk, 0.16))));
        connect(importPlan, &QPushButton::clicked, this, [this] {
            if (requireEditAccess())
                importFloorPlanToCloudProject();
        });
        row->addWidget(importPlan);
        row->addStretch(1);
        // Inserted before the column's last item, which therefore stays at the end.
        if (auto *column = qobject_cast<QBoxLayout *>(w.emptyState->layout()))
            column->insertWidget(column->count() - 1, c.emptyActions);
    }
    if (!c.dropHint) {
        auto *hintSurface = new ViewerOvrikSurface(
            ViewerOvrikSurfaceLook { .radius = 12, .elevation = ViewerOvrikElevation::raised, .lifted = true },
            w.photoState);
        c.dropHint = hintSurface;
        hintSurface->setObjectName(QStringLiteral("floor-plan-drop-hint"));
        hintSurface->setPadding(QMargins(14, 9, 14, 9));
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *icon = new QLabel(content);
        icon->setPixmap(viewerFrameIcon(ViewerFrameGlyph::addPhoto, viewerOvrikTheme().colorScheme.primary).pixmap(18, 18));
        row->addWidget(icon);
        c.dropHintText = new QLabel(content);
        // The hint can show a capture's name. As plain text, a name with markup characters appears
        // as written instead of being formatted.
        c.dropHintText->setTextFormat(Qt::PlainText);
        c.dropHintText->setObjectName(QStringLiteral("floor-plan-drop-hint-text"));
        QFont bold = c.dropHintText->font();
        bold.setBold(true);
        c.dropHintText->setFont(bold);
        row->addWidget(c.dropHintText);
        hintSurface->setChild(content);
        c.dropHint->hide();

        c.dropBorder = new FloorPlanDropBorder(w.photoState);
        c.dropBorder->setObjectName(QStringLiteral("floor-plan-drop-border"));

        // The stack is both watched and the filter's parent, so the filter goes when the stack
        // does. All three callbacks ask the page's present state instead of keeping a capture from
        // an earlier move.
        w.photoState->installEventFilter(new CapturePhotoDropFilter(
            [this](const QString &id) { return acceptsDraggedCapture(id).has_value(); },
            [this](bool hovering) {
                if (m_cloudPhotos.dropBorder)
                    static_cast<FloorPlanDropBorder *>(m_cloudPhotos.dropBorder.data())->setHovering(hovering);
            },
            [this](const QString &id, QPointF globalPosition) {
                // The filter hands over just an id. This second lookup fetches the capture itself
                // and checks once more that it may be linked.
                const std::optional<ViewerCapture> capture = acceptsDraggedCapture(id);
                if (!capture || !m_widgets || !m_widgets->canvas)
                    return;
                // A drop for which the canvas gives no point on the plan does nothing.
                if (const auto point = m_widgets->canvas->normalizedPointFromGlobal(globalPosition))
                    linkExistingCaptureToFloorPlan(*point, *capture);
            },
            w.photoState));
        // The stack has a single layout callback, so the earlier one is kept and called first.
        // Replacing it outright would stop whatever it lays out.
        auto previous = w.photoState->onLayout;
        w.photoState->onLayout = [this, previous](const QSize &size) {
            if (previous)
                previous(size);
            if (!m_widgets)
                return;
            CloudPhotos &photos = m_cloudPhotos;
            if (photos.dropHint) {
                const QSize hint = photos.dropHint->sizeHint();
                // Leaves 12 px free on each side when space is short: a stack of 300 px and a hint
                // of 400 give a width of 276 and an x of 12. The inner max keeps the width from
                // turning negative in a stack narrower than 24 px.
                const int width = std::min(hint.width(), std::max(0, size.width() - 24));
                photos.dropHint->setGeometry((size.width() - width) / 2, 12, width, hint.height());
            }
            if (photos.dropBorder)
                photos.dropBorder->setGeometry(0, 0, size.width(), size.height());
        };
    }

    const bool canAdd = structureEditingAllowed();
    c.emptyActions->setVisible(!photoShown && canAdd);
    // The buttons stay visible during other work but cannot be pressed, so the row does not jump
    // in and out.
    const bool idle = !busy();
    for (QPushButton *button : c.emptyActions->findChildren<QPushButton *>())
        button->setEnabled(idle);

    // Does not ask for editor mode, unlike the buttons above: a photo can be dropped on the shown
    // plan whenever the cloud project may be changed.
    const bool floorPlan = photoShown && m_tab.capture
        && m_tab.capture->capture.kind == ZorvelCaptureKind::floorPlan && canMutateCloudProject();
    w.photoState->setAcceptDrops(floorPlan);
    // The plan can go away in the middle of a drag, and with drops turned off no leave event can
    // be relied on. The border is therefore removed here.
    if (!floorPlan)
        static_cast<FloorPlanDropBorder *>(c.dropBorder.data())->clear();
    // With the editor open the hint is hidden while drops are still taken.
    const bool hint = floorPlan && !editorShown;
    if (hint) {
        c.dropHintText->setText(m_view.draggedCapture
                ? QStringLiteral("Zasidraj »") + m_view.draggedCapture->capture.displayPhotoName()
                    + QStringLiteral("« na tloris")
                : QStringLiteral("Spusti novo ali obstoječo fotografijo na tloris"));
        // The text depends on whether a photo is being dragged, so the size is fitted again each
        // time before the hint is shown.
        c.dropHint->adjustSize();
    }
    c.dropHint->setVisible(hint);
    if (hint)
        c.dropHint->raise();
}

// Decides whether a capture from the tree may be linked to the shown plan, and returns it if so.
// It has to be another capture than the plan itself and a photo, so one floor plan cannot be
// linked to another this way.
std::optional<ViewerCapture> ZorvelViewerPageState::acceptsDraggedCapture(const QString &captureId)
{
    if (!isMounted() || !m_tab.capture || m_tab.capture->capture.kind != ZorvelCaptureKind::floorPlan
        || captureId == m_tab.capture->capture.id || !canMutateCloudProject())
        return std::nullopt;
    // Looked up in the display package, the same view of the project from which
    // linkExistingCaptureToFloorPlan builds its draft.
    const std::shared_ptr<const ViewerProjectPackage> package = displayPackage(m_tab.package);
    if (!package)
        return std::nullopt;
    for (const ViewerCapture &capture : package->captures)
        if (capture.capture.id == captureId && capture.capture.kind == ZorvelCaptureKind::photo)
            return capture;
    return std::nullopt;
}
