// The window's widgets are made under the parents they are shown in. A built tree moved under the
// styled window takes the style sheet again, widget by widget, which start-up pays for every move.

#include "src/look/viewer_launch_intro.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/zorvel_viewer_app.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/reduced_motion_scope.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QHash>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

// Counts the style changes each widget receives. A widget's count goes with it, so that a later
// widget at the same address starts again.
class StyleChangeCounter : public QObject
{
public:
    QHash<QObject *, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange && watched->isWidgetType()) {
            if (!counts.contains(watched))
                connect(watched, &QObject::destroyed, this, [this, watched] { counts.remove(watched); });
            ++counts[watched];
        }
        return QObject::eventFilter(watched, event);
    }
};

// The widgets under `root` (itself included) that were styled more than `limit` times, by class and key.
QStringList restyledUnder(QWidget *root, const StyleChangeCounter &counter, int limit)
{
    QStringList restyled;
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : std::as_const(widgets))
        if (counter.counts.value(widget) > limit)
            restyled.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName() + u' '
                + QString::number(counter.counts.value(widget)));
    return restyled;
}

class ViewerAppBuildTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    ScopedEnvironmentVariable reducedMotion { "ZORVEL_VIEWER_REDUCED_MOTION", "1" };
};

TEST_F(ViewerAppBuildTest, NoWidgetOfTheShownWindowIsStyledAgainByAMove)
{
    StyleChangeCounter counter;
    qApp->installEventFilter(&counter);
    ZorvelViewerApp::Values values;
    values.showLaunchIntro = false;
    auto app = std::make_unique<ZorvelViewerApp>(std::move(values));
    app->resize(1440, 900);
    app->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
    qApp->removeEventFilter(&counter);

    // Each key names a part of the first screen that a move of its own, or of a parent, would restyle.
    const QStringList keys { QStringLiteral("zorvel-viewer-page"), QStringLiteral("viewer-workspace-screen"),
        QStringLiteral("viewer-ovrik-topbar"), QStringLiteral("viewer-project-title"),
        QStringLiteral("viewer-welcome-panel"), QStringLiteral("home-scroller"), QStringLiteral("viewer-content"),
        QStringLiteral("viewer-ovrik-local-panel"), QStringLiteral("home-section-title"),
        QStringLiteral("home-section-local-toggle") };
    for (const QString &key : keys) {
        SCOPED_TRACE(key.toStdString());
        auto *widget = app->findChild<QWidget *>(key);
        ASSERT_NE(widget, nullptr);
        EXPECT_LE(counter.counts.value(widget), 1);
    }
    // Nor any widget of the top bar or the home screen's local section more than twice: their parts
    // are built in place (a parentless part put into its layout is styled once more).
    for (const QString &key : { QStringLiteral("viewer-ovrik-topbar"), QStringLiteral("viewer-ovrik-local-panel") }) {
        SCOPED_TRACE(key.toStdString());
        const QStringList restyled = restyledUnder(app->findChild<QWidget *>(key), counter, 2);
        EXPECT_TRUE(restyled.isEmpty()) << restyled.join(QStringLiteral(", ")).toStdString();
    }
}

// Records whether the window's page existed when the window was first exposed (its first frame).
class FirstFrameWatch : public QObject
{
public:
    explicit FirstFrameWatch(ZorvelViewerApp *app) : m_app(app) {}

    std::optional<bool> pageAtFirstFrame;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && !pageAtFirstFrame && static_cast<QWindow *>(watched)->isExposed())
            pageAtFirstFrame = m_app->findChild<ZorvelViewerPage *>() != nullptr;
        return QObject::eventFilter(watched, event);
    }

private:
    ZorvelViewerApp *m_app;
};

// The intro covers the whole first frame, so the page under it is built right after that frame.
TEST_F(ViewerAppBuildTest, ThePageUnderTheCoveringIntroFollowsTheFirstFrame)
{
    ReducedMotionScope motion(false);
    auto app = std::make_unique<ZorvelViewerApp>(ZorvelViewerApp::Values{.showLaunchIntro = true});
    app->resize(1440, 900);
    EXPECT_EQ(app->findChild<ZorvelViewerPage *>(), nullptr);
    app->winId();
    FirstFrameWatch watch(app.get());
    app->windowHandle()->installEventFilter(&watch);
    app->show();

    ASSERT_TRUE(waitUntil([&] { return app->findChild<ZorvelViewerPage *>() != nullptr; }));
    EXPECT_EQ(watch.pageAtFirstFrame, std::optional<bool>(false));
    auto *page = app->findChild<ZorvelViewerPage *>();
    EXPECT_TRUE(app->launchIntro()->isCovering());
    EXPECT_TRUE(waitUntil([&] { return page->isVisible(); }));
    EXPECT_EQ(app->page(), page);
    // Built in its place: the backdrop's layer.
    EXPECT_EQ(page->parentWidget()->parentWidget()->objectName(), QStringLiteral("viewer-ovrik-backdrop"));
}

// Without a covering intro the page is there from the start; under one, asking for it or ending the
// intro builds it at once.
TEST_F(ViewerAppBuildTest, ThePageIsThereWhenAskedForOrUncovered)
{
    ReducedMotionScope motion(false);
    struct Case
    {
        const char *name;
        bool intro;
        std::function<void(ZorvelViewerApp &)> act;
    };
    const std::vector<Case> cases {
        { "without the intro", false, [](ZorvelViewerApp &) {} },
        { "asked for", true, [](ZorvelViewerApp &app) { app.page(); } },
        { "intro finished", true, [](ZorvelViewerApp &app) { app.launchIntro()->finish(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZorvelViewerApp app(ZorvelViewerApp::Values{.showLaunchIntro = c.intro});
        c.act(app);
        auto *page = app.findChild<ZorvelViewerPage *>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->objectName(), QStringLiteral("zorvel-viewer-page"));
        EXPECT_EQ(app.page(), page);
    }
}

} // namespace
