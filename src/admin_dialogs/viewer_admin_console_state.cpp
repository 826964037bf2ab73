/*
 * Loads one page of users at a time and keeps what the console shows of it: the page or a message,
 * the offset and the applied search. Opening, searching, paging and refreshing all end in load,
 * which refuses to start while another load runs or the state is blocked. Each load announces
 * itself with changed before it waits and again when its outcome is stored. The base class
 * supplies the generation and ownership tests that decide whether that outcome still counts.
 */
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
    : ViewerAdminOwnedState(administration, parent)
    , m_appliedQuery(initialQuery.value_or(QString()).trimmed())
{
}

ViewerAdminConsoleState::~ViewerAdminConsoleState()
{
    close();
}

void ViewerAdminConsoleState::open()
{
    if (!openOwned())
        return;
    // A QCoro task starts at once and runs on after its handle is destroyed, so the load continues
    // when this function returns.
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::close()
{
    closeOwned();
}

QCoro::Task<> ViewerAdminConsoleState::load()
{
    if (!isOpen() || isBlocked() || m_loading)
        co_return;
    const QPointer<ViewerAdminConsoleState> self(this);
    const int generation = nextGeneration();
    m_loading = true;
    m_message.reset();
    m_page.reset();
    // Sent before the first wait, with the old page and message already gone, so the widgets can
    // show the loading state.
    Q_EMIT changed();

    // The failure is kept rather than handled in the catch, so that the test below drops an
    // outdated failure just as it drops an outdated page.
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> checking = adminCheck(generation);
        const bool ready = co_await checking;
        if (!self || !ready)
            co_return;
        QCoro::Task<ViewerAdminUsers> listing = m_administration->listViewerUsers(kPageSize, m_offset, m_appliedQuery);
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
                // block clears the loading flag and emits changed itself, so the lines at the end
                // of load are not needed here.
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
    // Tested before the query and offset change: load would refuse anyway, and the new values
    // would then not match the page still being fetched.
    if (m_loading || isBlocked())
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
    if (m_loading || isBlocked())
        return;
    // The sum is taken in 64 bits so it cannot overflow before the clamp. From offset 0 a delta of
    // -20 stays at 0; from 20 a delta of +20 gives 40.
    m_offset = int(std::clamp<qint64>(qint64(m_offset) + delta, 0, kMaxOffset));
    QCoro::Task<> loading = load();
}

void ViewerAdminConsoleState::block()
{
    // A state that blockOwned refuses to block emits nothing, so the signals below are not
    // repeated.
    if (!blockOwned())
        return;
    m_loading = false;
    m_page.reset();
    m_message.reset();
    Q_EMIT blocked();
    Q_EMIT changed();
}

bool ViewerAdminConsoleState::isOwnRow(const ViewerAdminUser &user) const
{
    return isOwner(user.userId);
}

bool ViewerAdminConsoleState::canManage(const ViewerAdminUser &user) const
{
    return isOpen() && !m_loading && !isBlocked() && !isOwnRow(user) && !user.isAdmin;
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
    // Depends on the offset alone, so going back stays possible after a failed load has left no
    // page.
    return !m_loading && !isBlocked() && m_offset != 0;
}

bool ViewerAdminConsoleState::canGoNext() const
{
    // With a total of 57, offset 20 and 20 items give 40 < 57, so there is a next page; offset 40
    // and 17 items give 57, so there is none.
    return !m_loading && !isBlocked() && m_page && qint64(m_offset) + qint64(m_page->items.size()) < m_page->total;
}
