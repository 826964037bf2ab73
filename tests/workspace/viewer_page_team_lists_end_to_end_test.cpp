// The team lists through the real page against the loopback back end: one broken optional field of an
// invitation (who issued it) takes nothing else off the screen, and the team dialog lists its teams,
// its invitations and their projects in Slovenian order.

#include "devcloud/dev_cloud_server.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/viewer_page_environment.h"
#include "tests/support/jpeg_photo_fixture.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

using Access = ZorvelViewerPageTestAccess;
using nlohmann::ordered_json;

namespace {

class ViewerPageTeamListsEndToEndTest : public DevCloudDemoFixture
{
protected:
    // The page over the demo account's service with its team side and the real team dialog.
    std::unique_ptr<ZorvelViewerPage> showTeamPage()
    {
        auto environment = std::make_shared<QuickPageEnvironment>();
        environment->showTeamDialog = ViewerPageEnvironment::application()->showTeamDialog;
        return showCloudPage(service, true, 900, environment);
    }

    // A refresh of the team data, run to its end.
    bool refreshTeams(ZorvelViewerPageState &state)
    {
        const qsizetype before = server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_list")).size();
        Access::tickCloudRefresh(state);
        return waitUntil([&] {
            return server->requestsTo(QStringLiteral("/rest/v1/rpc/viewer_team_list")).size() > before
                && !state.teamRefreshRunning() && !state.busy();
        });
    }

    // The team dialog the page opened, once its overview is listed.
    static ViewerTeamDialog *shownTeamDialog(ZorvelViewerPage &page, ZorvelViewerPageState &state)
    {
        ViewerTeamDialog *dialog = nullptr;
        waitUntil([&] {
            dialog = page.findChild<ViewerTeamDialog *>();
            // The page takes the request once it has let go of the dialog closed before.
            if (!dialog)
                QCoro::Task<> showing = state.showTeams();
            QWidget *card = dialog
                ? dialog->findChild<QWidget *>(QStringLiteral("team-invitation-card:") + kDevCloudDemoInvitationId)
                : nullptr;
            return dialog && dialog->isVisible() && !dialog->state().isBusy() && dialog->state().overview() && card
                && card->isVisible();
        });
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    // Closes the dialog by its close button; true once it is gone.
    static bool closeTeamDialog(ZorvelViewerPage &page, ViewerTeamDialog *dialog)
    {
        QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !page.findChild<ViewerTeamDialog *>();
        });
    }

    // The widgets whose key starts with `prefix`, top to bottom.
    static QList<QWidget *> inShownOrder(QWidget *dialog, const QString &prefix)
    {
        QList<QWidget *> found;
        for (QWidget *widget : dialog->findChildren<QWidget *>(
                 QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(prefix))))
            if (widget->isVisible())
                found.append(widget);
        std::sort(found.begin(), found.end(), [dialog](QWidget *a, QWidget *b) {
            return a->mapTo(dialog, QPoint()).y() < b->mapTo(dialog, QPoint()).y();
        });
        return found;
    }

    // The first label of a card: its bold title.
    static QString titleOf(QWidget *card)
    {
        QList<QLabel *> labels = card->findChildren<QLabel *>();
        std::sort(labels.begin(), labels.end(),
            [card](QLabel *a, QLabel *b) { return a->mapTo(card, QPoint()).y() < b->mapTo(card, QPoint()).y(); });
        for (QLabel *label : labels)
            if (!label->text().isEmpty())
                return label->text();
        return {};
    }
};

// The issuer's address of the demo account's invitation is broken in each way a server may break it:
// the shared project stays on the home screen and open in its tab, the dialog lists the team and the
// invitation, whose card names no issuer. A valid address of 254 characters is cut on its line and
// never widens the card past the dialog.
TEST_F(ViewerPageTeamListsEndToEndTest, ABrokenIssuerAddressHidesNothingElse)
{
    const QString longAddress = QString(242, u'k') + QStringLiteral("@zorvel.test");
    ASSERT_EQ(longAddress.size(), 254);
    const struct
    {
        const char *name;
        ordered_json value;
        std::optional<QString> shown; // the issuer the card names
    } cases[] = {
        { "empty", "", std::nullopt },
        { "blank", "   ", std::nullopt },
        { "255 characters", std::string(243, 'k') + "@zorvel.test", std::nullopt },
        { "a line feed", "kolega@zorvel.test\n", std::nullopt },
        { "U+009B", "kolega@zorvel\u009B.test", std::nullopt },
        { "a zero-width space", "kolega@zorvel\u200B.test", std::nullopt },
        { "a number", 7, std::nullopt },
        { "an object", ordered_json { { "email", "kolega@zorvel.test" } }, std::nullopt },
        { "254 characters", longAddress.toStdString(), longAddress },
    };

    const std::unique_ptr<ZorvelViewerPage> page = showTeamPage();
    ZorvelViewerPageState &state = page->state();
    ASSERT_TRUE(waitUntil([&] { return state.teamOverview() && !state.sharedProjects().isEmpty() && !state.busy(); }));
    const ViewerTeamSharedProject shared = state.sharedProjects().first();
    QCoro::Task<> opening = state.openSharedProject(shared);
    ASSERT_TRUE(waitUntil([&] { return state.workingCopy().sharedProject && !state.busy(); }));

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server->setTeamInvitationIssuerField(kDevCloudDemoInvitationId, c.value);
        ASSERT_TRUE(refreshTeams(state));
        EXPECT_FALSE(state.teamError()) << state.teamError().value_or(QString()).toStdString();
        ASSERT_TRUE(state.teamOverview());
        EXPECT_EQ(state.teamOverview()->teams.size(), 1);
        ASSERT_EQ(state.teamOverview()->invitations.size(), 1);
        EXPECT_EQ(state.teamOverview()->invitations.first().invitedByEmail, c.shown);
        ASSERT_EQ(state.sharedProjects().size(), 1);
        EXPECT_EQ(state.sharedProjects().first().identity(), shared.identity());
        ASSERT_TRUE(state.workingCopy().sharedProject);
        EXPECT_EQ(state.workingCopy().sharedProject->project().identity(), shared.identity());
        EXPECT_EQ(state.sessions().size(), 1);

        ViewerTeamDialog *dialog = shownTeamDialog(*page, state);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(inShownOrder(dialog, QStringLiteral("team-card:")).size(), 1);
        QWidget *card
            = dialog->findChild<QWidget *>(QStringLiteral("team-invitation-card:") + kDevCloudDemoInvitationId);
        ASSERT_NE(card, nullptr);
        auto *issuer = card->findChild<QLabel *>(QStringLiteral("team-invitation-inviter"));
        if (!c.shown) {
            EXPECT_EQ(issuer, nullptr);
        } else {
            ASSERT_NE(issuer, nullptr);
            settle();
            const QString full = QStringLiteral("Od: ") + *c.shown;
            EXPECT_EQ(issuer->toolTip().contains(*c.shown), true);
            EXPECT_TRUE(issuer->text().endsWith(u'…')) << issuer->text().toStdString();
            EXPECT_LT(issuer->text().size(), full.size());
            const QRect inDialog(card->mapTo(dialog, QPoint()), card->size());
            EXPECT_TRUE(dialog->rect().contains(inDialog)) << inDialog.x() << "," << inDialog.width();
            EXPECT_LE(issuer->mapTo(card, QPoint(issuer->width(), 0)).x(), card->width());
            dialog->grab().save(screenshotPath(root.path(), QStringLiteral("team-invitation-long-issuer.png")));
        }
        ASSERT_TRUE(closeTeamDialog(*page, dialog));
    }
}

// Teams, invitations and the projects of an invitation come from the back end in another order; the
// dialog lists each in Slovenian order (č after c, š after s, ž after z).
TEST_F(ViewerPageTeamListsEndToEndTest, TheDialogsListsAreInSlovenianOrder)
{
    const QString colleague = server->userIdOf(QStringLiteral("kolega@zorvel.test"));
    for (const QString &name : { QStringLiteral("Žaga"), QStringLiteral("Šola"), QStringLiteral("Čebela"),
             QStringLiteral("Sova"), QStringLiteral("Cesta") }) {
        const QString team = server->addTeam(colleague, name);
        server->addTeamMember(team, demo.userId, QStringLiteral("member"));
    }
    QList<QPair<QString, QString>> projects;
    int index = 0;
    for (const QString &name :
        { QStringLiteral("Žitnica"), QStringLiteral("Cerkev"), QStringLiteral("Dom"), QStringLiteral("Čolnarna") }) {
        const QString id = QStringLiteral("objekt-%1").arg(++index);
        fixtures::PackageFixtureBuilder builder(fixtures::colouredJpegPhotos(1, id + QStringLiteral("-foto-")));
        fixtures::replaceJsonText(builder.manifest, "project-1", id.toStdString());
        server->seedRevision(colleague, id, name, builder.writeTo(root.path(), id + QStringLiteral(".zorvel")));
        projects.append({ colleague, id });
    }
    QString withProjects;
    for (const QString &name : { QStringLiteral("Zarja"), QStringLiteral("Čuk"), QStringLiteral("Cvet") }) {
        const QString team = server->addTeam(colleague, name);
        for (const auto &[owner, project] : std::as_const(projects))
            server->addTeamProject(team, owner, project);
        const QString invitation = server->addTeamInvitation(
            team, demo.email, name == u"Čuk" ? projects : QList<QPair<QString, QString>> {});
        if (name == u"Čuk")
            withProjects = invitation;
    }

    const std::unique_ptr<ZorvelViewerPage> page = showTeamPage();
    ZorvelViewerPageState &state = page->state();
    ASSERT_TRUE(waitUntil(
        [&] { return state.teamOverview() && state.teamOverview()->invitations.size() == 4 && !state.busy(); }));
    ViewerTeamDialog *dialog = shownTeamDialog(*page, state);
    ASSERT_NE(dialog, nullptr);
    settle();

    QStringList teams;
    for (QWidget *card : inShownOrder(dialog, QStringLiteral("team-card:")))
        teams.append(titleOf(card));
    EXPECT_EQ(teams,
        (QStringList { QStringLiteral("Cesta"), QStringLiteral("Čebela"), QStringLiteral("Ekipa Kolega"),
            QStringLiteral("Sova"), QStringLiteral("Šola"), QStringLiteral("Žaga") }));
    QStringList invitations;
    for (QWidget *card : inShownOrder(dialog, QStringLiteral("team-invitation-card:")))
        invitations.append(titleOf(card));
    EXPECT_EQ(invitations,
        (QStringList {
            QStringLiteral("Cvet"), QStringLiteral("Čuk"), QStringLiteral("Ekipa Vrh"), QStringLiteral("Zarja") }));
    QWidget *card = dialog->findChild<QWidget *>(QStringLiteral("team-invitation-card:") + withProjects);
    ASSERT_NE(card, nullptr);
    QStringList texts;
    for (QLabel *label : card->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Cerkev · Čolnarna · Dom · Žitnica"))) << texts.join(u'|').toStdString();
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("team-lists-in-slovenian-order.png")));
    ASSERT_TRUE(closeTeamDialog(*page, dialog));
}

} // namespace
