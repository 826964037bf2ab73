// The page's side of the Ovrik bridge: each launch (refused while the page cannot take it, shown
// unless it is a background one, run through the bridge service, its receipt explained), the
// service's three hooks, and the timer that ends a hidden process after its last request.

#include "src/workspace/viewer_page.h"

#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/ovrik/viewer_ovrik_receipt.h"
#include "src/ovrik_dialog/viewer_ovrik_connection_dialog.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr char32_t kOvrikLinkOffGlyph = 0xE16F;
// A receipt is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxReceiptBytes = 1 << 20;

QPushButton *ovrikFailureButton(const QString &key, const QString &text, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The failure dialog "Povezava s Ovrikom": true when the user chose "Prijava v Cloud".
QCoro::Task<bool> askAboutOvrikFailure(QWidget *parent, QString message, bool offerSignIn)
{
    auto *text = new QLabel(message);
    text->setObjectName(QStringLiteral("ovrik-failure-message"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    QPushButton *close = ovrikFailureButton(QStringLiteral("ovrik-failure-close"), QStringLiteral("Zapri"), "text");
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Povezava s Ovrikom");
    content.icon = kOvrikLinkOffGlyph;
    content.body = text;
    content.actions = {close};
    QPushButton *signIn = nullptr;
    if (offerSignIn) {
        signIn = ovrikFailureButton(QStringLiteral("ovrik-failure-sign-in"), QStringLiteral("Prijava v Cloud"), "filled");
        content.actions.append(signIn);
    }
    content.maxWidth = 520;
    QPointer<ViewerModalDialog> dialog = new ViewerModalDialog(std::move(content), parent);
    dialog->setObjectName(QStringLiteral("ovrik-failure-dialog"));
    dialog->setWindowTitle(QStringLiteral("Povezava s Ovrikom"));
    QObject::connect(close, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    if (signIn)
        QObject::connect(signIn, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    dialog->open();
    auto answered = viewerOvrikDialogResult(dialog.data());
    const int result = co_await answered;
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

// The receipt beside a request file ("<request>.receipt.json" for "<request>.json"), when it is
// there and is a JSON object.
std::optional<nlohmann::ordered_json> readOvrikReceipt(const QString &requestFile)
{
    if (!requestFile.endsWith(QStringLiteral(".json")))
        return std::nullopt;
    QFile file(requestFile.chopped(5) + QStringLiteral(".receipt.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxReceiptBytes + 1);
    if (bytes.size() > kMaxReceiptBytes)
        return std::nullopt;
    auto value = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

QString ovrikReceiptText(const nlohmann::ordered_json &receipt, const char *key)
{
    const auto found = receipt.find(key);
    return found != receipt.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

} // namespace

ViewerOvrikBridgeService::Callbacks ZorvelViewerPageState::ovrikCallbacks()
{
    QPointer<ZorvelViewerPageState> self(this);
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.isProjectBusy = [self](const QString &cloudProjectId) {
        return !self || self->isProjectBusyForOvrik(cloudProjectId);
    };
    callbacks.confirmConnection = [self](ViewerOvrikRequest request, QList<ViewerCloudProject> projects) {
        return confirmOvrikConnection(self, std::move(request), std::move(projects));
    };
    callbacks.openRoom = [self](ViewerOvrikBridgeResult result) {
        return openOvrikRoomThrough(self, std::move(result));
    };
    return callbacks;
}

QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> ZorvelViewerPageState::confirmOvrikConnection(
    QPointer<ZorvelViewerPageState> self, ViewerOvrikRequest request, QList<ViewerCloudProject> projects)
{
    if (!self || self->ovrikInteractionBlocked())
        throw ovrik_failures::pageBlocked();
    auto asking = ViewerOvrikConnectionDialog::ask(self->m_page, std::move(request), std::move(projects));
    std::optional<ViewerOvrikConnectionChoice> choice = co_await asking;
    // A dialog that went with the page is no answer of the user's.
    if (!self || !self->isMounted())
        throw ovrik_failures::pageBlocked();
    co_return choice;
}

QCoro::Task<> ZorvelViewerPageState::openOvrikRoomThrough(
    QPointer<ZorvelViewerPageState> self, ViewerOvrikBridgeResult result)
{
    if (!self)
        throw ovrik_failures::pageBusyWithProject();
    auto opening = self->openOvrikRoom(std::move(result));
    co_await opening;
}

QCoro::Task<> ZorvelViewerPageState::openOvrikRoom(ViewerOvrikBridgeResult result)
{
    if (ovrikInteractionBlocked())
        throw ovrik_failures::pageBusyWithProject();
    const auto unavailable = [] {
        return ViewerOvrikBridgeException(
            QStringLiteral("project_unavailable"), QStringLiteral("Projekta ni mogoče odpreti v Viewerju."));
    };
    QPointer<ZorvelViewerPageState> self(this);
    if (result.sharedProject) {
        // A team-shared project opens through the page's team glue, as a view-only tab.
        auto opening = openSharedProject(*result.sharedProject);
        co_await opening;
    } else if (result.project) {
        auto opening = openCloudProject(*result.project);
        co_await opening;
    }
    if (!self || !isMounted() || !m_tab.package || m_tab.package->project.id != result.projectId())
        throw unavailable();
    if (result.sharedProject) {
        if (!m_tab.sharedProject || m_tab.sharedProject->project().identity() != result.sharedProject->identity())
            throw unavailable();
    } else if (!cloudService() || !m_account.account || m_tab.cloudOwnerId != m_account.account->id) {
        throw unavailable();
    }
    const std::optional<QString> &room = result.request.selectedRoomId();
    if (!room)
        co_return;
    const std::optional<QString> spaceId = result.roomMappings.value(*room);
    const QList<ZorvelSpace> &spaces = m_tab.package->spaces;
    const auto space = std::find_if(spaces.cbegin(), spaces.cend(),
        [&spaceId](const ZorvelSpace &candidate) { return spaceId && candidate.id == *spaceId; });
    if (space == spaces.cend())
        throw ViewerOvrikBridgeException(
            QStringLiteral("room_unavailable"), QStringLiteral("Povezani prostor ni na voljo. Najprej uskladi projekt."));
    auto selecting = selectSpaceFromTree(*space);
    co_await selecting;
}

QCoro::Task<> ZorvelViewerPageState::handleOvrikLaunch(WindowsOvrikBridgeLaunch launch)
{
    if (!isMounted())
        co_return;
    // Decided before anything waits.
    const bool anotherInFlight = m_host.ovrikLaunchesInFlight > 0;
    const bool blocked = anotherInFlight || ovrikInteractionBlocked();
    if (m_host.backgroundExitTimer)
        m_host.backgroundExitTimer->stop();
    ++m_host.ovrikLaunchesInFlight;
    QPointer<ZorvelViewerPageState> self(this);
    // The service outlives the page while it works; the launch keeps it.
    const std::shared_ptr<ViewerOvrikBridgeService> bridge = m_host.ovrikBridge;

    if (bridge && blocked) {
        // Ovrik sends it again later; one that cannot be read is refused as a run would refuse it.
        // Another launch under way may be a hidden one: then no window of the viewer's is open.
        const ViewerOvrikBridgeException refusal
            = anotherInFlight ? ovrik_failures::viewerBusyWithRequests() : ovrik_failures::pageBlocked();
        try {
            auto reading = ViewerOvrikBridgeService::readOrReject(bridge->store(), launch.path);
            const std::optional<ViewerOvrikEnvelope> envelope = co_await reading;
            // Under its claim: a request another process holds is answered by that process. A claim
            // that cannot be made here is answered with what is wrong.
            std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim;
            std::optional<ViewerOvrikBridgeException> unclaimable;
            try {
                claim = envelope ? bridge->store().claim(envelope->request.requestId()) : nullptr;
            } catch (const ViewerOvrikBridgeException &failure) {
                unclaimable = failure;
            }
            if (claim || unclaimable) {
                auto writing = bridge->store().receipt(*envelope, ovrikFailureReceipt(unclaimable.value_or(refusal)));
                co_await writing;
            }
        } catch (...) {
        }
    } else if (bridge) {
        // A failure here (the window not shown, no receipt written) ends the launch unseen.
        try {
            if (!launch.background) {
                m_host.backgroundLaunch = false;
                m_environment->ovrikShow();
            }
            auto handling = bridge->handle(launch.path, launch.background, launch.onlyWithoutReceipt);
            co_await handling;
            if (self && isMounted()) {
                auto explaining = explainOvrikReceipt(bridge, launch);
                co_await explaining;
            }
            if (self && isMounted() && m_account.account) {
                auto refreshing = refreshCloudProjects(true);
                co_await refreshing;
            }
        } catch (...) {
        }
    }
    if (self)
        finishOvrikLaunch();
}

QCoro::Task<> ZorvelViewerPageState::explainOvrikReceipt(
    std::shared_ptr<ViewerOvrikBridgeService> bridge, WindowsOvrikBridgeLaunch launch)
{
    QPointer<ZorvelViewerPageState> self(this);
    try {
        auto reading = bridge->store().read(launch.path);
        const ViewerOvrikEnvelope envelope = co_await reading;
        const std::optional<nlohmann::ordered_json> receipt = readOvrikReceipt(envelope.file);
        if (!self || !isMounted() || !receipt)
            co_return;
        const QString status = ovrikReceiptText(*receipt, "status");
        if (launch.background || ovrikInteractionBlocked() || status == u"connected" || status == u"opened"
            || status == u"synced")
            co_return;
        auto asking = askAboutOvrikFailure(
            m_page, ovrikReceiptText(*receipt, "message"), ovrikReceiptText(*receipt, "code") == u"needs_sign_in");
        const bool signIn = co_await asking;
        if (!signIn || !self || !isMounted())
            co_return;
        auto showing = showCloudProjects(false);
        co_await showing;
        if (!self || !isMounted() || !cloudService() || !m_account.account)
            co_return;
        auto again = bridge->handle(envelope.file, false);
        co_await again;
    } catch (...) {
        // The receipt, the dialog and the second run never fail the launch.
    }
}

void ZorvelViewerPageState::finishOvrikLaunch()
{
    --m_host.ovrikLaunchesInFlight;
    if (!isMounted() || !m_host.backgroundLaunch || m_host.ovrikLaunchesInFlight > 0)
        return;
    if (!m_host.backgroundExitTimer) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, &ZorvelViewerPageState::backgroundExitTimerFired);
        m_host.backgroundExitTimer = timer;
    }
    m_host.backgroundExitTimer->setInterval(m_environment->duration(std::chrono::milliseconds(500)));
    m_host.backgroundExitTimer->start();
}

void ZorvelViewerPageState::backgroundExitTimerFired()
{
    if (!isMounted() || !m_host.backgroundLaunch || m_host.ovrikLaunchesInFlight > 0)
        return;
    if (const std::function<void()> &done = m_page->values().onBackgroundLaunchDone)
        done();
}
