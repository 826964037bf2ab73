// The page with the real cloud service against the loopback back end, as a new administrator would use
// it: "Nastavitve", "Povabila za Viewer", an invitation whose prepare fails once and is retried under the
// same id, then one whose send cannot be confirmed, and the history.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/admin_dialogs/viewer_app_invitation_dialog.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/dev_cloud_service_fixture.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "theme/viewer_ovrik_surface.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Sends two invitations through the dialog's form, preview and send buttons and compares three
// views of each: the dialog's state, the requests the server recorded and the mails it reports as
// sent. Faults are put on the server just before the click they should hit, first on the prepare
// route and then on the mail function, so each one breaks a different stage of a send. The history
// at the end depends on both earlier invitations having been stored.
const QString kPrepareRoute = QStringLiteral("/rest/v1/rpc/viewer_admin_prepare_app_invitation");

class ViewerPageAppInvitationEndToEndTest : public DevCloudServiceFixture
{
protected:
    // Looks the button up anew on each pass, so one that is created or replaced while waiting is
    // still found. The visible region must equal the whole rectangle, otherwise the click at the
    // centre could land on a clipped part.
    void click(QWidget *root, const QString &key)
    {
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            button = root->findChild<QAbstractButton *>(key);
            // Wholly on screen: a section still opening clips what it holds.
            return button && button->isVisible() && button->isEnabled()
                && button->visibleRegion().boundingRect() == button->rect();
        })) << key.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Key clicks add to what the field already holds and do not clear it, so the field should be
    // empty beforehand.
    static void type(QWidget *root, const QString &key, const QString &text)
    {
        auto *field = root->findChild<QLineEdit *>(key);
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, text);
    }
};

TEST_F(ViewerPageAppInvitationEndToEndTest, TheSeededAdministratorInvitesSomeoneAfterAFailedPrepare)
{
    const QList<DevCloudDemoAccount> accounts = seedDevCloudAdministration(*server);
    startSignedIn(accounts[0].email, accounts[0].password);
    std::shared_ptr<ViewerCloudService> viewer = service;
    ASSERT_TRUE(viewer && viewer->account());
    // Connected before the page exists, so it counts each mail of the whole test. An entry holds
    // the recipient first and the invitation's id second.
    QSignalSpy outbox(server.get(), &DevCloudServer::appInvitationSent);
    ZorvelViewerPage::Values values;
    values.cloudService = viewer;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 950);
    page.show();

    click(&page, QStringLiteral("viewer-settings-button"));
    QDialog *settings = shownPageDialog(page, QStringLiteral("viewer-settings-dialog"));
    ASSERT_TRUE(settings);
    click(settings, QStringLiteral("viewer-settings-section-account"));
    click(settings, QStringLiteral("viewer-app-invitation-open"));
    auto *dialog = qobject_cast<ViewerAppInvitationDialog *>(
        shownPageDialog(page, QStringLiteral("viewer-app-invitation-dialog")));
    ASSERT_TRUE(dialog);
    ViewerAppInvitationDialogState &state = dialog->state();
    // The dialog loads on opening; typing starts only after that has ended.
    ASSERT_TRUE(waitUntil([&] { return state.isLoaded() && !state.isBusy(); })) << state.message().value_or(QString()).toStdString();

    type(dialog, QStringLiteral("viewer-app-invitation-email"), QStringLiteral("  Nova.Sodelavka@Primer.SI "));
    type(dialog, QStringLiteral("viewer-app-invitation-name"), QStringLiteral("Nina Novak"));
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("app-invitation-form.png")));
    click(dialog, QStringLiteral("viewer-app-invitation-preview"));
    // Checked without waiting: the preview has to switch to the review within the click itself.
    ASSERT_TRUE(state.isReviewing());

    // The prepare fails once; the dialog keeps the draft and offers the same attempt again.
    server->addFault(QStringLiteral("POST ") + kPrepareRoute,
        DevCloudFault::replyWith(503, R"({"code":"PGRST000","message":"down","details":null,"hint":null})"));
    click(dialog, QStringLiteral("viewer-app-invitation-send"));
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.message(); }));
    EXPECT_EQ(*state.message(), ViewerAppInvitationException::textOf(ViewerAppInvitationFailure::unavailable));
    EXPECT_TRUE(state.showsRetryNote());
    // The mail comes after the prepare, so a failed prepare must leave the outbox empty.
    EXPECT_TRUE(outbox.isEmpty());
    click(dialog, QStringLiteral("viewer-app-invitation-send"));
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.effectiveStatus() == ViewerAppInvitationStatus::sent; }))
        << state.message().value_or(QString()).toStdString();
    // The state can be ahead of the widgets, so the picture waits for the status label.
    ASSERT_TRUE(waitUntil([&] { return dialog->findChild<QLabel *>(QStringLiteral("viewer-app-invitation-status")); }));
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("app-invitation-review-sent.png")));

    // The server records the request it failed as well, which makes two: the 503 and the retry.
    const QList<DevCloudRequest> prepares = server->requestsTo(kPrepareRoute);
    ASSERT_EQ(prepares.size(), 2);
    const auto bodyOf = [](const DevCloudRequest &request) { return nlohmann::ordered_json::parse(request.body.toStdString()); };
    const std::string id = bodyOf(prepares[0]).at("p_invitation_id").get<std::string>();
    // The same id in both bodies shows that the retry continues the first attempt and does not
    // start a second invitation.
    EXPECT_EQ(bodyOf(prepares[1]).at("p_invitation_id").get<std::string>(), id);
    EXPECT_EQ(bodyOf(prepares[1]).at("p_recipient_email").get<std::string>(), "nova.sodelavka@primer.si");
    EXPECT_EQ(bodyOf(prepares[1]).at("p_recipient_name").get<std::string>(), "Nina Novak");
    // Two prepares, yet one mail: the retry must not send twice.
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox[0][0].toString(), QStringLiteral("nova.sodelavka@primer.si"));
    EXPECT_EQ(outbox[0][1].toString(), QString::fromStdString(id));

    // A second invitation whose e-mail function answers with a gateway's page: unconfirmed, sending locked.
    click(dialog, QStringLiteral("viewer-app-invitation-new"));
    type(dialog, QStringLiteral("viewer-app-invitation-email"), QStringLiteral("drugi@primer.si"));
    click(dialog, QStringLiteral("viewer-app-invitation-preview"));
    // Only the mail function fails this time. The prepare before it succeeds, so the invitation is
    // stored although its sending stays unknown.
    server->addFault(QStringLiteral("POST /functions/v1/zorvel-viewer-invitation-email"),
        DevCloudFault::replyWith(502, "<html>Bad gateway</html>", "text/html"));
    click(dialog, QStringLiteral("viewer-app-invitation-send"));
    // On failure the output lists how far the send got; -1 stands for no status.
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.isUnconfirmed(); }))
        << state.message().value_or(QString()).toStdString() << " busy " << state.isBusy() << " status "
        << (state.effectiveStatus() ? int(*state.effectiveStatus()) : -1) << " outbox " << outbox.size() << " functions "
        << requestCount(QStringLiteral("/functions/v1/")) << " prepares " << requestCount(kPrepareRoute);
    ASSERT_TRUE(waitUntil([&] {
        auto *refresh = dialog->findChild<QWidget *>(QStringLiteral("viewer-app-invitation-refresh"));
        return refresh && refresh->isVisible();
    }));
    // Sending again could mail the same person twice, so the button stays locked while the outcome
    // is unknown.
    EXPECT_FALSE(dialog->findChild<QWidget *>(QStringLiteral("viewer-app-invitation-send"))->isEnabled());
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("app-invitation-unconfirmed.png")));
    EXPECT_EQ(outbox.size(), 1);

    // "Osveži stanje" finds it on the first page of the history in its stored state.
    click(dialog, QStringLiteral("viewer-app-invitation-refresh"));
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.isLoaded(); }));
    EXPECT_FALSE(state.isUnconfirmed());
    // Any stored status will do; which one is left open.
    ASSERT_TRUE(state.effectiveStatus());

    click(dialog, QStringLiteral("viewer-app-invitation-history"));
    ASSERT_TRUE(waitUntil([&] { return !state.isBusy() && state.isLoaded() && state.isHistory(); }));
    // Three prepare requests used two ids, so the history counts two invitations, not three.
    ASSERT_TRUE(waitUntil([&] {
        auto *range = dialog->findChild<QLabel *>(QStringLiteral("viewer-app-invitation-range"));
        return range && range->isVisible() && range->text() == QStringLiteral("1–2 od 2");
    }));
    // The frame grows to its new content over a few turns of the event loop.
    int lastHeight = -1;
    // Counts passes in a row with an unchanged height: 400, 420, 420 gives 0, 0, 1, and any change
    // starts again at 0. The initial -1 matches no real height. The wait's result is not asserted,
    // as only the picture depends on it.
    int steady = 0;
    waitUntil([&] {
        const int height = dialog->surface()->height();
        steady = height == lastHeight ? steady + 1 : 0;
        lastHeight = height;
        return steady >= 20;
    });
    dialog->grab().save(screenshotPath(root.path(), QStringLiteral("app-invitation-history.png")));

    // Closing may destroy the dialog or just hide it, and both are accepted. `state` refers into
    // the dialog, so it must not be used from here on.
    QPointer<QDialog> shown(dialog);
    dialog->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }));
}

} // namespace
