// The page's operations behind the cloud cards: opening a revision in a tab, archiving and
// restoring, creating a project, the revision history and verified local copies of revisions.

#include "src/workspace/viewer_page.h"

#include "src/errors/viewer_error_message.h"
#include "src/home/cloud_revision_texts.h"

#include <QPointer>

namespace {

bool sameAccount(const std::optional<ViewerCloudAccount> &account, const QString &id)
{
    return account && account->id == id;
}

} // namespace

QCoro::Task<> ZorvelViewerPageState::openCloudProject(ViewerCloudProject project)
{
    const ViewerCloudBackup latest = project.latest;
    auto opening = openCloudBackup(std::move(project), latest);
    co_await opening;
}

QCoro::Task<> ZorvelViewerPageState::openCloudBackup(ViewerCloudProject project, ViewerCloudBackup revision)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || !m_account.account || m_account.openingCloudProjectId || busy() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const ViewerCloudAccount account = *m_account.account;
    const QString projectId = project.projectId;
    const int ticket = ++m_cloudCards.markerTickets;
    m_account.openingCloudProjectId = projectId;
    m_cloudCards.openingTicket = ticket;
    m_account.cloudLibraryMessage.reset();
    status(QStringLiteral("Varno pripravljam ") + cloudRevisionTitle(project, revision).toLower() + u'…');
    m_tab.statusIsError = false;
    rebuild();
    // The page is still there and the account is the one the open started with.
    const auto current = [&self, &account] {
        return self && self->isMounted() && sameAccount(self->m_account.account, account.id);
    };

    std::exception_ptr failure;
    try {
        auto downloading = service->downloadBackup(revision);
        const QString file = co_await downloading;
        if (current()) {
            if (revision.id == project.latest.id)
                retryCloudProjectPreview(project, account);
            OpenOptions options;
            options.cloudProjectId = projectId;
            options.cloudOwnerId = account.id;
            auto opening = openPath(file, options);
            co_await opening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isMounted())
        co_return;
    if (failure && current()) {
        const QString message = cloudLibraryError(failure);
        m_account.cloudLibraryMessage = message;
        status(message);
        m_tab.statusIsError = true;
    }
    if (m_account.openingCloudProjectId == projectId && m_cloudCards.openingTicket == ticket)
        m_account.openingCloudProjectId.reset();
    rebuild();
}
