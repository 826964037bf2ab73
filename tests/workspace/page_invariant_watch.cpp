// Invariants every page test checks, whatever it drives: a listener of the test program watches
// each shown page from the start of a test to its end.
//
// - After an account change, no tab, status, library list or shown text of the old account remains
//   (checked once the change has been handled and any question about unsaved edits answered).
// - While the pointer rests on the home screen, no widget under it moves, and none moves to under it
//   (the user's own input and running animations start a new rest).
// - While the page knows the link to the cloud is lost, no shown card or tab goes.
//
// It costs one type test per event, and a few map lookups per move while the pointer rests.

#include "src/errors/viewer_cloud_failures.h"
#include "src/home/cloud_project_card.h"
#include "src/home/viewer_shared_project_grid.h"
#include "src/home/viewer_shared_projects_panel.h"
#include "src/home/viewer_shift_hold.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using Access = ZorvelViewerPageTestAccess;

// Where a widget is named in a failure: its class and key, and those above it up to a keyed one.
std::string describe(const QWidget *widget)
{
    QStringList parts;
    for (const QWidget *each = widget; each; each = each->parentWidget()) {
        parts.prepend(QString::fromLatin1(each->metaObject()->className())
            + (each->objectName().isEmpty() ? QString() : u'#' + each->objectName()));
        if (!each->objectName().isEmpty() && each != widget)
            break;
    }
    return parts.join(QStringLiteral(" > ")).toStdString();
}

// A page guard that never casts a page whose destructor has run: the page's state goes first, and
// from then on the page counts as gone (a cast while QWidget's own destructor runs is undefined).
class PageGuard
{
public:
    PageGuard() = default;
    PageGuard(ZorvelViewerPage *page)
        : m_page(page), m_state(page ? &page->state() : nullptr)
    {
    }
    ZorvelViewerPage *get() const { return m_state && m_page ? static_cast<ZorvelViewerPage *>(m_page.data()) : nullptr; }
    operator ZorvelViewerPage *() const { return get(); }
    ZorvelViewerPage *operator->() const { return get(); }

private:
    QPointer<QWidget> m_page;
    QPointer<QObject> m_state;
};

class PageInvariantWatch : public QObject
{
public:
    void start()
    {
        qApp->installEventFilter(this);
        for (QWidget *top : QApplication::topLevelWidgets())
            for (ZorvelViewerPage *page : top->findChildren<ZorvelViewerPage *>())
                if (page->isVisible())
                    attach(page);
    }

    void stop()
    {
        qApp->removeEventFilter(this);
        for (Watched &watched : m_pages)
            QObject::disconnect(watched.statusConnection), QObject::disconnect(watched.accountConnection);
        m_pages.clear();
        m_rest = {};
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            if (auto *page = qobject_cast<ZorvelViewerPage *>(object))
                attach(page);
            break;
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Seen by the window first; a widget without tracking never sees a plain move.
            m_pointer = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            beginRest();
            break;
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
            beginRest();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (m_rest.widget && object->isWidgetType())
                checkRest(static_cast<QWidget *>(object), event);
            break;
        case QEvent::Hide:
            if (object->isWidgetType() && !m_pages.isEmpty())
                checkRemoval(static_cast<QWidget *>(object));
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Watched
    {
        PageGuard page;
        // Gone before the page's own destructor ends.
        QPointer<ZorvelViewerPageState> state;
        std::optional<ViewerCloudAccount> account;
        // Each status text and the account signed in when it was last set.
        QHash<QString, std::optional<QString>> statusAccounts;
        // The tabs shown while the link was last known to work.
        QStringList tabsWhileLinked;
        QMetaObject::Connection statusConnection;
        QMetaObject::Connection accountConnection;
    };

    struct Rest
    {
        QPointer<QWidget> widget;
        PageGuard page;
        QPoint place;
    };

    // The watched page while its state lives.
    Watched *watchedOf(const ZorvelViewerPage *page)
    {
        for (Watched &watched : m_pages)
            if (watched.page == page && watched.state)
                return &watched;
        return nullptr;
    }

    void attach(ZorvelViewerPage *page)
    {
        if (watchedOf(page))
            return;
        m_pages.append({ page, &page->state(), page->state().account(), {}, tabKeys(page->state()), {}, {} });
        Watched &watched = m_pages.last();
        PageGuard guarded(page);
        watched.statusConnection = connect(&page->state(), &ZorvelViewerPageState::statusChanged, this,
            [this, guarded](const QString &text) {
                if (Watched *each = guarded ? watchedOf(guarded) : nullptr) {
                    const auto &account = guarded->state().account();
                    each->statusAccounts.insert(text, account ? std::optional(account->id) : std::nullopt);
                    noteTabs(*each);
                }
            });
        if (const auto &cloud = page->values().cloudService) {
            // Connected after the page's own handler, which runs first.
            watched.accountConnection = connect(cloud.get(), &ViewerCloudGateway::accountChanges, this,
                [this, guarded](const std::optional<ViewerCloudAccount> &account) {
                    Watched *each = guarded ? watchedOf(guarded) : nullptr;
                    if (!each)
                        return;
                    const std::optional<ViewerCloudAccount> old = std::exchange(each->account, account);
                    each->tabsWhileLinked = tabKeys(guarded->state());
                    if (old && (!account || account->id != old->id))
                        QTimer::singleShot(0, this, [this, guarded, old = *old] { checkAccountLeft(guarded, old); });
                });
        }
    }

    static QStringList tabKeys(const ZorvelViewerPageState &state)
    {
        QStringList keys;
        for (const auto &session : state.sessions())
            keys.append(session->key);
        return keys;
    }

    static bool linkLost(const ZorvelViewerPageState &state)
    {
        return Access::account(state).cloudLoadIssue == ViewerCloudLoadIssue::unavailable
            || state.teamError() == ViewerTeamException::textOf(ViewerTeamFailure::unavailable)
            || state.statusMessage() == ZorvelViewerPageState::cloudLinkLostStatus();
    }

    // The page is handling an account change: the service names another account than the page had.
    static bool changingAccount(const Watched &watched)
    {
        const auto &cloud = watched.page->values().cloudService;
        const std::optional<ViewerCloudAccount> now = cloud ? cloud->account() : std::nullopt;
        return (now ? std::optional(now->id) : std::nullopt)
            != (watched.account ? std::optional(watched.account->id) : std::nullopt);
    }

    // The tabs while the link works; while it is lost, none of them may have gone.
    void noteTabs(Watched &watched)
    {
        if (!watched.state)
            return;
        const ZorvelViewerPageState &state = *watched.state;
        if (changingAccount(watched))
            return;
        const QStringList now = tabKeys(state);
        if (!linkLost(state)) {
            watched.tabsWhileLinked = now;
            return;
        }
        for (const QString &key : std::as_const(watched.tabsWhileLinked)) {
            if (!now.contains(key)) {
                ADD_FAILURE() << "A lost link closed the tab of " << key.toStdString();
                watched.tabsWhileLinked = now;
                return;
            }
        }
    }

    // --- An account change leaves nothing of the old account.

    void checkAccountLeft(PageGuard page, ViewerCloudAccount old)
    {
        if (!page || !watchedOf(page))
            return;
        // A question about a tab's unsaved edits is answered, and its answer carried out, first.
        if (auto *question = page->window()->findChild<ViewerDiscardChangesDialog *>()) {
            connect(question, &QObject::destroyed, this, [this, page, old] {
                QTimer::singleShot(0, this, [this, page, old] { checkAccountLeft(page, old); });
            });
            return;
        }
        const ZorvelViewerPageState &state = page->state();
        const Watched *watched = watchedOf(page);
        const auto report = [&](const std::string &what) {
            ADD_FAILURE() << "After " << old.email.toStdString() << " left, " << what;
        };
        for (const auto &session : state.sessions()) {
            if (session->state.cloudOwnerId == old.id)
                report("the tab " + session->title.toStdString() + " of its own cloud project is open");
            if (session->state.sharedProject && !state.account())
                report("the shared project's tab " + session->title.toStdString() + " is open");
        }
        const auto oldStatus = [&](const QString &text) {
            return watched && !text.isEmpty() && text != ZorvelViewerPageState::kIdleStatus
                && watched->statusAccounts.value(text) == std::optional(old.id);
        };
        if (oldStatus(state.statusMessage()))
            report("the status line reads its result \"" + state.statusMessage().toStdString() + '"');
        for (const auto &session : state.sessions())
            if (oldStatus(session->state.statusMessage))
                report("the tab " + session->title.toStdString() + " keeps its status \""
                    + session->state.statusMessage.toStdString() + '"');
        // Signed out, nothing of a library is held (the next account's library may already have come,
        // and a stand-in gateway lists the same projects for every account).
        const auto &library = Access::account(state);
        const bool signedOut = !state.account();
        for (const auto *list : { &library.cloudProjects, &library.archivedCloudProjects })
            for (const ViewerCloudProject &project : *list)
                if (signedOut)
                    report("the library holds its project " + project.projectName.toStdString());
        for (const QString &id : library.cloudPreviews.keys() + library.projectCovers.keys())
            if (!state.currentCloudProject(id))
                report("a preview or cover of its project " + id.toStdString() + " is held");
        if (signedOut && (!state.sharedProjects().isEmpty() || state.teamOverview()))
            report("its teams or shared projects are held");
        for (const ViewerSharedProjectsPanel *panel : page->findChildren<ViewerSharedProjectsPanel *>())
            if (signedOut && !panel->previews().isEmpty())
                report("the shared section holds its previews");
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (const CloudHomeProjectCard *card : top->findChildren<CloudHomeProjectCard *>())
                if (signedOut && card->isVisible())
                    report("its project card " + card->view().project.projectName.toStdString() + " is shown");
            const bool sameEmail = state.account() && state.account()->email == old.email;
            for (const QLabel *label : top->findChildren<QLabel *>())
                if (!sameEmail && label->isVisible() && label->text().contains(old.email, Qt::CaseInsensitive))
                    report("its address shows in " + describe(label));
        }
    }

    // --- Nothing moves under a resting pointer on the home screen.

    void beginRest()
    {
        m_rest = {};
        const int serial = ++m_restSerial;
        // The input's own effects (posted layouts included) come first.
        QTimer::singleShot(0, this, [this, serial] {
            QTimer::singleShot(0, this, [this, serial] {
                if (serial == m_restSerial)
                    takeRest();
            });
        });
    }

    void takeRest()
    {
        m_rest = {};
        if (!m_pointer)
            return;
        QWidget *under = QApplication::widgetAt(*m_pointer);
        for (const Watched &watched : std::as_const(m_pages)) {
            if (!watched.page || !watched.state || !under || !watched.page->isAncestorOf(under))
                continue;
            const auto *hold = watched.page->findChild<ViewerShiftHold *>();
            if (!hold || !hold->holding())
                return;
            m_rest = { under, watched.page, under->mapTo(under->window(), QPoint(0, 0)) };
            return;
        }
    }

    bool animating(const ZorvelViewerPage *page) const
    {
        for (const QAbstractAnimation *animation : page->window()->findChildren<QAbstractAnimation *>())
            if (animation->state() == QAbstractAnimation::Running)
                return true;
        return false;
    }

    void checkRest(QWidget *moved, QEvent *event)
    {
        QWidget *under = m_rest.widget;
        if (!m_rest.page || !under || !under->isVisible()) {
            m_rest = {};
            return;
        }
        const auto *hold = m_rest.page->findChild<ViewerShiftHold *>();
        if (!hold || !hold->holding())
            return;
        QWidget *window = under->window();
        if (moved == under || moved->isAncestorOf(under)) {
            // Judged once the pass that moved it has ended: a place taken and left within one pass
            // is never drawn.
            if (!m_restCheckQueued) {
                m_restCheckQueued = true;
                QTimer::singleShot(0, this, [this] {
                    m_restCheckQueued = false;
                    settleRest();
                });
            }
            return;
        }
        // A widget that moves to under the pointer from elsewhere.
        if (event->type() != QEvent::Move || !moved->isVisible() || moved->window() != window
            || !m_rest.page->isAncestorOf(moved))
            return;
        const QPoint at = moved->mapFromGlobal(*m_pointer);
        const QPoint shift = static_cast<QMoveEvent *>(event)->pos() - static_cast<QMoveEvent *>(event)->oldPos();
        if (moved->rect().contains(at) && !moved->rect().contains(at + shift) && !animating(m_rest.page)) {
            ADD_FAILURE() << "Under a resting pointer " << describe(moved) << " moved in from (" << shift.x() << ", "
                          << shift.y() << ") away";
        }
    }

    void settleRest()
    {
        QWidget *under = m_rest.widget;
        if (!m_rest.page || !under || !under->isVisible())
            return;
        const auto *hold = m_rest.page->findChild<ViewerShiftHold *>();
        if (!hold || !hold->holding())
            return;
        const QPoint place = under->mapTo(under->window(), QPoint(0, 0));
        if (place == m_rest.place)
            return;
        if (!animating(m_rest.page)) {
            ADD_FAILURE() << "Under a resting pointer " << describe(under) << " moved from (" << m_rest.place.x() << ", "
                          << m_rest.place.y() << ") to (" << place.x() << ", " << place.y() << ')';
        }
        m_rest.place = place;
    }

    // --- A lost link removes nothing shown.

    void checkRemoval(QWidget *hidden)
    {
        for (Watched &watched : m_pages) {
            if (!watched.page || !watched.state || hidden->window() != watched.page->window())
                continue;
            const ZorvelViewerPageState &state = watched.page->state();
            noteTabs(watched);
            if (changingAccount(watched) || !linkLost(state))
                return;
            if (const auto *card = qobject_cast<CloudHomeProjectCard *>(hidden)) {
                if (!state.currentCloudProject(card->view().project.projectId))
                    ADD_FAILURE() << "A lost link removed the card of " << card->view().project.projectName.toStdString();
            } else if (const auto *shared = dynamic_cast<ViewerSharedProjectCard *>(hidden)) {
                bool listed = false;
                for (const ViewerTeamSharedProject &project : state.sharedProjects())
                    listed = listed || project.identity() == shared->identity();
                if (!listed && !shared->identity().isEmpty())
                    ADD_FAILURE() << "A lost link removed the shared card of " << shared->identity().toStdString();
            }
            return;
        }
    }

    QList<Watched> m_pages;
    std::optional<QPoint> m_pointer;
    Rest m_rest;
    int m_restSerial = 0;
    bool m_restCheckQueued = false;
};

class PageInvariantListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override
    {
        if (!qApp || !qobject_cast<QApplication *>(qApp))
            return;
        m_watch = std::make_unique<PageInvariantWatch>();
        m_watch->start();
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (m_watch)
            m_watch->stop();
        m_watch.reset();
    }

    std::unique_ptr<PageInvariantWatch> m_watch;
};

const bool g_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new PageInvariantListener);
    return true;
}();

} // namespace
