/*
 * Puts a session and lifetime layer over the transport it owns. Account questions and sign-in
 * calls go on to the transport; sign-in and sign-out first mark running library loads as outdated.
 * At the end, dispose() awaits the registered hooks stage by stage and then the transport, so
 * hooks must be added before it is called. Coroutines may outlive the service, which is why
 * guarded pointers are used across suspensions.
 */
#include "cloud/viewer_cloud_service.h"

#include "cloud/viewer_cloud_cache.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"

#include <QPointer>

QString viewerSessionStorageNotice(ViewerSessionStorageMode mode)
{
    switch (mode) {
    case ViewerSessionStorageMode::windowOnly:
        return QStringLiteral("Ločena prijava za to okno. Prijava v drugih oknih ostane nespremenjena.");
    case ViewerSessionStorageMode::storageUnavailable:
        return QStringLiteral("Prijava bo shranjena samo za to okno.");
    case ViewerSessionStorageMode::remembered:
        break;
    }
    // A remembered session needs no notice, so the text is empty.
    return {};
}

ViewerCloudService::ViewerCloudService(std::unique_ptr<SupabaseViewerCloudTransport> transport, QObject *parent)
    : ViewerCloudGateway(parent)
    , m_transport(std::move(transport))
    , m_previews(viewer_cloud_cache::defaultCacheDirectory)
    , m_backfill(viewer_cloud_cache::defaultCacheDirectory,
          [transport = QPointer<SupabaseViewerCloudTransport>(m_transport.get())] {
              return transport ? transport->account() : std::nullopt;
          })
{
    connectPreviewBackfill();
    connectLibraryLoads();
    connect(
        m_transport.get(), &SupabaseViewerCloudTransport::accountChanged, this, &ViewerCloudGateway::accountChanges);
}

ViewerCloudService::~ViewerCloudService() = default;

std::optional<ViewerCloudAccount> ViewerCloudService::account() const
{
    return m_transport->account();
}

ViewerSessionStorageMode ViewerCloudService::sessionStorageMode() const
{
    return m_transport->sessionStorageMode();
}

ViewerCloudAccount ViewerCloudService::requireAccount() const
{
    std::optional<ViewerCloudAccount> current = m_transport->account();
    if (!current)
        throw StateError(QStringLiteral("Prijava v Zorvel račun je potrebna."));
    return *std::move(current);
}

ViewerCloudAccount ViewerCloudService::requireVerifiedAccount(const std::optional<QString> &ownerId) const
{
    // One copy is tested and returned, so the checks and the result concern the same account.
    // Signed out, unverified and wrong owner all end in the same exception.
    std::optional<ViewerCloudAccount> current = m_transport->account();
    if (!current || !current->isVerified() || (ownerId && current->id != *ownerId))
        throw ViewerAccountRequiredException();
    return *std::move(current);
}

QCoro::Task<bool> ViewerCloudService::signIn(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    invalidateLibraryLoads();
    return m_transport->signIn(std::move(email), std::move(password), std::move(cancel));
}

QCoro::Task<bool> ViewerCloudService::signUp(
    QString email, QString password, std::shared_ptr<ViewerCloudRequestCancel> cancel)
{
    return m_transport->signUp(std::move(email), std::move(password), std::move(cancel));
}

QCoro::Task<> ViewerCloudService::signOut()
{
    invalidateLibraryLoads();
    return m_transport->signOut();
}

void ViewerCloudService::addReleaseHook(ReleaseStage stage, ReleaseHook hook)
{
    // The stage's value is the array index: loadScopes is 2, the last of three slots. A new stage
    // needs a larger array.
    m_releaseHooks[static_cast<std::size_t>(stage)].push_back(std::move(hook));
}

QCoro::Task<> ViewerCloudService::dispose()
{
    if (m_released)
        co_return;
    // Set before the first suspension, so a second call returns at once, even while the first is
    // still releasing.
    m_released = true;
    QPointer<ViewerCloudService> self(this);
    std::exception_ptr failure;
    // Moves the hooks into the coroutine's own frame, so the loop touches no member if the service
    // is destroyed during an await.
    const auto stages = std::exchange(m_releaseHooks, {});
    for (const std::vector<ReleaseHook> &hooks : stages) {
        std::vector<QCoro::Task<>> running;
        running.reserve(hooks.size());
        for (const ReleaseHook &hook : hooks) {
            try {
                // The tasks of a stage are all started before the first is awaited, which lets
                // them run side by side.
                running.push_back(hook());
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        for (QCoro::Task<> &task : running) {
            try {
                co_await task;
            } catch (...) {
                // Only the first failure is kept; later hooks and the transport still get their
                // turn, and it is thrown again at the end.
                if (!failure)
                    failure = std::current_exception();
            }
        }
    }
    if (self) {
        try {
            co_await m_transport->dispose();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
