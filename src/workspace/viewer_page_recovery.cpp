// Recovery copies: the unsaved sketch edits kept when the viewer is ended without a person to ask,
// and their offer on the home screen of a later start.
#include "src/workspace/viewer_page.h"

#include "contract/viewer_path_policy.h"
#include "src/home/viewer_welcome_panel.h"
#include "src/package/run_on_worker.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page_recovery_section.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUuid>
#include <qcorosignal.h>

#include <algorithm>

namespace {

// Unsaved edits leave the tabs through keepRecoveryCopies, which turns each dirty session into one
// copy holding edited documents, the source path and its hash, and writes it to m_recovery.store.
// On the way back, loadRecoveryCopies fills m_recovery.entries, updateHomeRecoveryPanel shows
// those that fit the account, and openRecoveryCopy or discardRecoveryCopy acts on one by its id. A
// copy is restored only over a file whose hash equals the stored one. The coroutines can outlive
// the page state, so they hold it in a QPointer and test it after a wait before using members
// again.
QString recoveryTwoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// 05.03.2025 14:07, in local time.
QString recoveryKeptAtText(const Timestamp &time)
{
    const QDateTime local = time.toLocalDateTime();
    return recoveryTwoDigits(local.date().day()) + u'.' + recoveryTwoDigits(local.date().month()) + u'.'
        + QString::number(local.date().year()) + u' ' + recoveryTwoDigits(local.time().hour()) + u':'
        + recoveryTwoDigits(local.time().minute());
}

// "1 urejena fotografija", "2 urejeni fotografiji", "3 urejene fotografije", "5 urejenih fotografij".
QString recoveryEditedPhotosText(qsizetype count)
{
    // Slovene picks the form by the last two digits: 101 gives 1 and the singular, 102 the dual,
    // 104 the form for three and four. 11 stays 11 and, like 0, falls through to the last form.
    const qsizetype hundreds = count % 100;
    const QString number = QString::number(count);
    if (hundreds == 1)
        return number + QStringLiteral(" urejena fotografija");
    if (hundreds == 2)
        return number + QStringLiteral(" urejeni fotografiji");
    if (hundreds == 3 || hundreds == 4)
        return number + QStringLiteral(" urejene fotografije");
    return number + QStringLiteral(" urejenih fotografij");
}

// A project name of nothing but spaces counts as missing, and the source's file name stands in for
// it.
QString recoveryCopyTitle(const ViewerRecoveryCopy &copy)
{
    return copy.projectName.trimmed().isEmpty() ? QFileInfo(copy.sourcePath).fileName() : copy.projectName;
}

QString recoveryQuoted(const QString &text)
{
    return QStringLiteral("„") + text + QStringLiteral("“");
}

} // namespace

// Builds a copy in memory without writing it. Returns nullopt when there is nothing to keep or
// when the copy could not be matched to its source or account later; keepRecoveryCopies then
// reports the keep as incomplete.
std::optional<ViewerRecoveryCopy> ZorvelViewerPageState::recoveryCopyOf(const ViewerSession &session) const
{
    const ViewerTabState &tab = session.state;
    QList<MeasurementDocument> documents;
    for (const std::shared_ptr<ViewerEditController> &editor : tab.editors) {
        // A corrected photo is not kept: its document belongs to a picture that exists only in memory.
        if (editor && editor->isDirty() && !editor->nextPhoto())
            documents.append(editor->document());
    }
    // An open package decides both hash and path; the image values count only without one.
    const QString sha256 = tab.package ? tab.package->sha256 : tab.imageSha256.value_or(QString());
    const QString path = tab.package ? tab.package->path : tab.imagePath.value_or(session.path);
    // openRecoveryCopy compares the shown file's hash with the stored one, so a copy without a
    // hash or path could never be restored.
    if (documents.isEmpty() || sha256.isEmpty() || path.isEmpty())
        return std::nullopt;
    ViewerRecoveryCopy copy;
    // A fresh id for each copy lets new copies be written beside the earlier ones, which are
    // removed afterwards.
    copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    copy.keptAt = Timestamp::fromDateTime(m_environment->now());
    copy.projectName = session.title;
    // An absolute path still finds the file when a later start has another working directory.
    copy.sourcePath = QFileInfo(path).absoluteFilePath();
    copy.sourceSha256 = sha256;
    if (tab.cloudProjectId) {
        const std::optional<ViewerCloudAccount> &account = m_account.account;
        // Owner and account can differ: a tab owned by A while B is signed in gives ownerId A and
        // accountId B. Signed out, both become A. With neither known, accountId is empty and no
        // copy is made.
        const QString owner = tab.cloudOwnerId.value_or(account ? account->id : QString());
        copy.cloud = ViewerRecoveryCloudSource{
            .projectId = *tab.cloudProjectId,
            .ownerId = owner,
            .accountId = account ? account->id : owner,
            .accountEmail = account ? account->email : QString(),
        };
        if (copy.cloud->accountId.isEmpty())
            return std::nullopt;
    }
    copy.documents = std::move(documents);
    return copy;
}

// Returns true only if every dirty session yielded a copy and every write succeeded. With no dirty
// session it also succeeds, and then removes the copies kept earlier in this run.
bool ZorvelViewerPageState::keepRecoveryCopies()
{
    // With nowhere to write, the answer is true only when there is nothing to lose.
    if (!m_recovery.store)
        return !hasUnsavedTabs();
    // A line being drawn or a drag ends as its release would, so that it is kept too.
    finishEditGestures();
    // The loop below reads the sessions, not m_tab, so the active tab's state has to be put into
    // its session first.
    saveActiveSession();
    QList<ViewerRecoveryCopy> copies;
    bool whole = true;
    for (const std::shared_ptr<ViewerSession> &session : std::as_const(m_tabs.sessions)) {
        if (!session->isDirty())
            continue;
        if (std::optional<ViewerRecoveryCopy> copy = recoveryCopyOf(*session))
            copies.append(std::move(*copy));
        else
            whole = false;
    }
    QStringList written;
    for (const ViewerRecoveryCopy &copy : std::as_const(copies)) {
        // A true result from write means failure. The loop goes on, so one failed copy does not
        // cost the others.
        if (m_recovery.store->write(copy))
            whole = false;
        else
            written.append(copy.id);
    }
    // The earlier copies of this run hold older edits; they go once the new ones are all written.
    if (whole) {
        for (const QString &id : std::as_const(m_recovery.keptIds))
            m_recovery.store->remove(id);
        m_recovery.keptIds = written;
        m_recovery.keptAtEdit = m_recovery.edits;
    } else {
        // After a partial keep both generations stay. With "a" kept before and only "b" written
        // now, the list becomes a, b, and the next complete keep removes both.
        m_recovery.keptIds += written;
        m_recovery.keptAtEdit.reset();
    }
    return whole;
}

void ZorvelViewerPageState::dropKeptRecoveryCopies()
{
    if (!m_recovery.store)
        return;
    // The list is emptied as it is taken, so these ids are not removed a second time by a later
    // call.
    for (const QString &id : std::exchange(m_recovery.keptIds, {}))
        m_recovery.store->remove(id);
    m_recovery.keptAtEdit.reset();
}

// True when the last complete keep was made at the present edit count. A partial keep or a drop
// resets keptAtEdit, and an empty value equals no count.
bool ZorvelViewerPageState::recoveryCopiesCurrent() const
{
    return m_recovery.keptAtEdit == m_recovery.edits;
}

// Reads the stored copies off the UI thread and replaces m_recovery.entries with them.
QCoro::Task<> ZorvelViewerPageState::loadRecoveryCopies()
{
    if (!m_recovery.store)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const QString folder = m_recovery.store->folder();
    // The worker gets the folder by value and builds its own store, so m_recovery.store is not
    // shared between threads.
    auto listing = runOnWorker([folder] { return ViewerRecoveryStore(folder).list(); });
    QList<ViewerRecoveryEntry> entries = co_await listing;
    if (!self || !isMounted())
        co_return;
    // Copies this run wrote meanwhile hold its own edits, not a previous run's.
    entries.removeIf([this](const ViewerRecoveryEntry &entry) { return m_recovery.keptIds.contains(entry.copy.id); });
    m_recovery.entries = std::move(entries);
    rebuild();
}

// Filters anew on each call, so a sign-in or sign-out changes the offer without reading the folder
// again. No account is passed as nullopt.
QList<ViewerRecoveryEntry> ZorvelViewerPageState::offeredRecoveryCopies() const
{
    const std::optional<QString> accountId
        = m_account.account ? std::optional<QString>(m_account.account->id) : std::nullopt;
    return viewerRecoveryCopiesFor(m_recovery.entries, accountId);
}

// Expects the copy's source to be open in m_tab already. Documents are matched to captures by id;
// one without a match is skipped, and the result counts only those restoreDocument accepted.
int ZorvelViewerPageState::applyRecoveryCopy(const ViewerRecoveryCopy &copy)
{
    QList<ViewerCapture> captures;
    if (m_tab.package)
        captures = m_tab.package->captures;
    else if (m_tab.capture)
        captures.append(*m_tab.capture);
    int restored = 0;
    for (const MeasurementDocument &document : copy.documents) {
        const auto capture = std::find_if(captures.cbegin(), captures.cend(),
            [&document](const ViewerCapture &candidate) { return candidate.capture.id == document.captureId; });
        if (capture == captures.cend())
            continue;
        try {
            if (ensureEditorFor(*capture)->restoreDocument(document, QStringLiteral("Obnovljene spremembe")))
                ++restored;
        } catch (const std::exception &) {
            // A document that does not fit its capture stays out; the rest are restored.
        }
    }
    return restored;
}

// Checks for conflicts, finds the source, opens it, verifies its hash and only then applies the
// edits. The id is taken by value because the coroutine can outlast the caller's string.
QCoro::Task<> ZorvelViewerPageState::openRecoveryCopy(QString id)
{
    if (!isMounted() || busy() || m_recovery.openingId)
        co_return;
    // Searching the offered list rather than all entries keeps a copy filtered out for the present
    // account from being opened by its id.
    const QList<ViewerRecoveryEntry> offered = offeredRecoveryCopies();
    const auto entry = std::find_if(offered.cbegin(), offered.cend(),
        [&id](const ViewerRecoveryEntry &candidate) { return candidate.copy.id == id; });
    if (entry == offered.cend())
        co_return;
    const ViewerRecoveryCopy copy = entry->copy;
    const QString title = recoveryCopyTitle(copy);
    const auto refuse = [this](const QString &text) {
        status(text);
        m_tab.statusIsError = true;
        rebuild();
    };

    // Edits over edits are not merged: a tab of that file with unsaved edits of its own refuses.
    saveActiveSession();
    const QString key = viewerPathKey(copy.sourcePath);
    for (const std::shared_ptr<ViewerSession> &session : std::as_const(m_tabs.sessions)) {
        const bool sameFile = session->state.package ? viewerPathKey(session->state.package->path) == key
                                                     : viewerPathKey(session->path) == key;
        const bool sameCloudProject = copy.cloud && session->state.cloudProjectId == copy.cloud->projectId;
        // A tab of the same file or cloud project without unsaved edits does not stand in the way.
        if ((sameFile || sameCloudProject) && session->isDirty()) {
            refuse(QStringLiteral("Projekt ") + recoveryQuoted(title)
                + QStringLiteral(" je že odprt z neshranjenimi spremembami. Najprej jih shrani ali zavrzi."));
            co_return;
        }
    }

    std::optional<ViewerCloudProject> project;
    std::optional<ViewerCloudBackup> revision;
    if (copy.cloud) {
        project = currentCloudProject(copy.cloud->projectId);
        if (project) {
            // The edits belong to one exact revision, so it is found by hash; a newer revision of
            // the project is no substitute.
            for (const ViewerCloudBackup &candidate : std::as_const(project->revisions))
                if (candidate.sha256 == copy.sourceSha256)
                    revision = candidate;
        }
        if (!revision) {
            refuse(QStringLiteral("Cloud revizija, na kateri so bile spremembe projekta ") + recoveryQuoted(title)
                + QStringLiteral(" shranjene, ni na voljo. Osveži projekte in poskusi znova."));
            co_return;
        }
    } else if (!entry->sourceFound || !QFileInfo(copy.sourcePath).isFile()) {
        // sourceFound dates from the listing, so the disk is asked again just before opening.
        refuse(QStringLiteral("Izvorna datoteka ni več na voljo: ") + copy.sourcePath);
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    // Set before the first wait, so that a second open or a discard returns at once while this one
    // runs.
    m_recovery.openingId = id;
    rebuild();
    if (project) {
        auto opening = openCloudBackup(*project, *revision);
        co_await opening;
    } else {
        auto opening = openPath(copy.sourcePath);
        co_await opening;
    }
    if (!self)
        co_return;
    // Cleared before the mounted check, so that leaving there does not keep later opens blocked.
    m_recovery.openingId.reset();
    if (!isMounted())
        co_return;
    // The file now shown must be the very one the edits were made over.
    const std::optional<QString> shownSha256
        = m_tab.package ? std::optional<QString>(m_tab.package->sha256) : m_tab.imageSha256;
    const QString shownPath = m_tab.package ? m_tab.package->path : m_tab.imagePath.value_or(QString());
    // With nothing open the shown hash is empty and differs too. The message about a changed file
    // appears only if the shown path is the copy's own; otherwise the status already set is left
    // alone.
    if (shownSha256 != copy.sourceSha256) {
        // A failed open has said why already; a changed file is said here.
        if (!copy.cloud && !shownPath.isEmpty() && viewerPathKey(shownPath) == key)
            refuse(QStringLiteral("Datoteka projekta ") + recoveryQuoted(title)
                + QStringLiteral(" se je spremenila, odkar so bile spremembe shranjene. Kopija ostaja na voljo."));
        else
            rebuild();
        co_return;
    }
    const int restored = applyRecoveryCopy(copy);
    m_recovery.entries.removeIf([&id](const ViewerRecoveryEntry &candidate) { return candidate.copy.id == id; });
    status(QStringLiteral("Neshranjene spremembe projekta ") + recoveryQuoted(title) + QStringLiteral(" so obnovljene (")
        + recoveryEditedPhotosText(restored) + QStringLiteral("). Shrani jih, ko končaš."));
    m_tab.statusIsError = false;
    rebuild();
    // The edits live in the tab again; a signal would keep them anew.
    const QString folder = m_recovery.store ? m_recovery.store->folder() : QString();
    // Folder and id are captured by value and no member is touched after the wait, so no check of
    // the page state follows.
    auto removing = runOnWorker([folder, id] { return ViewerRecoveryStore(folder).remove(id); });
    co_await removing;
}

// Asks first, then removes the stored copy on a worker. The offer leaves the list only once the
// removal has succeeded.
QCoro::Task<> ZorvelViewerPageState::discardRecoveryCopy(QString id)
{
    if (!isMounted() || m_recovery.openingId || !m_recovery.store)
        co_return;
    const auto entry = std::find_if(m_recovery.entries.cbegin(), m_recovery.entries.cend(),
        [&id](const ViewerRecoveryEntry &candidate) { return candidate.copy.id == id; });
    if (entry == m_recovery.entries.cend())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // The dialog can be destroyed together with its parent during the wait, hence the QPointer and
    // the test before deleteLater.
    QPointer<ViewerDiscardChangesDialog> dialog = new ViewerDiscardChangesDialog(m_page,
        QStringLiteral("Ali želiš zavreči neshranjene spremembe projekta ") + recoveryQuoted(recoveryCopyTitle(entry->copy))
            + QStringLiteral(", shranjene ") + recoveryKeptAtText(entry->copy.keptAt)
            + QStringLiteral("? Tega ni mogoče razveljaviti."),
        QStringLiteral("Zavrzi kopijo"));
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    // Closing the dialog in any way other than accepting it keeps the copy.
    if (!self || !isMounted() || answer != QDialog::Accepted)
        co_return;
    const QString folder = m_recovery.store->folder();
    auto removing = runOnWorker([folder, id] { return ViewerRecoveryStore(folder).remove(id); });
    const bool removed = co_await removing;
    if (!self || !isMounted())
        co_return;
    if (removed)
        m_recovery.entries.removeIf([&id](const ViewerRecoveryEntry &candidate) { return candidate.copy.id == id; });
    rebuild();
}

// Makes the section on the first offer, reuses it on later calls and takes it away when no offer
// is left. All its values are replaced on each call.
void ZorvelViewerPageState::updateHomeRecoveryPanel(ViewerWelcomePanel &panel)
{
    const QList<ViewerRecoveryEntry> offered = offeredRecoveryCopies();
    if (offered.isEmpty()) {
        // The panel deletes the box later; a new one is made when something is offered again.
        panel.setRecoveryPanel(nullptr);
        // Forgetting the old section makes the next offer build a new one instead of filling one
        // that is about to be deleted.
        m_recovery.section = nullptr;
        return;
    }
    if (!m_recovery.section) {
        m_recovery.section = new ViewerPageRecoverySection(&panel);
        panel.setRecoveryPanel(m_recovery.section);
    }
    ViewerPageRecoverySection::Values values;
    for (const ViewerRecoveryEntry &entry : offered) {
        const ViewerRecoveryCopy &copy = entry.copy;
        ViewerPageRecoverySection::Offer offer;
        offer.id = copy.id;
        offer.title = recoveryCopyTitle(copy);
        offer.details = QStringLiteral("Shranjeno ") + recoveryKeptAtText(copy.keptAt) + QStringLiteral(" · ")
            + recoveryEditedPhotosText(copy.documents.size());
        // A cloud copy is opened from its revision, so it names the account and gets no warning
        // about a missing local file.
        if (copy.cloud) {
            offer.details += QStringLiteral(" · Cloud račun ") + copy.cloud->accountEmail;
        } else {
            offer.details += QStringLiteral(" · ") + QFileInfo(copy.sourcePath).fileName();
            if (!entry.sourceFound)
                offer.problem = QStringLiteral("Izvorna datoteka ni več na voljo: ") + copy.sourcePath;
        }
        values.offers.append(std::move(offer));
    }
    // Matches the conditions under which openRecoveryCopy would return without doing anything.
    values.busy = busy() || m_recovery.openingId.has_value();
    QPointer<ZorvelViewerPageState> self(this);
    // The section keeps these callbacks, so they hold a QPointer and do nothing once the page
    // state is gone.
    values.onOpen = [self](const QString &id) {
        if (self)
            self->openRecoveryCopy(id);
    };
    values.onDiscard = [self](const QString &id) {
        if (self)
            self->discardRecoveryCopy(id);
    };
    m_recovery.section->setValues(std::move(values));
}
