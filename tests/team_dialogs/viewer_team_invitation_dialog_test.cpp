/*
 * Drives the team dialog's invitation pages through their widgets, with a fake service in place of
 * the cloud and a fixed clock. A test puts its answers into the service before the step that asks
 * for them, opens the dialog, clicks, waits until the dialog is idle, and then reads labels, the
 * dialog's state and the projects handed to the callback. Pages and cards can be rebuilt after an
 * action, so widgets are mostly looked up again by object name instead of being kept. Dates and
 * deadlines are counted from one fixed moment, which keeps the expected texts the same on any day.
 */
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/team_dialogs/viewer_team_invitation_pages.h"
#include "src/teams/viewer_team_dates.h"
#include "tests/support/screen_capture.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "tests/team_dialogs/team_invitation_fake_service.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QWheelEvent>

#include <memory>

namespace {

// The signed-in account, which also owns the team's projects; a project's identity is therefore
// "u-self/p-1".
const QString kInviteDialogSelf = QStringLiteral("u-self");
const QString kInviteDialogTarget = QStringLiteral("3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f");

// The tests' present moment. It is local time because the pages show local dates and times, and
// the expected texts spell some of them out, such as "30. 5. 2030 09:05".
Timestamp inviteDialogNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

// Moves the fixed moment by whole seconds; a negative number gives a time in the past. One day is
// 86400 * 1000000 = 86,400,000,000 microseconds, more than 32 bits hold, hence the qint64.
Timestamp inviteDialogAfter(qint64 seconds)
{
    return Timestamp::fromMicrosecondsSinceEpoch(inviteDialogNow().microsecondsSinceEpoch() + seconds * 1000000);
}

// Builds an invitation to team t-1 whose deadline is relative to the fixed moment: 7 * 86400
// leaves a week, -60 makes it a minute overdue. Projects, the time of the last mail and the
// history stay empty until the caller fills them.
ViewerTeamInvitation inviteDialogInvitation(const QString &id, const QString &email, qint64 deadlineSeconds,
    ViewerTeamEmailStatus mail)
{
    ViewerTeamInvitation invitation;
    invitation.id = id;
    invitation.teamId = QStringLiteral("t-1");
    invitation.teamName = QStringLiteral("Ekipa Jug");
    invitation.email = email;
    invitation.expiresAt = inviteDialogAfter(deadlineSeconds);
    invitation.emailStatus = mail;
    invitation.createdAt = inviteDialogAfter(-86400);
    return invitation;
}

// The team as its owner sees it, with two invitations in opposite states: "i-resent" is pending
// and has mail still to send, "i-old" has expired.
ViewerTeamAdminSnapshot inviteDialogSnapshot()
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team = ViewerTeam { QStringLiteral("t-1"), QStringLiteral("Ekipa Jug"), ViewerTeamRole::owner };
    snapshot.members = { ViewerTeamMember { kInviteDialogSelf, QStringLiteral("jaz@example.com"), ViewerTeamRole::owner, true, {} },
        ViewerTeamMember { QStringLiteral("u-bor"), QStringLiteral("bor@example.com"), ViewerTeamRole::member, true, {} } };
    snapshot.projects = { ViewerTeamProjectRef { kInviteDialogSelf, QStringLiteral("p-1"), QStringLiteral("Most"), {} },
        ViewerTeamProjectRef { kInviteDialogSelf, QStringLiteral("p-2"), QStringLiteral("Cesta"), {} } };
    ViewerTeamInvitation resent = inviteDialogInvitation(QStringLiteral("i-resent"), QStringLiteral("vabljen@example.com"),
        7 * 86400, ViewerTeamEmailStatus::notSent);
    // A sending time together with the status notSent means that an earlier content went out but
    // the present one did not. The card shows both facts on separate lines.
    resent.emailSentAt = Timestamp::fromDateTime(QDateTime(QDate(2030, 5, 30), QTime(9, 5), Qt::LocalTime));
    // The end of access belongs to the project inside this invitation; the same project in the
    // team's own list has none. The end of 3 July is shown as "3. 7. 2030 23:59".
    resent.projects = { ViewerTeamProjectRef { kInviteDialogSelf, QStringLiteral("p-1"), QStringLiteral("Most"),
        viewerLocalDayEnd(QDate(2030, 7, 3)) } };
    // The last value of an attempt tells a reminder from an invitation: false is listed as
    // "Povabilo", true as "Opomnik".
    resent.emailHistory = { ViewerTeamEmailAttempt { resent.emailSentAt.value(), ViewerTeamEmailStatus::sent, false },
        ViewerTeamEmailAttempt { inviteDialogAfter(-3600), ViewerTeamEmailStatus::failed, true } };
    ViewerTeamInvitation old = inviteDialogInvitation(QStringLiteral("i-old"), QStringLiteral("star@example.com"), -60,
        ViewerTeamEmailStatus::sent);
    snapshot.invitations = { resent, old };
    return snapshot;
}

// Collects label texts below a widget, skipping labels hidden inside it. Visibility is judged
// relative to root, so the result does not depend on whether root itself is on screen. A null root
// gives an empty list, and a test looking for a text then fails without crashing.
QStringList inviteDialogTexts(QWidget *root)
{
    QStringList texts;
    if (!root)
        return texts;
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root))
            texts.append(label->text());
    }
    return texts;
}

// Owns the fake service, the parent window and the dialog under test. The dialog holds a plain
// pointer to the service and a callback that writes into handed, so it must be gone before these
// members are. TearDown sees to that: left to the window, the dialog would be deleted only after
// handed, which is declared last and therefore destroyed first.
class InvitationDialogTest : public ::testing::Test
{
protected:
    // The window is shown because the tests check visibility, send mouse clicks and measure a
    // grabbed picture. The overview and snapshot set here are defaults that a test may replace or
    // extend before it opens the dialog.
    void SetUp() override
    {
        applyLightTeamTheme();
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        window->show();
        ViewerTeam team { QStringLiteral("t-1"), QStringLiteral("Ekipa Jug"), ViewerTeamRole::owner };
        service.overviewAnswer.teams = { team };
        service.snapshotAnswer = inviteDialogSnapshot();
        service.deadline = inviteDialogAfter(14 * 86400);
    }
    // The pointer is null if a test has already deleted its dialog, and deleting null does
    // nothing.
    void TearDown() override
    {
        delete dialog.data();
        settleEvents();
    }
    // Creates the dialog with the fixed clock as its last argument and lets events settle, without
    // waiting for the load to finish. Callers wait for idle() themselves, which lets a test look
    // at the dialog while a request is held. The member is overwritten, so a test that opens a
    // second dialog deletes the first one beforehand.
    ViewerTeamDialog *openDialog(ViewerTeamDialogExtras extras = {}, QList<ViewerCloudProject> own = {})
    {
        dialog = new ViewerTeamDialog(kInviteDialogSelf, &service,
            [this](QString teamId, std::optional<QString> projectId) { handed.append({ teamId, projectId }); },
            std::move(own), std::move(extras), window.get(), [] { return inviteDialogNow(); });
        dialog->open();
        settleEvents();
        return dialog;
    }
    // Goes from the overview to the team's administration page by its buttons. The function
    // returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper and not
    // the test that called it.
    void openAdmin()
    {
        openDialog();
        ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
        find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
        ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-invite")); }));
        settleEvents();
    }
    // Searches the whole dialog at any depth and gives null when no widget has that name and
    // class, so it can serve as a wait condition. The dialog must be open.
    template <typename T> T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    bool idle() const { return !dialog->state().isBusy(); }
    QStringList pageTexts() const { return inviteDialogTexts(find<QWidget>(QStringLiteral("team-page-body"))); }

    FakeTeamInvitationService service;
    std::unique_ptr<QWidget> window;
    QPointer<ViewerTeamDialog> dialog;
    // One entry per call of the dialog's callback: the team's id, and a project's id if one
    // particular project is to be opened.
    QList<std::pair<QString, std::optional<QString>>> handed;
};

// Invites one address that is already a member and one that is new, so that the review and the
// results have to treat two recipients of the same sending differently.
TEST_F(InvitationDialogTest, TheInvitePagesComposeReviewAndReportEachRecipient)
{
    openAdmin();
    find<QPushButton>(QStringLiteral("team-invite"))->click();
    ASSERT_TRUE(waitUntil([&] { return find<QPlainTextEdit>(QStringLiteral("team-recipient")); }));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Povabi člana"));
    auto *recipients = find<QPlainTextEdit>(QStringLiteral("team-recipient"));
    auto *count = find<QLabel>(QStringLiteral("team-invite-selected-count"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("Izbrano: 0 projektov"));

    // The field holds at most 5200 units.
    recipients->setPlainText(QString(6000, QLatin1Char('a')));
    // The field cuts the 6000 characters to 5200, and the state is checked as well because it must
    // follow the cut text and not what was put in.
    EXPECT_EQ(recipients->toPlainText().size(), 5200);
    EXPECT_EQ(dialog->state().recipients.size(), 5200);
    recipients->clear();
    recipients->setFocus();
    QTest::keyClicks(recipients, QStringLiteral("bor@example.com, novi@example.com"));
    EXPECT_EQ(dialog->state().recipients, QStringLiteral("bor@example.com, novi@example.com"));
    settleEvents();
    // The field shows its whole line.
    EXPECT_GE(recipients->viewport()->height(), recipients->fontMetrics().lineSpacing());

    auto *list = find<QListView>(QStringLiteral("team-invite-projects"));
    ASSERT_NE(list, nullptr);
    auto *model = qobject_cast<ViewerTeamInviteProjectModel *>(list->model());
    ASSERT_EQ(model->rowCount(), 2);
    // The rows are ordered by name: "Cesta" comes before "Most" although the snapshot lists them
    // the other way round. This is why p-1 is expected in row 1.
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), QStringLiteral("Cesta"));
    const int most = model->rowOfKey(QStringLiteral("team-invite-project:u-self/p-1"));
    ASSERT_EQ(most, 1);
    // Item views take their mouse events on the viewport, and visualRect is given in its
    // coordinates, so the click has to go there and not to the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(most)).center());
    settleEvents();
    EXPECT_EQ(count->text(), QStringLiteral("Izbrano: 1 projekt"));
    EXPECT_EQ(model->data(model->index(most), Qt::CheckStateRole).toInt(), Qt::Checked);
    // Typing in the search keeps the field and filters the rows.
    auto *search = find<QLineEdit>(QStringLiteral("team-invite-project-search"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("xyz"));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(pageTexts().contains(QStringLiteral("Ni projektov za to iskanje.")));
    // Comparing the pointers proves that filtering did not rebuild the field. A new one would have
    // lost the focus in the middle of typing.
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-invite-project-search")), search);
    search->clear();
    EXPECT_EQ(model->rowCount(), 2);
    captureScreenIfAsked(QStringLiteral("team-invite-page.png"));

    find<QPushButton>(QStringLiteral("team-invite-review"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::inviteReview);
    const QStringList review = pageTexts();
    EXPECT_TRUE(review.contains(QStringLiteral("Prejemniki (2)")));
    // The member stays among the two recipients counted above and is merely marked, so the user
    // sees before sending that no invitation will go to that address.
    EXPECT_TRUE(review.contains(QStringLiteral("bor@example.com · že član, brez novega povabila")));
    EXPECT_TRUE(review.contains(QStringLiteral("novi@example.com")));
    EXPECT_TRUE(review.contains(QStringLiteral("Projekti za ogled (1)")));
    EXPECT_TRUE(review.contains(QStringLiteral("Most · brez časovne omejitve")));
    EXPECT_TRUE(review.contains(QStringLiteral("Pošlje se tudi e-poštno povabilo z navodili za namestitev in sprejem.")));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-invite-send"))->text(), QStringLiteral("Pošlji povabilo"));
    captureScreenIfAsked(QStringLiteral("team-invite-review.png"));

    // "Nazaj" keeps every input.
    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::invite);
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("team-recipient"))->toPlainText(),
        QStringLiteral("bor@example.com, novi@example.com"));
    find<QPushButton>(QStringLiteral("team-invite-review"))->click();
    settleEvents();
    find<QPushButton>(QStringLiteral("team-invite-send"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::inviteResults);
    // The count covers recipients dealt with, not invitations issued: the member counts too,
    // although only the new address got one.
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-invite-results-count"))->text(), QStringLiteral("2 od 2 prejemnikov obdelana"));
    const QStringList results = pageTexts();
    EXPECT_TRUE(results.contains(QStringLiteral("Uporabnik je že član. Novo povabilo ni bilo izdano.")));
    EXPECT_TRUE(results.contains(QStringLiteral("Povabilo je pripravljeno in na voljo v Viewerju.")));
    EXPECT_TRUE(results.contains(QStringLiteral("Poštni strežnik je povabilo sprejel; prejem v nabiralnik še ni potrjen.")));
    EXPECT_TRUE(results.contains(QStringLiteral("Sprejem: Vabljen")));
    captureScreenIfAsked(QStringLiteral("team-invite-results.png"));
    // "Uredi projekte člana" and "Podrobnosti povabila" start on their card's text column.
    for (const QString &key : { QStringLiteral("team-invite-result-member:bor@example.com"),
             QStringLiteral("team-invite-result-detail:novi@example.com") }) {
        SCOPED_TRACE(key.toStdString());
        QPushButton *button = find<QPushButton>(key);
        ASSERT_NE(button, nullptr);
        QLabel *text = nullptr;
        // The card's first visible label serves as the reference for its text column. Only direct
        // children are searched, so a label nested deeper cannot be taken for it.
        for (QLabel *label : button->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (label->isVisible() && !text)
                text = label;
        ASSERT_NE(text, nullptr);
        // The comparison uses drawn pixels from a picture of the window, because a button's
        // rectangle can begin well before its visible text. A negative result would mean that
        // nothing drawn was found, and the assertions rule that out before the two are compared.
        const QImage shown = window->grab().toImage();
        const int textStart = leftmostInk(shown, text, window.get());
        const int buttonStart = leftmostInk(shown, button, window.get());
        ASSERT_GE(textStart, 0);
        ASSERT_GE(buttonStart, 0);
        // Up to three pixels are allowed, since different first letters do not begin at exactly
        // the same distance from their origin.
        EXPECT_LE(std::abs(buttonStart - textStart), 3) << buttonStart << " vs " << textStart;
    }
    QPushButton *member = find<QPushButton>(QStringLiteral("team-invite-result-member:bor@example.com"));
    ASSERT_NE(member, nullptr);
    EXPECT_TRUE(member->isEnabled());
    member->click();
    settleEvents();
    EXPECT_EQ(dialog->state().page(), ViewerTeamDialogPage::member);
}

// A click on a project's box ticks it as a click on its name does: once per click, either way.
TEST_F(InvitationDialogTest, AProjectTicksFromItsBoxAsFromItsName)
{
    openAdmin();
    find<QPushButton>(QStringLiteral("team-invite"))->click();
    ASSERT_TRUE(waitUntil([&] { return find<QListView>(QStringLiteral("team-invite-projects")); }));
    settleEvents();
    auto *list = find<QListView>(QStringLiteral("team-invite-projects"));
    auto *model = qobject_cast<ViewerTeamInviteProjectModel *>(list->model());
    ASSERT_NE(model, nullptr);
    // The index is kept for the whole test, so ticking must not reset the model. If the key had no
    // row, the index would be invalid and the next check would stop the test.
    const QModelIndex row = model->index(model->rowOfKey(QStringLiteral("team-invite-project:u-self/p-1")));
    ASSERT_TRUE(row.isValid());
    // Rebuilds the option with which the style lays out such a row, to learn where the box and the
    // name lie. The check indicator and display features must be set and the text filled in, or
    // the style would have no reason to reserve room for them.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualRect(row);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = row.data(Qt::DisplayRole).toString();
    option.checkState = Qt::Unchecked;
    const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
    const QRect name = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &option, list);
    ASSERT_FALSE(box.isEmpty());
    // Were the two areas to overlap, a click meant for the box could land on the name and the test
    // would prove nothing about either.
    ASSERT_FALSE(box.intersects(name));
    const auto checked = [&] { return row.data(Qt::CheckStateRole).toInt() == Qt::Checked; };
    // Each entry gives a point and the state expected after clicking it. Starting unticked, the
    // six clicks must alternate: on, off, on, off, on, off. A click that is missed, or one that
    // toggles twice, breaks the sequence at once. The fifth point lies just inside the right end
    // of the name's area.
    const struct
    {
        QPoint at;
        bool after;
    } clicks[] = {
        { box.center(), true },
        { box.center(), false },
        { name.center(), true },
        { box.center(), false },
        { QPoint(name.right() - 2, name.center().y()), true },
        { name.center(), false },
    };
    for (const auto &click : clicks) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, click.at);
        settleEvents();
        EXPECT_EQ(checked(), click.after) << click.at.x();
        // The tick in the model and the state's set of chosen projects must change together,
        // because the review is made from the state.
        EXPECT_EQ(dialog->state().chosenProjects().contains(QStringLiteral("u-self/p-1")), click.after);
    }
    // The space key ticks the current row.
    list->setFocus();
    // The last click left the project unticked, so one press of the space key has to tick it.
    list->setCurrentIndex(row);
    QTest::keyClick(list, Qt::Key_Space);
    settleEvents();
    EXPECT_TRUE(checked());
}

// Follows one invitation from its card through a refused mail, the details page and editing, and
// checks the expired one on the way to see which actions and texts it lacks.
TEST_F(InvitationDialogTest, TheCardsShowTheirLinesAndTheDetailsPageItsHistory)
{
    openAdmin();
    QWidget *resent = find<QWidget>(QStringLiteral("team-invitation:i-resent"));
    ASSERT_NE(resent, nullptr);
    const QStringList lines = inviteDialogTexts(resent);
    EXPECT_TRUE(lines.contains(QStringLiteral("vabljen@example.com")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Sprejem: Vabljen · 1 projekt")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Rok za sprejem: ") + viewerTeamDate(inviteDialogAfter(7 * 86400))));
    EXPECT_TRUE(lines.contains(QStringLiteral("E-pošta še ni poslana.")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Prejšnja vsebina poslana: 30. 5. 2030 09:05")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Most (ogled do 3. 7. 2030 23:59)")));
    // This object name carries no invitation id, so the search is kept to the one card.
    auto *send = resent->findChild<QPushButton *>(QStringLiteral("team-invitation-send"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(resent->findChild<QPushButton *>(QStringLiteral("team-invitation-edit")), nullptr); // details only

    QWidget *old = find<QWidget>(QStringLiteral("team-invitation:i-old"));
    ASSERT_NE(old, nullptr);
    // The deadline decides here: the invitation ended 60 seconds ago and is shown as expired, even
    // though its mail was sent.
    EXPECT_TRUE(inviteDialogTexts(old).contains(QStringLiteral("Sprejem: Poteklo · 0 projektov")));
    QStringList buttons;
    for (QPushButton *button : old->findChildren<QPushButton *>())
        buttons.append(button->text());
    // Sorted because the order in which the child buttons are found is of no interest. The exact
    // comparison also proves that an expired invitation offers no sending.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({ QStringLiteral("Obnovi povabilo"), QStringLiteral("Podrobnosti povabila") }));

    // A refused send keeps "Pošlji po e-pošti" offered.
    service.mailFailures.insert(QStringLiteral("i-resent"), ViewerTeamFailure::rateLimited);
    // The failure is registered under the invitation's id before this click, so the service
    // refuses the mail for this invitation.
    send->click();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    // Looked up again because the card may have been replaced after the attempt, and the earlier
    // pointer could then lead to a deleted widget.
    resent = find<QWidget>(QStringLiteral("team-invitation:i-resent"));
    EXPECT_TRUE(inviteDialogTexts(resent).contains(QStringLiteral("E-pošta ni bila poslana.")));
    EXPECT_TRUE(resent->findChild<QPushButton *>(QStringLiteral("team-invitation-send"))->isEnabled());
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-notice-error"))->text(),
        ViewerTeamException::textOf(ViewerTeamFailure::rateLimited));

    find<QPushButton>(QStringLiteral("team-invitation-detail:i-resent"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::invitation);
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Podrobnosti povabila"));
    const QStringList detail = pageTexts();
    EXPECT_TRUE(detail.contains(QStringLiteral("Zgodovina pošiljanja")));
    // A history line joins the time, the kind of mail and its result. This is the first attempt of
    // the snapshot; the reminder that failed an hour before the fixed moment is checked next.
    EXPECT_TRUE(detail.contains(QStringLiteral("30. 5. 2030 09:05 · Povabilo · Poštni strežnik je povabilo sprejel; "
                                               "prejem v nabiralnik še ni potrjen.")));
    EXPECT_TRUE(detail.contains(viewerTeamDate(inviteDialogAfter(-3600)) + QStringLiteral(" · Opomnik · E-pošta ni bila poslana.")));
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-invitation-edit")), nullptr);
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-invitation-remind")), nullptr);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-invitation-remind"))->isEnabled());
    captureScreenIfAsked(QStringLiteral("team-invitation-details.png"));

    // Editing leads to the invite page with the fixed address.
    find<QPushButton>(QStringLiteral("team-invitation-edit"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::invite);
    // An issued invitation keeps its address, so the field is filled in but disabled. The projects
    // start from the invitation's own, here p-1 alone, which gives the count of one below.
    EXPECT_FALSE(find<QPlainTextEdit>(QStringLiteral("team-recipient"))->isEnabled());
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("team-recipient"))->toPlainText(), QStringLiteral("vabljen@example.com"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-invite-selected-count"))->text(), QStringLiteral("Izbrano: 1 projekt"));
    // Its review does not say that issued invitations stay as they are: this one changes.
    find<QPushButton>(QStringLiteral("team-invite-review"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::inviteReview);
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-invite-review-note"))->text(),
        QStringLiteral("Spremembe veljajo za to že izdano povabilo. Drugih članov in povabil ne spreminjamo."));
    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::invite);

    // Without history there is no heading.
    find<QPushButton>(QStringLiteral("team-back"))->click();
    ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(QStringLiteral("team-invitation-detail:i-old")); }));
    // The snapshot gives a history to "i-resent" alone, so the details of "i-old" have nothing to
    // list.
    find<QPushButton>(QStringLiteral("team-invitation-detail:i-old"))->click();
    settleEvents();
    EXPECT_FALSE(pageTexts().contains(QStringLiteral("Zgodovina pošiljanja")));
}

// The dialog is opened for one invitation by its id, as from a link. Accepting it leads to a page
// with the team's viewable projects, and its button closes the dialog with true.
TEST_F(InvitationDialogTest, ATargetedDialogAcceptsAndHandsOverTheTeamsProjects)
{
    ViewerTeamInvitation target = inviteDialogInvitation(kInviteDialogTarget, QStringLiteral("jaz@example.com"), 86400,
        ViewerTeamEmailStatus::sent);
    // Another team than t-1, which the account already owns, so the id handed over at the end can
    // only come from the accepted invitation.
    target.teamId = QStringLiteral("t-9");
    target.teamName = QStringLiteral("Sever");
    service.overviewAnswer.invitations = { target };
    // Builds a project shared by team t-9; an empty end means access without a time limit.
    const auto shared = [](const QString &id, const QString &name, std::optional<Timestamp> end) {
        ViewerTeamSharedProject project;
        project.teamId = QStringLiteral("t-9");
        project.project = ViewerTeamProjectRef { QStringLiteral("u-o"), id, name, {} };
        project.accessExpiresAt = end;
        return project;
    };
    // One project has no limit, one ends tomorrow and one ended yesterday. The last is left out,
    // so the page counts two and names them in alphabetical order, "Cesta · Most", not in the
    // order given here.
    service.sharedAnswer = { shared(QStringLiteral("p-1"), QStringLiteral("Most"), std::nullopt),
        shared(QStringLiteral("p-2"), QStringLiteral("Cesta"), inviteDialogAfter(86400)),
        shared(QStringLiteral("p-3"), QStringLiteral("Brv"), inviteDialogAfter(-86400)) };
    ViewerTeamDialogExtras extras;
    extras.initialInvitationId = kInviteDialogTarget;
    openDialog(extras);
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-target-invitation-accept")); }));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-target-invitation-change-account")), nullptr);
    // The back button exists but is hidden, which is why visibility is checked here and not a null
    // pointer as for the button above.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    find<QPushButton>(QStringLiteral("team-target-invitation-accept"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-accepted-projects")); }));
    settleEvents();
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-accepted-state"))->text(), QStringLiteral("Za ogled: 2 projekta"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-accepted-names"))->text(), QStringLiteral("Cesta · Most"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-target-invitation-refresh")), nullptr);
    QPushButton *open = find<QPushButton>(QStringLiteral("team-accepted-projects"));
    // With two viewable projects there is no single one to open, so the button leads to the list
    // and the callback gets the team's id without a project.
    EXPECT_EQ(open->text(), QStringLiteral("Prikaži moje projekte"));
    captureScreenIfAsked(QStringLiteral("team-accepted.png"));
    open->click();
    settleEvents();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().first, QStringLiteral("t-9"));
    EXPECT_FALSE(handed.first().second);
    EXPECT_EQ(dialog->result(), std::optional<bool>(true));
}

// The counterpart of the test above: the invitation is accepted from its card in the overview, and
// the team shares exactly one project, so the button opens it and the callback receives its id.
TEST_F(InvitationDialogTest, OneViewableProjectOpensByItsIdFromTheOverview)
{
    ViewerTeamInvitation mine = inviteDialogInvitation(QStringLiteral("i-mine"), QStringLiteral("jaz@example.com"), 86400,
        ViewerTeamEmailStatus::sent);
    mine.teamId = QStringLiteral("t-9");
    ViewerTeamInvitation late = inviteDialogInvitation(QStringLiteral("i-late"), QStringLiteral("jaz@example.com"), -60,
        ViewerTeamEmailStatus::sent);
    service.overviewAnswer.invitations = { mine, late };
    ViewerTeamSharedProject project;
    project.teamId = QStringLiteral("t-9");
    project.project = ViewerTeamProjectRef { QStringLiteral("u-o"), QStringLiteral("p-7"), QStringLiteral("Most"), {} };
    service.sharedAnswer = { project };
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-invitation-accept:i-mine")); }));
    settleEvents();
    // The expired invitation is still listed with its button, but the button is disabled, since
    // its deadline passed a minute ago.
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-invitation-accept:i-late"))->isEnabled());
    find<QPushButton>(QStringLiteral("team-invitation-accept:i-mine"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-accepted-projects")); }));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Povabilo je sprejeto"));
    QPushButton *open = find<QPushButton>(QStringLiteral("team-accepted-projects"));
    EXPECT_EQ(open->text(), QStringLiteral("Odpri projekt"));
    open->click();
    settleEvents();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().second, std::optional<QString>(QStringLiteral("p-7")));
    EXPECT_EQ(dialog->result(), std::optional<bool>(true));
}

// "Sprejmi povabilo" follows the load: off while the overview loads or refreshes, on for a pending
// invitation once it is idle, and never for an expired one.
TEST_F(InvitationDialogTest, TheOverviewsAcceptButtonFollowsTheLoadAndTheInvitationsState)
{
    ViewerTeamInvitation mine = inviteDialogInvitation(QStringLiteral("i-mine"), QStringLiteral("jaz@example.com"), 86400,
        ViewerTeamEmailStatus::sent);
    ViewerTeamInvitation late = inviteDialogInvitation(QStringLiteral("i-late"), QStringLiteral("jaz@example.com"), -60,
        ViewerTeamEmailStatus::sent);
    service.overviewAnswer.invitations = { mine, late };
    // Looks the button up on every call, because a reload may put a new one in its place.
    const auto button = [&](const char *id) {
        return find<QPushButton>(QStringLiteral("team-invitation-accept:") + QLatin1String(id));
    };
    // The first round lets the opening load answer at once, the second holds it back. Both then go
    // through the same refresh, so the button's later state must not depend on how the dialog was
    // opened.
    for (const bool heldOpening : { false, true }) {
        SCOPED_TRACE(heldOpening ? "load held" : "load answered at once");
        if (heldOpening)
            service.hold(QStringLiteral("listTeams"));
        openDialog();
        if (heldOpening) {
            // During the first load there is no card yet and so no button. During a refresh,
            // further down, the old card stays and its button is merely disabled.
            EXPECT_FALSE(idle());
            EXPECT_EQ(button("i-mine"), nullptr);
            service.release(QStringLiteral("listTeams"));
        }
        ASSERT_TRUE(waitUntil([&] { return idle() && button("i-mine"); }));
        settleEvents();
        EXPECT_TRUE(button("i-mine")->isEnabled());
        EXPECT_FALSE(button("i-late")->isEnabled());

        // "Osveži": off while it runs, on again after.
        service.hold(QStringLiteral("listTeams"));
        find<QPushButton>(QStringLiteral("team-overview-refresh"))->click();
        settleEvents();
        // An assertion and not an expectation: if the refresh were already over, the check of the
        // disabled button would say nothing.
        ASSERT_FALSE(idle());
        EXPECT_FALSE(button("i-mine")->isEnabled());
        service.release(QStringLiteral("listTeams"));
        ASSERT_TRUE(waitUntil([&] { return idle() && button("i-mine"); }));
        settleEvents();
        EXPECT_TRUE(button("i-mine")->isEnabled());
        EXPECT_FALSE(button("i-late")->isEnabled());
        if (heldOpening)
            captureScreenIfAsked(QStringLiteral("team-overview-accept-after-refresh.png"));
        // The next round opens a new dialog in the same window, so this one has to be removed
        // first. After the last round the pointer is null, which TearDown accepts.
        dialog->reject();
        settleEvents();
        delete dialog.data();
    }
}

// The wheel turned while the pointer passes over the invitation filter scrolls the page and leaves
// the filter; only a focused filter takes it.
TEST_F(InvitationDialogTest, TheWheelOverTheInvitationFilterScrollsThePageAndKeepsTheFilter)
{
    openAdmin();
    auto *filter = find<QComboBox>(QStringLiteral("team-invitations-status"));
    ASSERT_NE(filter, nullptr);
    const QString before = dialog->state().invitationFilter();
    const int pending = int(dialog->state().shownInvitations().size());
    // The test is about a filter without focus. If it had the focus, it would be entitled to the
    // wheel and the expectations below would not apply.
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, filter);
    const QPointF centre = filter->rect().center();
    for (int turn = 0; turn < 4; ++turn) {
        // The angle is in eighths of a degree, so 120 is 15 degrees, one notch of a usual mouse
        // wheel.
        QWheelEvent wheel(centre, filter->mapToGlobal(centre), QPoint(), QPoint(0, turn % 2 ? 120 : -120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // An event made by a program does not count as spontaneous. The mark makes this one look
        // as if it came from the window system, as a real turn of the wheel does.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        // Delivered through notify because sendEvent would clear the spontaneous mark set above.
        qApp->notify(filter, &wheel);
        settleEvents();
    }
    EXPECT_EQ(dialog->state().invitationFilter(), before);
    EXPECT_EQ(int(dialog->state().shownInvitations().size()), pending);
    // Passing over the filter must not give it the focus either, or the next turn of the wheel
    // would change it.
    EXPECT_NE(QApplication::focusWidget(), filter);
}

TEST_F(InvitationDialogTest, AnUnavailableTargetOffersAnotherAccountWhichClosesWithFalse)
{
    int changes = 0;
    ViewerTeamDialogExtras extras;
    // The id is given in capitals. The dialog reports the target as unavailable, and the count of
    // zero listTeams calls below shows that it does so without asking the service.
    extras.initialInvitationId = kInviteDialogTarget.toUpper();
    extras.onChangeAccount = [&changes] { ++changes; };
    openDialog(extras);
    settleEvents();
    EXPECT_NE(find<QLabel>(QStringLiteral("team-target-invitation-unavailable")), nullptr);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-target-invitation-refresh"))->isEnabled());
    EXPECT_EQ(service.count(QStringLiteral("listTeams")), 0);
    QPushButton *change = find<QPushButton>(QStringLiteral("team-target-invitation-change-account"));
    ASSERT_NE(change, nullptr);
    captureScreenIfAsked(QStringLiteral("team-target-unavailable.png"));
    change->click();
    settleEvents();
    EXPECT_EQ(changes, 1);
    // Changing the account closes the dialog with false, whereas opening an accepted project
    // closes it with true, so the caller can tell the two apart.
    EXPECT_EQ(dialog->result(), std::optional<bool>(false));
}

} // namespace

// Compares the layout before and after the first typed character, when the field changes from
// empty to filled. Neither its height nor the place of the list below may move under the user's
// hands.
TEST_F(InvitationDialogTest, TheRecipientsFieldKeepsItsHeightWhenTheFirstCharacterIsTyped)
{
    openAdmin();
    find<QPushButton>(QStringLiteral("team-invite"))->click();
    ASSERT_TRUE(waitUntil([&] { return find<QPlainTextEdit>(QStringLiteral("team-recipient")); }));
    settleEvents();
    auto *recipients = find<QPlainTextEdit>(QStringLiteral("team-recipient"));
    auto *list = find<QListView>(QStringLiteral("team-invite-projects"));
    ASSERT_TRUE(recipients && list);
    const int height = recipients->height();
    // The position is taken in the dialog's coordinates, so a shift in any layout between the list
    // and the dialog shows up, not just one in the list's own parent.
    const int listTop = list->mapTo(dialog.data(), QPoint(0, 0)).y();
    recipients->setFocus();
    QTest::keyClicks(recipients, QStringLiteral("b"));
    settleEvents();
    EXPECT_EQ(recipients->height(), height);
    EXPECT_EQ(list->mapTo(dialog.data(), QPoint(0, 0)).y(), listTop);
    // One line of text shows whole, with no room for a second.
    EXPECT_GE(recipients->viewport()->height(), recipients->fontMetrics().lineSpacing());
    EXPECT_LT(recipients->viewport()->height(), 2 * recipients->fontMetrics().lineSpacing());
}
