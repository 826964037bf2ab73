// The keyboard walker: every screen of its list is reached as a user would, walked by Tab and the arrow
// keys, and the controls of its table pressed with Return or Space (what they open answered); after every
// key the focus is on a shown, enabled control of the active window, inside the dialog that is shown,
// with the ring after keyboard use; after a press it is on that control, on what the press opened or on
// the nearest control of its region, and a second press acts on no other control. Locally, against the
// loopback cloud as the owner of its projects, and as an administrator. Screens it could not reach fail.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/tab_order_walk.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/cloud_page_test_support.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/sample_project_page.h"
#include "tests/workspace/viewer_page_test_access.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_modal_dialog.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace walker {

QString describe(const QWidget *widget)
{
    return widget ? tab_order::describe(widget) + QStringLiteral(" [") + viewerFocusKey(widget) + u']'
                  : QStringLiteral("(nothing)");
}

bool isScrollContainer(const QWidget *widget)
{
    return qobject_cast<const QAbstractScrollArea *>(widget) && !qobject_cast<const QAbstractItemView *>(widget)
        && !qobject_cast<const QTextEdit *>(widget) && !qobject_cast<const QPlainTextEdit *>(widget);
}

bool isTextField(const QWidget *widget)
{
    return qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || (qobject_cast<const QComboBox *>(widget) && static_cast<const QComboBox *>(widget)->isEditable());
}

// Widgets whose arrow keys change a value rather than move: walked by Tab only.
bool takesArrowsAsValue(const QWidget *widget)
{
    return isTextField(widget) || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSlider *>(widget)
        || qobject_cast<const QAbstractItemView *>(widget) || widget->objectName() == u"viewer-canvas";
}

// Actions the walker never presses, whatever screen shows them.
const QStringList &neverPressed()
{
    static const QStringList keys { QStringLiteral("sign-out"), QStringLiteral("delete"), QStringLiteral("odjava"),
        QStringLiteral("remove"), QStringLiteral("block") };
    return keys;
}

bool mayPress(const QString &controlKey)
{
    const QString key = controlKey.toLower();
    return std::none_of(neverPressed().begin(), neverPressed().end(), [&key](const QString &word) { return key.contains(word); });
}

// What breaks the focus rule in `window` now; empty when nothing does.
QString brokenRule(QWidget *window)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("the focus is on nothing");
    // A file dialog is a window of its own, active while it is shown.
    if (focus->window() != window && !(qobject_cast<QFileDialog *>(focus->window()) && focus->window()->isVisible()))
        return QStringLiteral("the focus is in another window: ") + describe(focus);
    if (!focus->isVisible() || !focus->isEnabled())
        return QStringLiteral("the focus is on a hidden or disabled widget: ") + describe(focus);
    if (ViewerModalDialog *modal = ViewerModalDialog::topOverlayIn(window); modal && !modal->isAncestorOf(focus))
        return QStringLiteral("the focus left the dialog ") + describe(modal) + QStringLiteral(" for ") + describe(focus);
    // A scroll area is a stop only while what it holds is none (the keyboard scrolls it); a widget that
    // takes the focus by a click alone (the canvas) is a control too.
    if (focus->focusPolicy() == Qt::NoFocus || (isScrollContainer(focus) && !viewerTabStops(focus).isEmpty()))
        return QStringLiteral("the focus is on a container: ") + describe(focus);
    const bool stop = (focus->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
    if (stop && viewerKeyboardInUse() && !isTextField(focus) && !focus->property("viewerOwnFocusIndicator").toBool()
        && viewerFocusRingTarget() != focus)
        return QStringLiteral("no ring on ") + describe(focus);
    return {};
}

// Presses keys on one window and checks the rule after each; `idle` tells when the page's work is done.
class Walker
{
public:
    Walker(QWidget *window, std::function<bool()> idle)
        : m_window(window)
        , m_idle(std::move(idle))
    {
    }

    void setScreen(const QString &screen) { m_screen = screen; }

    // Presses `key` on the focused widget (on the window when nothing has the focus), waits until the
    // page is idle and checks the rule.
    void press(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *focus = QApplication::focusWidget();
        const QString before = describe(focus);
        QTest::keyClick(focus ? focus : m_window.data(), Qt::Key(key), modifiers);
        settle();
        waitUntil([this] { return m_idle() && !holding(); });
        settle();
        if (!m_window)
            return;
        const QString broken = brokenRule(m_window);
        if (!broken.isEmpty())
            fail(QKeySequence(int(modifiers) | key).toString() + QStringLiteral(" on ") + before + QStringLiteral(": ")
                + broken);
    }

    // Tab through `scope` once round (and a step more), with Right and Left at each stop that moves by them.
    void walk(QWidget *scope)
    {
        if (!scope)
            return;
        const qsizetype stops = std::min<qsizetype>(viewerTabStops(scope).size(), 70);
        for (qsizetype i = 0; i <= stops; ++i) {
            press(Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (focus && !takesArrowsAsValue(focus)) {
                press(Qt::Key_Right);
                press(Qt::Key_Left);
            }
        }
    }

    // Gives the focus to the control `key` as Tab does, after a key press.
    bool reach(const QString &key)
    {
        QWidget *control = nullptr;
        waitUntil([&] {
            for (QWidget *widget : m_window->findChildren<QWidget *>())
                if (widget->isVisible() && widget->isEnabled() && viewerFocusKey(widget) == key)
                    control = widget;
            return control != nullptr;
        });
        if (!control) {
            fail(QStringLiteral("cannot reach ") + key);
            return false;
        }
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_Shift);
        settle();
        return QApplication::focusWidget() == control;
    }

    // Presses `key` twice on the control `controlKey`, `answer` answering what each press opened; after
    // each the focus is on the control, or on `nearest` (the region's control that stands in for one that
    // went), and the second press acts on no other control.
    void pressTwice(const QString &controlKey, int key, const std::function<void(int press)> &answer = {},
        const QStringList &nearest = {})
    {
        if (!mayPress(controlKey)) {
            fail(controlKey + QStringLiteral(" is among the actions never pressed"));
            return;
        }
        if (!reach(controlKey))
            return;
        for (int press = 0; press < 2; ++press) {
            this->press(key);
            if (answer)
                answer(press);
            settle();
            waitUntil([this] { return m_idle() && !holding(); });
            settle();
            // The first press leaves the focus on the control, so that the second acts on it again; after
            // the second it may stand on the region's control that takes over (the row's other arrow).
            const QString now = QApplication::focusWidget() ? viewerFocusKey(QApplication::focusWidget()) : QString();
            if (now != controlKey && (press == 0 || !nearest.contains(now)))
                fail(QStringLiteral("after press %1 on %2 the focus is on %3")
                         .arg(press + 1)
                         .arg(controlKey, describe(QApplication::focusWidget())));
            const QString broken = brokenRule(m_window);
            if (!broken.isEmpty())
                fail(QStringLiteral("after press %1 on %2: ").arg(press + 1).arg(controlKey) + broken);
        }
    }

    void fail(const QString &what)
    {
        ADD_FAILURE() << m_screen.toStdString() << ": " << what.toStdString();
    }

    // A screen the walker could not reach.
    void unreached(const QString &screen)
    {
        ADD_FAILURE() << "screen not reached: " << screen.toStdString();
    }

private:
    // A container holds the focus for a control that is not back yet (shown again once a check answers).
    static bool holding()
    {
        QWidget *focus = QApplication::focusWidget();
        return focus && !focus->property("viewerHeldFocusKey").toString().isEmpty();
    }

    QPointer<QWidget> m_window;
    std::function<bool()> m_idle;
    QString m_screen;
};

void activate(QWidget *window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    settle();
}

QDialog *shownDialog(QWidget &page, const QString &key)
{
    QDialog *dialog = page.findChild<QDialog *>(key);
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Escape until the dialog `key` is gone.
void leave(Walker &walk, QWidget &page, const QString &key)
{
    for (int i = 0; i < 3 && shownDialog(page, key); ++i)
        walk.press(Qt::Key_Escape);
    if (shownDialog(page, key))
        walk.fail(key + QStringLiteral(" does not close on Escape"));
}

// A screen: how it is reached (false when it could not be), and what is walked and pressed on it.
struct Screen
{
    const char *name;
    std::function<bool()> reach;
    std::function<void(Walker &)> walk;
};

void walkScreens(Walker &walk, const QList<Screen> &screens)
{
    for (const Screen &screen : screens) {
        walk.setScreen(QString::fromLatin1(screen.name));
        if (!screen.reach()) {
            walk.unreached(QString::fromLatin1(screen.name));
            continue;
        }
        screen.walk(walk);
    }
}

} // namespace walker

class ViewerPageKeyboardWalkerTest : public PageWithOwnFoldersTest
{
protected:
    void SetUp() override { installViewerKeyboardFocus(*qApp); }
};

// The local screens at 1024 × 600: home, a project, editor mode, two tabs chosen and closed by keyboard,
// the settings and about dialogs.
TEST_F(ViewerPageKeyboardWalkerTest, TheFocusRuleHoldsOnEveryLocalScreen)
{
    showActivePage(QSize(1024, 600));
    ZorvelViewerPageState &state = page->state();
    walker::Walker walk(page.get(), [&state] { return !state.busy(); });
    const QString photo = QDir(files.path()).filePath(QStringLiteral("soba.jpg"));
    {
        QFile file(photo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(fixtures::colouredJpegPhotos(1, QStringLiteral("soba-")).constFirst().image);
    }
    const auto tabKey = [&state](int index, const char *prefix) {
        return index < state.sessions().size() ? QString::fromLatin1(prefix) + state.sessions()[index]->key : QString();
    };
    const auto dialogScreen = [&](const char *name, QString opener, QString key) {
        return walker::Screen { name,
            [&, opener, key] {
                if (!walk.reach(opener))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] { return walker::shownDialog(*page, key) != nullptr; });
            },
            [&, opener, key](walker::Walker &w) {
                w.walk(walker::shownDialog(*page, key));
                walker::leave(w, *page, key);
                if (viewerFocusKey(QApplication::focusWidget() ? QApplication::focusWidget() : page.get()) != opener)
                    w.fail(QStringLiteral("Escape did not give the focus back to ") + opener);
            } };
    };
    const QList<walker::Screen> screens {
        { "home", [] { return true; }, [&](walker::Walker &w) { w.walk(page.get()); } },
        { "project page",
            [&] {
                openSampleProject(*page, files.path(), 20000);
                return state.workingCopy().capture.has_value();
            },
            [&](walker::Walker &w) { w.walk(page.get()); } },
        { "editor mode",
            [&] {
                state.toggleEditorMode();
                settle();
                return state.isEditing();
            },
            [&](walker::Walker &w) {
                w.walk(page.get());
                state.toggleEditorMode();
                settle();
            } },
        { "two tabs",
            [&] {
                awaitBlocking(state.openPath(photo));
                settle();
                return state.sessions().size() == 2;
            },
            [&](walker::Walker &w) {
                // Ctrl+Tab and Ctrl+PgUp / PgDn choose the next and the previous tab from anywhere.
                const int shown = state.activeSessionIndex();
                w.press(Qt::Key_Tab, Qt::ControlModifier);
                if (state.activeSessionIndex() == shown)
                    w.fail(QStringLiteral("Ctrl+Tab chose no other tab"));
                w.press(Qt::Key_PageUp, Qt::ControlModifier);
                if (state.activeSessionIndex() != shown)
                    w.fail(QStringLiteral("Ctrl+PgUp did not go back"));
                w.press(Qt::Key_PageDown, Qt::ControlModifier);
                if (state.activeSessionIndex() == shown)
                    w.fail(QStringLiteral("Ctrl+PgDn chose no other tab"));
                // The arrows on a tab choose its neighbour and take the focus there.
                const int at = state.activeSessionIndex();
                if (w.reach(tabKey(at, "viewer-tab-"))) {
                    w.press(at == 0 ? Qt::Key_Right : Qt::Key_Left);
                    const int chosen = state.activeSessionIndex();
                    if (chosen == at)
                        w.fail(QStringLiteral("an arrow on a tab chose no other tab"));
                    else if (viewerFocusKey(QApplication::focusWidget()) != tabKey(chosen, "viewer-tab-"))
                        w.fail(QStringLiteral("the focus did not go with the chosen tab: ")
                            + walker::describe(QApplication::focusWidget()));
                }
                // Return on the shown tab's close button closes that tab alone; the focus goes to the tab
                // now shown, and a second Return there closes nothing.
                const QString closing = tabKey(state.activeSessionIndex(), "viewer-tab-close-");
                if (w.reach(closing)) {
                    w.press(Qt::Key_Return);
                    if (state.sessions().size() != 1)
                        w.fail(QStringLiteral("Return on the close button closed no tab"));
                    const QString remaining = tabKey(0, "viewer-tab-");
                    if (viewerFocusKey(QApplication::focusWidget()) != remaining)
                        w.fail(QStringLiteral("after closing a tab the focus is on ")
                            + walker::describe(QApplication::focusWidget()));
                    w.press(Qt::Key_Return);
                    if (state.sessions().size() != 1 || state.showingHome())
                        w.fail(QStringLiteral("a second Return acted on another control"));
                }
                w.walk(page.get());
            } },
        dialogScreen("settings", QStringLiteral("viewer-settings-button"), QStringLiteral("viewer-settings-dialog")),
        dialogScreen("about", QStringLiteral("viewer-about-button"), QStringLiteral("viewer-about-dialog")),
    };
    walker::walkScreens(walk, screens);
}

class ViewerPageCloudKeyboardWalkerTest : public DevCloudDemoFixture
{
protected:
    std::unique_ptr<ZorvelViewerPage> libraryPage()
    {
        installViewerKeyboardFocus(*qApp);
        ZorvelViewerPage::Values values;
        values.cloudService = service;
        auto page = std::make_unique<ZorvelViewerPage>(
            std::move(values), nullptr, std::make_shared<SettingsEnvironment>(root.path()));
        page->resize(1024, 600);
        page->show();
        walker::activate(page.get());
        ZorvelViewerPageState &state = page->state();
        const auto &cloud = ZorvelViewerPageTestAccess::account(state);
        EXPECT_TRUE(waitUntil([&] { return cloud.cloudLibraryLoaded && !state.busy(); }));
        if (auto *toggle = page->findChild<QToolButton *>(QStringLiteral("home-section-cloud-toggle")))
            QTest::mouseClick(toggle, Qt::LeftButton);
        settle();
        return page;
    }
};

// As the owner: the cloud library, the bulk save accepted in its folder dialog while the window is
// inactive, the house opened by Return on its card, and its floor level manager.
TEST_F(ViewerPageCloudKeyboardWalkerTest, TheFocusRuleHoldsOnEveryScreenOfAnOwnedCloudProject)
{
    const std::unique_ptr<ZorvelViewerPage> page = libraryPage();
    ZorvelViewerPageState &state = page->state();
    const auto &cloud = ZorvelViewerPageTestAccess::account(state);
    walker::Walker walk(page.get(), [&] { return !state.busy() && !cloud.bulkDownloadRunning && !cloud.openingCloudProjectId; });
    const QString folder = QDir(root.path()).filePath(QStringLiteral("kopije"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QList<walker::Screen> screens {
        { "cloud library", [] { return true; }, [&](walker::Walker &w) { w.walk(page.get()); } },
        { "bulk save from its folder dialog",
            [&] {
                const QString opener = QStringLiteral("home-cloud-download-all");
                if (!walk.reach(opener))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] {
                    auto *dialog = page->findChild<QFileDialog *>(QStringLiteral("cloud-download-all-folder-dialog"));
                    return dialog && dialog->isVisible();
                });
            },
            [&](walker::Walker &w) {
                auto *dialog = page->findChild<QFileDialog *>(QStringLiteral("cloud-download-all-folder-dialog"));
                walker::activate(dialog);
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                name->setText(folder);
                static_cast<QDialog *>(dialog)->accept();
                // The save runs while the window is still inactive; the window is active again after it.
                waitUntil([&] { return !dialog->isVisible() && !cloud.bulkDownloadRunning && !state.busy(); });
                settle();
                walker::activate(page.get());
                // Its result is shown over the page, and left with Escape.
                if (!waitUntil([&] { return walker::shownDialog(*page, QStringLiteral("cloud-download-all-result")); }))
                    w.fail(QStringLiteral("the bulk save showed no result"));
                walker::leave(w, *page, QStringLiteral("cloud-download-all-result"));
                const QString at = QApplication::focusWidget() ? viewerFocusKey(QApplication::focusWidget()) : QString();
                if (at != QStringLiteral("home-cloud-download-all"))
                    w.fail(QStringLiteral("after the bulk save the focus is on ") + walker::describe(QApplication::focusWidget()));
                const QString broken = walker::brokenRule(page.get());
                if (!broken.isEmpty())
                    w.fail(broken);
                for (QDialog *shown : page->findChildren<QDialog *>())
                    if (shown->isVisible())
                        walker::leave(w, *page, shown->objectName());
            } },
        { "house opened from its card",
            [&] {
                CloudHomeProjectCard *card = shownProjectCard(*page, kHouse);
                if (!card)
                    return false;
                if (!walk.reach(viewerFocusKey(card->card())))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] {
                    return state.sessions().size() == 1 && state.workingCopy().capture && !state.busy()
                        && !cloud.openingCloudProjectId;
                });
            },
            [&](walker::Walker &w) { w.walk(page.get()); } },
        { "floor level manager",
            [&] {
                state.toggleEditorMode();
                settle();
                if (!state.isEditing() || !walk.reach(QStringLiteral("viewer-manage-floor-levels")))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] { return walker::shownDialog(*page, QStringLiteral("floor-level-manager-dialog")); });
            },
            [&](walker::Walker &w) {
                QDialog *manager = walker::shownDialog(*page, QStringLiteral("floor-level-manager-dialog"));
                // Two new levels, named in the dialog "Dodaj etažo" opens.
                for (const QString &name : { QStringLiteral("Klet"), QStringLiteral("Mansarda") }) {
                    w.pressTwice(QStringLiteral("floor-level-add"), Qt::Key_Return, [&](int press) {
                        QDialog *asking = nullptr;
                        if (!waitUntil([&] { return (asking = walker::shownDialog(*page, QStringLiteral("floor-level-name-dialog"))); })) {
                            w.fail(QStringLiteral("no name asked"));
                            return;
                        }
                        if (press == 0) {
                            QTest::keyClicks(QApplication::focusWidget(), name);
                            w.press(Qt::Key_Return);
                        } else {
                            walker::leave(w, *page, QStringLiteral("floor-level-name-dialog"));
                        }
                    });
                }
                // Space on the first row's "Premakni navzdol": the row moves, the focus stays on its arrow.
                QString moveDown;
                for (QWidget *button : manager->findChildren<QWidget *>(QStringLiteral("floor-level-move-down")))
                    if (button->isVisible() && button->isEnabled() && moveDown.isEmpty())
                        moveDown = viewerFocusKey(button);
                if (moveDown.isEmpty()) {
                    w.fail(QStringLiteral("no row to move down"));
                } else {
                    const QString moveUp = QString(moveDown).replace(QStringLiteral("move-down"), QStringLiteral("move-up"));
                    w.pressTwice(moveDown, Qt::Key_Space, {}, { moveUp });
                }
                // Tab stays inside the dialog; Return on a control of the page never acts.
                w.walk(manager);
                walker::leave(w, *page, QStringLiteral("floor-level-manager-dialog"));
                if (walker::shownDialog(*page, QStringLiteral("viewer-add-photo-file-dialog")))
                    w.fail(QStringLiteral("a file dialog opened behind the manager"));
            } },
    };
    walker::walkScreens(walk, screens);
}

class ViewerPageAdminKeyboardWalkerTest : public DevCloudServiceFixture
{
};

// As an administrator: the settings' account section, the administration console and the Viewer
// invitations, each opened by Return on its entry and left by Escape.
TEST_F(ViewerPageAdminKeyboardWalkerTest, TheFocusRuleHoldsOnTheAdministrationScreens)
{
    installViewerKeyboardFocus(*qApp);
    const QList<DevCloudDemoAccount> accounts = seedDevCloudAdministration(*server);
    startSignedIn(accounts[0].email, accounts[0].password);
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1024, 600);
    page.show();
    walker::activate(&page);
    ZorvelViewerPageState &state = page.state();
    const auto loading = [&page] {
        for (QWidget *widget : page.findChildren<QWidget *>())
            if (widget->isVisible() && widget->objectName().endsWith(QStringLiteral("-loading")))
                return true;
        return false;
    };
    walker::Walker walk(&page, [&] { return !state.busy() && !loading(); });
    const auto entryScreen = [&](const char *name, QString entry, QString key) {
        return walker::Screen { name,
            [&, entry, key] {
                if (!walk.reach(entry))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] { return walker::shownDialog(page, key) != nullptr; });
            },
            [&, entry, key](walker::Walker &w) {
                w.walk(walker::shownDialog(page, key));
                walker::leave(w, page, key);
                waitUntil([&] { return QApplication::focusWidget() && viewerFocusKey(QApplication::focusWidget()) == entry; });
                if (!QApplication::focusWidget() || viewerFocusKey(QApplication::focusWidget()) != entry)
                    w.fail(QStringLiteral("Escape did not give the focus back to ") + entry);
            } };
    };
    const QList<walker::Screen> screens {
        { "settings, account",
            [&] {
                if (!walk.reach(QStringLiteral("viewer-settings-button")))
                    return false;
                walk.press(Qt::Key_Return);
                QDialog *settings = nullptr;
                if (!waitUntil([&] { return (settings = walker::shownDialog(page, QStringLiteral("viewer-settings-dialog"))); }))
                    return false;
                if (!walk.reach(QStringLiteral("viewer-settings-section-account")))
                    return false;
                walk.press(Qt::Key_Return);
                return waitUntil([&] {
                    QWidget *entry = settings->findChild<QWidget *>(QStringLiteral("viewer-admin-console-open"));
                    return entry && entry->isVisible();
                });
            },
            [&](walker::Walker &w) { w.walk(walker::shownDialog(page, QStringLiteral("viewer-settings-dialog"))); } },
        entryScreen("administration console", QStringLiteral("viewer-admin-console-open"), QStringLiteral("viewer-admin-console")),
        entryScreen("Viewer invitations", QStringLiteral("viewer-app-invitation-open"), QStringLiteral("viewer-app-invitation-dialog")),
    };
    walker::walkScreens(walk, screens);
}

} // namespace
