/*
 * Builds the dialog that offers one update and carries out its installation. A free function makes
 * the content widgets and records those that change later in a parts struct, from which the
 * constructor fills its members. install() is a coroutine: it asks about unsaved edits, downloads,
 * launches the installer and ends the process, or goes back to idle with an error text. m_asking
 * and m_installing hold that state; refresh() derives the widgets from them, and the closing
 * routes consult them through closeLocked(). Download reports enter at setProgress(), which limits
 * how often showProgress() repaints.
 */
#include "src/update_dialogs/viewer_update_dialog.h"

#include "contract/file_system_exception.h"
#include "src/errors/viewer_error_message.h"
#include "src/look/viewer_brand_mark.h"
#include "src/look/viewer_loading.h"
#include "src/update_dialogs/viewer_update_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

// Carries widget pointers from the content builder to the constructor, because the base class
// needs the finished content before the dialog's own members exist. `later` stays null for a
// mandatory update. `now` is a plain heap object and not a widget, so no Qt parent deletes it; the
// constructor takes it over.
struct ViewerUpdateDialogParts
{
    QWidget *progressBox = nullptr;
    ViewerLoadingBar *bar = nullptr;
    QLabel *percentLabel = nullptr;
    QLabel *errorLabel = nullptr;
    QPushButton *later = nullptr;
    ViewerUpdateBusyButton *now = nullptr;
};

namespace {

// Runs inside the base class initializer, so it may write to `parts` but must not reach for a
// member of the dialog.
ViewerModalDialogContent updateDialogContent(const ViewerUpdate &update, ViewerUpdateDialogParts &parts)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const bool mandatory = update.isMandatory();

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    QLabel *message = updateTextLabel(update.message);
    message->setObjectName(QStringLiteral("viewer-update-message"));
    column->addWidget(message);
    QLabel *explanation = updateTextLabel(
        QStringLiteral("Viewer se bo po preverjanju sam zaprl, posodobil in ponovno odprl tvoje projekte."),
        std::nullopt, viewerMutedColor());
    explanation->setObjectName(QStringLiteral("viewer-update-explanation"));
    column->addWidget(explanation);

    auto *safety = new QWidget;
    auto *safetyRow = new QHBoxLayout(safety);
    safetyRow->setContentsMargins(0, 0, 0, 0);
    safetyRow->setSpacing(10);
    safetyRow->addWidget(updateGlyphLabel(viewer_update_glyphs::verifiedUser, 22, s.primary), 0, Qt::AlignVCenter);
    QLabel *safetyText = updateTextLabel(mandatory ? QStringLiteral("Za nadaljevanje je potrebna ta posodobitev.")
                                                   : QStringLiteral("Prenos bo pred namestitvijo varnostno preverjen."),
        std::nullopt, QColor(), true);
    safetyText->setObjectName(QStringLiteral("viewer-update-safety"));
    safetyRow->addWidget(safetyText, 1);
    column->addWidget(updateInsetPlate(safety));

    parts.progressBox = new QWidget;
    parts.progressBox->setObjectName(QStringLiteral("viewer-update-progress"));
    auto *progressColumn = new QVBoxLayout(parts.progressBox);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(8);
    parts.bar = new ViewerLoadingBar(std::nullopt, 3, QStringLiteral("Nalaganje"));
    parts.bar->setObjectName(QStringLiteral("viewer-update-progress-bar"));
    progressColumn->addWidget(parts.bar);
    parts.percentLabel = updateTextLabel(QString(), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
    parts.percentLabel->setObjectName(QStringLiteral("viewer-update-progress-label"));
    parts.percentLabel->setAlignment(Qt::AlignHCenter);
    progressColumn->addWidget(parts.percentLabel);
    // An explicit hide() survives the showing of the parent; without it the empty progress area
    // would appear with the dialog. refresh() shows it during an install.
    parts.progressBox->hide();
    column->addWidget(parts.progressBox);

    // The text given here is a first filling; refresh() replaces it with m_errorText whenever
    // there is one.
    parts.errorLabel = updateTextLabel(ViewerUpdateDialog::kFailureText, std::nullopt, s.error);
    parts.errorLabel->setObjectName(QStringLiteral("viewer-update-error"));
    parts.errorLabel->hide();
    column->addWidget(parts.errorLabel);

    auto *brand = new ViewerBrandMark(38);
    brand->setObjectName(QStringLiteral("viewer-update-brand-mark"));

    ViewerModalDialogContent content;
    content.title = QStringLiteral("Posodobitev aplikacije");
    content.subtitle = update.channel + QStringLiteral(" · ") + update.expectedVersion();
    content.leading = brand;
    content.body = body;
    content.maxWidth = 560;
    content.showCloseButton = !mandatory;
    if (!mandatory) {
        parts.later = viewerDialogActionButton(QStringLiteral("Pozneje"), "text", std::nullopt);
        parts.later->setObjectName(QStringLiteral("viewer-update-later"));
        content.actions.append(parts.later);
    }
    parts.now = new ViewerUpdateBusyButton(QStringLiteral("viewer-update-now"), "filled",
        QStringLiteral("Posodobi zdaj"), viewer_update_glyphs::download, QStringLiteral("Preverjam"));
    content.actions.append(parts.now->button());
    return content;
}

} // namespace

// Sorts the failure by rethrowing it, as an exception_ptr gives no other access to its type.
// `downloaded` is tested first, so anything that goes wrong after the download gets the launch
// text, even with a null `failure`, which is what install() passes when launchInstaller just
// answers false.
QString viewerUpdateFailureText(const std::exception_ptr &failure, bool downloaded)
{
    if (downloaded) {
        return QStringLiteral("Prenesene posodobitve ni bilo mogoče varno zagnati. Poskusi znova.");
    }
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const ViewerUpdateVerificationException &) {
        return QStringLiteral("Prenesena posodobitev se ne ujema z objavljeno, zato ni bila nameščena. Poskusi "
                              "znova pozneje; če se ponovi, obvesti skrbnika.");
    } catch (const ViewerUpdateOriginException &) {
        return QStringLiteral("Posodobitev ne prihaja iz dovoljenega vira, zato ni bila prenesena. Obvesti "
                              "skrbnika.");
    } catch (const FileSystemException &error) {
        return QStringLiteral("Posodobitve ni bilo mogoče shraniti na ta računalnik. ") + viewerErrorMessage(error);
    } catch (...) {
    }
    // Reached with a null pointer and with every exception type not named above.
    return ViewerUpdateDialog::kFailureText;
}

// The temporary parts struct lives until the private constructor has returned, so the base
// initializer can fill it and the body can still read it.
ViewerUpdateDialog::ViewerUpdateDialog(ViewerUpdate update, ViewerUpdateOperations operations, QWidget *parent)
    : ViewerUpdateDialog(std::move(update), std::move(operations), parent, ViewerUpdateDialogParts{})
{
}

// The parts are made with the frame's content; the members take them after.
ViewerUpdateDialog::ViewerUpdateDialog(
    ViewerUpdate update, ViewerUpdateOperations operations, QWidget *parent, ViewerUpdateDialogParts &&parts)
    : ViewerModalDialog(updateDialogContent(update, parts), parent)
    , m_update(std::move(update))
    , m_operations(std::move(operations))
{
    // The base class is initialised before the members, so the content was built from `update`
    // before m_update took its value by move.
    m_progressBox = parts.progressBox;
    m_bar = parts.bar;
    m_percentLabel = parts.percentLabel;
    m_errorLabel = parts.errorLabel;
    m_later = parts.later;
    // Owns the helper object only. The helper holds its button by raw pointer and does not delete
    // it.
    m_now.reset(parts.now);

    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { showProgress(); });
    setObjectName(QStringLiteral("viewer-update-dialog"));
    setWindowTitle(QStringLiteral("Posodobitev aplikacije"));
    setBarrierDismissible(!isMandatory());
    if (m_later)
        connect(m_later, &QPushButton::clicked, this, [this] {
            if (!closeLocked())
                QDialog::reject();
        });
    // The returned task is dropped on purpose of nothing but the click: a QCoro task starts at
    // once and runs on without its task object.
    connect(m_now->button(), &QPushButton::clicked, this, [this] { install(); });
    refresh();
}

// Defined here because the header only declares ViewerUpdateBusyButton, and the unique_ptr needs
// the full type to delete it.
ViewerUpdateDialog::~ViewerUpdateDialog() = default;

// Works in integers: adding half the divisor before dividing rounds halves up. For 1 of 8 bytes
// (12.5 %) it computes (200 + 8) / 16 = 13; for 1 of 3 bytes, (200 + 3) / 6 = 33. A missing report
// or a total below 1 gives 0, and a count above the total is cut to the total, so it gives 100.
int ViewerUpdateDialog::percentShown(const std::optional<ViewerUpdateDownloadProgress> &progress)
{
    if (!progress || progress->totalBytes < 1)
        return 0;
    // Exact for whole byte counts: (received × 100 / total) rounded half up.
    const qint64 received = std::clamp<qint64>(progress->receivedBytes, 0, progress->totalBytes);
    const qint64 total = progress->totalBytes;
    // Keeps received × 200 + total within qint64; larger counts take the floating-point route.
    if (received > (std::numeric_limits<qint64>::max() - total) / 200)
        return std::clamp(int(std::lround(progress->fraction() * 100.0)), 0, 100);
    return int(std::clamp<qint64>((received * 200 + total) / (2 * total), 0, 100));
}

// QDialog sends Escape here. Returning without the base call keeps the dialog open and `finished`
// unsent, so whoever awaits it goes on waiting.
void ViewerUpdateDialog::reject()
{
    if (closeLocked())
        return;
    QDialog::reject();
}

void ViewerUpdateDialog::closeEvent(QCloseEvent *event)
{
    // A close request from the window system comes this way; ignoring the event is what keeps the
    // window open.
    if (closeLocked()) {
        event->ignore();
        return;
    }
    ViewerModalDialog::closeEvent(event);
}

// Uses done() because the reject() override would refuse: install() calls this for a mandatory
// update or with m_installing still set, and both lock the dialog. done() also emits `finished`,
// which wakes the prompt host.
void ViewerUpdateDialog::closeAnyway()
{
    QDialog::done(QDialog::Rejected);
}

void ViewerUpdateDialog::setProgress(ViewerUpdateDownloadProgress progress)
{
    // Stored even when nothing is painted now, so that a delayed repaint shows the newest report
    // and not the one that started the timer.
    m_progress = progress;
    // The frame's shadows make every repaint costly: the bar and the label follow at most every
    // 100 ms while the download runs, and at once when it is complete.
    const bool complete = progress.totalBytes > 0 && progress.receivedBytes >= progress.totalBytes;
    if (complete || !m_progressShown.isValid() || m_progressShown.elapsed() >= kProgressInterval.count()) {
        showProgress();
        return;
    }
    // The timer gets only the rest of the interval and is not restarted by later reports. With a
    // repaint at 0 ms and reports at 30 and 60 ms, the first starts it for 70 ms, the second only
    // replaces m_progress, and the repaint at about 100 ms shows the second.
    if (!m_progressTimer.isActive())
        m_progressTimer.start(int(kProgressInterval.count() - m_progressShown.elapsed()));
}

void ViewerUpdateDialog::showProgress()
{
    // This repaint already shows the latest value, so a pending one is dropped and the interval
    // starts anew.
    m_progressTimer.stop();
    m_progressShown.start();
    m_bar->setProgress(m_progress ? std::optional<double>(m_progress->fraction()) : std::nullopt);
    const QString text
        = QStringLiteral("Prenašam posodobitev · ") + QString::number(percentShown(m_progress)) + QStringLiteral(" %");
    // Many reports fall on the same whole percent; an unchanged text causes no repaint.
    if (m_percentLabel->text() != text)
        m_percentLabel->setText(text);
}

// Brings the widgets in line with m_installing, m_asking and m_errorText. Call it after each
// change to one of them; nothing else updates the buttons or the error label.
void ViewerUpdateDialog::refresh()
{
    const bool mandatory = isMandatory();
    setCanClose(!m_installing && !m_asking);
    setBarrierDismissible(!mandatory && !m_installing && !m_asking);
    if (m_later)
        m_later->setEnabled(!m_installing && !m_asking);
    m_now->setBusy(m_installing);
    // Must follow setBusy(), which enables the button whenever it is not busy. In the other order
    // the button would stay usable while the question about edits is open.
    m_now->button()->setEnabled(!m_installing && !m_asking);
    m_progressBox->setVisible(m_installing);
    if (m_installing)
        showProgress();
    else
        m_progressTimer.stop();
    m_errorLabel->setVisible(m_errorText.has_value());
    if (m_errorText)
        m_errorLabel->setText(*m_errorText);
}

// Runs in stages on the UI thread, with the event loop free during each wait. The flags refuse a
// second start meanwhile, and a failed download or launch ends as an error text in the dialog.
QCoro::Task<> ViewerUpdateDialog::install()
{
    if (m_installing || m_asking)
        co_return;
    // Becomes null when the dialog is destroyed, and is tested after each wait before a member is
    // touched.
    QPointer<ViewerUpdateDialog> self(this);
    // Copies: the dialog may be gone after any wait.
    const ViewerUpdateOperations operations = m_operations;
    const ViewerUpdate update = m_update;

    // Unsaved edits are lost when the process ends: the user decides first.
    if (operations.confirmDiscardEdits) {
        // Set before the wait, so the dialog can neither close nor start a second install under
        // the open question.
        m_asking = true;
        refresh();
        bool proceed = false;
        try {
            auto asking = operations.confirmDiscardEdits();
            proceed = co_await asking;
        } catch (...) {
            // A question that fails counts as a refusal, so the edits are kept.
            proceed = false;
        }
        if (!self)
            co_return;
        m_asking = false;
        refresh();
        if (!proceed) {
            // A mandatory update lets the user go and save; the next check offers it again.
            if (isMandatory())
                closeAnyway();
            co_return;
        }
    }

    // No wait lies between clearing m_asking and this line, so no click can slip in between the
    // two phases.
    m_installing = true;
    m_errorText.reset();
    // A total of 1 stands for "nothing received yet": percentShown() gives (0 + 1) / 2 = 0, and
    // the last install's progress is gone.
    m_progress = ViewerUpdateDownloadProgress{ 0, 1 };
    refresh();

    bool handedOver = false;
    bool downloaded = false;
    std::exception_ptr failure;
    try {
        // A missing operation takes the same path as a failed download.
        if (!operations.downloadUpdate || !operations.launchInstaller)
            throw ViewerUpdateException(QStringLiteral("Posodobitev ni na voljo."));
        // The callback holds the guarded pointer and not `this`, as a report may come after the
        // dialog is gone.
        auto downloading = operations.downloadUpdate(update, [self](ViewerUpdateDownloadProgress progress) {
            if (self)
                self->setProgress(progress);
        });
        const QString installer = co_await downloading;
        if (!self)
            co_return;
        // Set before the paths are read, so an exception from there on is reported as a failed
        // launch.
        downloaded = true;
        // Read after the download, so tabs opened or closed during it are taken into account.
        const QStringList reopen = operations.openPaths ? operations.openPaths() : QStringList();
        auto launching = operations.launchInstaller(installer, update, reopen);
        handedOver = co_await launching;
    } catch (...) {
        handedOver = false;
        failure = std::current_exception();
    }
    if (handedOver) {
        // The hand-over waits for this process to end.
        if (operations.exitApplication)
            operations.exitApplication();
        if (self)
            self->closeAnyway();
        co_return;
    }
    if (!self)
        co_return;
    // Unlocks the dialog and enables the button again. Another try starts from the top, with the
    // question and the download.
    m_installing = false;
    m_errorText = viewerUpdateFailureText(failure, downloaded);
    refresh();
}
