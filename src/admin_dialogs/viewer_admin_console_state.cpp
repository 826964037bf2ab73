#include "src/admin_dialogs/viewer_admin_console_state.h"

#include <algorithm>

namespace {

const QString kLoadFailure = QStringLiteral("Podatkov trenutno ni mogoče osvežiti. Poskusi znova.");

bool blocksConsole(ViewerAdminFailure failure)
{
    return failure == ViewerAdminFailure::signInRequired || failure == ViewerAdminFailure::permissionDenied
        || failure == ViewerAdminFailure::accountChanged;
}

} // namespace

ViewerAdminConsoleState::ViewerAdminConsoleState(
    ViewerAdministration *administration, std::optional<QString> initialQuery, QObject *parent)
    : QObject(parent)
    , m_administration(administration)
    , m_appliedQuery(initialQuery.value_or(QString()).trimmed())
{
    m_owner = signedInId();
}

ViewerAdminConsoleState::~ViewerAdminConsoleState()
{
    close();
}

std::optional<QString> ViewerAdminConsoleState::signedInId() const
{
    if (!m_administration)
        return std::nullopt;
    const std::optional<ViewerCloudAccount> account = m_administration->account();
    if (!account || account->id.isEmpty())
        return std::nullopt;
    return account->id;
}

void ViewerAdminConsoleState::open()
{
    if (m_open || m_blocked)
        return;
    m_open = true;
    if (m_administration)
        m_subscription = connect(m_administration, &ViewerAdministration::accountChanges, this,
            &ViewerAdminConsoleState::accountChanged);
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::close()
{
    if (!m_open)
        return;
    ++m_generation;
    m_open = false;
    disconnect(m_subscription);
}

void ViewerAdminConsoleState::accountChanged(const std::optional<ViewerCloudAccount> &account)
{
    std::optional<QString> id;
    if (account && !account->id.isEmpty())
        id = account->id;
    if (id != m_owner)
        block();
}

bool ViewerAdminConsoleState::current(int generation) const
{
    return m_open && !m_blocked && generation == m_generation && signedInId() == m_owner;
}

QCoro::Task<> ViewerAdminConsoleState::load()
{
    if (!m_open || m_blocked || m_loading)
        co_return;
    const QPointer<ViewerAdminConsoleState> self(this);
    const int generation = ++m_generation;
    m_loading = true;
    m_message.reset();
    m_page.reset();
    Q_EMIT changed();

    const QPointer<ViewerAdministration> administration = m_administration;
    std::exception_ptr failure;
    try {
        bool admin = false;
        if (m_owner && administration) {
            QCoro::Task<bool> checking = administration->isViewerAdmin();
            admin = co_await checking;
        }
        if (!self)
            co_return;
        if (!admin || !administration) {
            if (current(generation))
                block();
            co_return;
        }
        if (!current(generation))
            co_return;
        QCoro::Task<ViewerAdminUsers> listing = administration->listViewerUsers(kPageSize, m_offset, m_appliedQuery);
        ViewerAdminUsers page = co_await listing;
        if (self && current(generation))
            m_page = std::move(page);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !current(generation))
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ViewerAdminException &error) {
            if (blocksConsole(error.failure())) {
                block();
                co_return;
            }
            m_message = error.message();
        } catch (...) {
            m_message = kLoadFailure;
        }
    }
    m_loading = false;
    Q_EMIT changed();
}

void ViewerAdminConsoleState::applySearch(const QString &fieldText)
{
    if (m_loading || m_blocked)
        return;
    m_appliedQuery = fieldText.trimmed();
    m_offset = 0;
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::refresh()
{
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::page(int delta)
{
    if (m_loading || m_blocked)
        return;
    m_offset = int(std::clamp<qint64>(qint64(m_offset) + delta, 0, kMaxOffset));
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::block()
{
    if (!m_open || m_blocked)
        return;
    ++m_generation;
    m_blocked = true;
    m_loading = false;
    m_page.reset();
    m_message.reset();
    Q_EMIT blocked();
    Q_EMIT changed();
}

bool ViewerAdminConsoleState::isOwnRow(const ViewerAdminUser &user) const
{
    return m_owner && user.userId.toLower() == m_owner->toLower();
}

bool ViewerAdminConsoleState::canManage(const ViewerAdminUser &user) const
{
    return m_open && !m_loading && !m_blocked && !isOwnRow(user) && !user.isAdmin;
}

QString ViewerAdminConsoleState::countLine() const
{
    return QStringLiteral("Najdenih uporabnikov: ") + QString::number(m_page ? m_page->total : 0);
}

QString ViewerAdminConsoleState::rangeText() const
{
    if (!m_page || m_page->total == 0)
        return QStringLiteral("0 zadetkov");
    return QString::number(qint64(m_offset) + 1) + QStringLiteral("–")
        + QString::number(qint64(m_offset) + qint64(m_page->items.size())) + QStringLiteral(" od ")
        + QString::number(m_page->total);
}

QString ViewerAdminConsoleState::emptyText() const
{
    return m_message ? QStringLiteral("Seznam trenutno ni na voljo.") : QStringLiteral("Ni zadetkov.");
}

bool ViewerAdminConsoleState::canGoPrevious() const
{
    return !m_loading && !m_blocked && m_offset != 0;
}

bool ViewerAdminConsoleState::canGoNext() const
{
    return !m_loading && !m_blocked && m_page
        && qint64(m_offset) + qint64(m_page->items.size()) < m_page->total;
}
