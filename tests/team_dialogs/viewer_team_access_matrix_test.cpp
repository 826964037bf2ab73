/*
 * Checks the access matrix, a table of members against projects, first as a bare widget and then
 * as a page of the team dialog. The first fixture builds the widget from a snapshot with a fixed
 * clock, and its callbacks write reported clicks into string lists. The second opens the dialog
 * over a fake service and waits for the dialog's state to go idle between steps. Both reach
 * widgets by object name, where a cell's key is the member id, a colon and the project's identity,
 * as in u-001:u-000/p-0. Changes are mostly followed by settleEvents() before sizes or widgets are
 * read, because rebuilding and layout may wait for the event loop.
 */
#include "src/team_dialogs/viewer_team_access_matrix.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "tests/support/screen_capture.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_text_scale.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace {

// The user the dialog is opened as. The page tests also give this id to the first member and to
// the projects' owner, so that member's own row consists of owner cells.
const QString kMatrixSelf = QStringLiteral("u-self");

// A fixed noon in local time. The notes print local dates, so building the clock in local time too
// keeps the expected texts the same in every time zone.
Timestamp matrixNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::LocalTime));
}

// The last microsecond of 5 March 2026, local time.
Timestamp matrixLastMoment()
{
    // Taken as midnight of the next day minus one microsecond, so the instant still falls on 5
    // March and a grant ending here reads "Do 5. 3. 2026", not the 6th.
    const Timestamp midnight = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 6), QTime(0, 0), Qt::LocalTime));
    return Timestamp::fromMicrosecondsSinceEpoch(midnight.microsecondsSinceEpoch() - 1);
}

// Active and plain member by default, so a test names only what differs, such as a revoked member
// or an owner.
ViewerTeamMember matrixMember(const QString &id, const QString &email, bool active = true,
    ViewerTeamRole role = ViewerTeamRole::member)
{
    ViewerTeamMember member;
    member.userId = id;
    member.email = email;
    member.active = active;
    member.role = role;
    return member;
}

// Owner and project id together identify a project: identity() gives u-000/p-0 for owner u-000 and
// id p-0, and the tests write that form out in object names.
ViewerTeamProjectRef matrixProject(const QString &owner, const QString &id, const QString &name)
{
    ViewerTeamProjectRef project;
    project.ownerId = owner;
    project.projectId = id;
    project.projectName = name;
    return project;
}

// `members` members (m000@ …) and `projects` projects (Projekt 000 …) owned by the first member.
ViewerTeamAdminSnapshot matrixSnapshot(int members, int projects)
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.team.name = QStringLiteral("Ekipa Jug");
    snapshot.team.role = ViewerTeamRole::owner;
    for (int index = 0; index < members; ++index)
        snapshot.members.append(matrixMember(QStringLiteral("u-%1").arg(index, 3, 10, QLatin1Char('0')),
            QStringLiteral("m%1@example.com").arg(index, 3, 10, QLatin1Char('0'))));
    // The id is not padded although the name is: index 7 is p-7 but "Projekt 007". Since u-000
    // owns them all, tests that click a box use another member's row, because an owner's cell is
    // locked.
    for (int index = 0; index < projects; ++index)
        snapshot.projects.append(matrixProject(QStringLiteral("u-000"), QStringLiteral("p-%1").arg(index),
            QStringLiteral("Projekt %1").arg(index, 3, 10, QLatin1Char('0'))));
    return snapshot;
}

// Hosts one matrix in a plain window. A test that needs several matrices replaces the window and
// its column before calling show() again; the old matrix dies with its window, so pointers taken
// from it must not be used afterwards.
class TeamAccessMatrixTest : public ::testing::Test
{
protected:
    // Some tests also call this by hand inside a loop to get a fresh window and column. Assigning
    // the new window deletes an earlier one together with its children.
    void SetUp() override
    {
        applyLightTeamTheme();
        window = std::make_unique<QWidget>();
        window->resize(1180, 900);
        column = new QVBoxLayout(window.get());
    }
    // Font and text scale belong to the whole process. They are put back here, not at the end of
    // the test that changes them, so a test that stops at a failed assertion does not alter the
    // sizes seen by later ones.
    void TearDown() override
    {
        QApplication::setFont(m_font);
        setViewerTextScaleOverride(std::nullopt);
    }

    // Builds the matrix for the snapshot and returns it once events have settled. The window owns
    // the widget through the layout. The same instant feeds the grant index and the clock
    // callback, so both agree on which grants have ended.
    ViewerTeamAccessMatrix *show(const ViewerTeamAdminSnapshot &snapshot, Timestamp now = matrixNow(),
        bool editable = true)
    {
        // Stored before the widget is built, because the clock callback reads this field whenever
        // it is called.
        m_now = now;
        matrix = new ViewerTeamAccessMatrix(snapshot, ViewerTeamGrantIndex(snapshot, now), editable,
            [this](ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed) {
                // A click is logged as member, project and new value, for example
                // u-001:u-000/p-0:on, so one string comparison covers all three arguments.
                toggles.append(member.userId + QLatin1Char(':') + project.identity() + QLatin1Char(':')
                    + (allowed ? QStringLiteral("on") : QStringLiteral("off")));
            },
            [this](ViewerTeamMember member, ViewerTeamProjectRef project) {
                edits.append(member.userId + QLatin1Char(':') + project.identity());
            },
            [this] { return m_now; });
        column->addWidget(matrix);
        window->show();
        settleEvents();
        return matrix;
    }
    // Searches the whole window, hidden widgets included, and gives null when no widget has the
    // name. A test for existence therefore needs a null check, and a test for display needs
    // isVisible() as well.
    template <typename T> T *find(const QString &name) const { return window->findChild<T *>(name); }
    QString pageText() const { return find<QLabel>(QStringLiteral("team-matrix-page"))->text(); }
    bool pagerShown() const { return find<QWidget>(QStringLiteral("team-matrix-pager"))->isVisible(); }
    // Counts the rows on the current page. Hidden widgets are skipped, so a cell that still exists
    // but is not shown does not count as a row.
    int memberCells() const
    {
        int count = 0;
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (widget->objectName().startsWith(QStringLiteral("team-matrix-member:")) && widget->isVisible())
                ++count;
        }
        return count;
    }
    // Gives an empty string when the cell has no note label, so an empty expectation in a case
    // table also covers "no note at all".
    QString note(const QString &key) const
    {
        auto *label = find<QLabel>(QStringLiteral("team-access-note:") + key);
        return label ? label->text() : QString();
    }

    // Owns the layout and the matrix; the two raw pointers below are valid only while this window
    // lives.
    std::unique_ptr<QWidget> window;
    QVBoxLayout *column = nullptr;
    ViewerTeamAccessMatrix *matrix = nullptr;
    QStringList toggles;
    QStringList edits;
    Timestamp m_now;
    // Read while the fixture is constructed, before SetUp() and the test body run, so it holds the
    // font from before any change the test makes.
    QFont m_font = QApplication::font();
};

// Ten members make a page and the pager appears from the eleventh. Each case builds a fresh
// matrix, so the clicks always count from the first page.
TEST_F(TeamAccessMatrixTest, PagesHoldTenMembersAndThePagerReadsItsRange)
{
    struct Case
    {
        int members;
        int nextClicks;
        bool pager;
        const char *text;
        int rows;
    };
    // With 23 members, two clicks lead to the third page: it starts at 2 × 10 + 1 = 21 and ends at
    // the last member, so it reads 21–23 and has 3 rows. Ten members fit one page exactly and the
    // pager stays hidden.
    const Case cases[] = {
        { 10, 0, false, "", 10 },
        { 11, 0, true, "1–10 od 11", 10 },
        { 11, 1, true, "11–11 od 11", 1 },
        { 23, 1, true, "11–20 od 23", 10 },
        { 23, 2, true, "21–23 od 23", 3 },
    };
    for (const Case &c : cases) {
        // Packs both inputs into one number for the failure message: 231 means 23 members and 1
        // click. It stays unambiguous while there are fewer than ten clicks.
        SCOPED_TRACE(c.members * 10 + c.nextClicks);
        window = std::make_unique<QWidget>();
        window->resize(1180, 900);
        column = new QVBoxLayout(window.get());
        show(matrixSnapshot(c.members, 3));
        for (int click = 0; click < c.nextClicks; ++click)
            find<QToolButton>(QStringLiteral("team-matrix-next"))->click();
        settleEvents();
        EXPECT_EQ(pagerShown(), c.pager);
        if (c.pager) {
            // The expected text holds an en dash as UTF-8 bytes, so it has to be decoded before it
            // is compared.
            EXPECT_EQ(pageText(), QString::fromUtf8(c.text));
        }
        EXPECT_EQ(memberCells(), c.rows);
        // Checked in the one-page case too, so the button must exist, disabled, even while the
        // pager is hidden.
        EXPECT_EQ(find<QToolButton>(QStringLiteral("team-matrix-previous"))->isEnabled(), c.nextClicks > 0);
        // The count is of the whole list, not of the page: 23 members read "23 članov" on each
        // page.
        EXPECT_EQ(find<QLabel>(QStringLiteral("team-matrix-count"))->text(),
            QString::number(c.members) + QStringLiteral(" članov · 3 projekti"));
    }
}

// The two searches treat the page differently: filtering members changes which rows a page holds,
// while filtering projects changes only the columns.
TEST_F(TeamAccessMatrixTest, AMemberSearchGoesBackToTheFirstPageAndAProjectSearchKeepsIt)
{
    show(matrixSnapshot(30, 12));
    find<QToolButton>(QStringLiteral("team-matrix-next"))->click();
    find<QToolButton>(QStringLiteral("team-matrix-next"))->click();
    ASSERT_EQ(pageText(), QStringLiteral("21–30 od 30"));
    // Typed with a leading space and in capitals to show that the search is trimmed and
    // lowercased. Of the names Projekt 000 to Projekt 011, "projekt 01" matches 010 and 011, so
    // two columns remain.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-matrix-project-search")), QStringLiteral(" PROJEKT 01"));
    settleEvents();
    EXPECT_EQ(matrix->projectSearch(), QStringLiteral("projekt 01"));
    EXPECT_EQ(matrix->pageIndex(), 2);
    EXPECT_EQ(pageText(), QStringLiteral("21–30 od 30"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-matrix-count"))->text(), QStringLiteral("30 članov · 2 projekta"));
    // All thirty addresses contain "m0", so the list is no shorter than before. The return to page
    // 0 thus comes from the search itself and not from a page number that ran past the end.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-matrix-member-search")), QStringLiteral("M0"));
    settleEvents();
    EXPECT_EQ(matrix->pageIndex(), 0);
    EXPECT_EQ(pageText(), QStringLiteral("1–10 od 30"));
    // This adds to the text already in the field, making "M0x", which no address contains. The
    // message then takes the table's place, while the count still gives the two projects left by
    // the other search.
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-matrix-member-search")), QStringLiteral("x"));
    settleEvents();
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-matrix-message"))->text(), QStringLiteral("Ni zadetkov. Spremeni iskanje."));
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-access-matrix-table")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-matrix-count"))->text(), QStringLiteral("0 članov · 2 projekta"));
}

// The page the user asked for and the page shown are separate values, so a reload with fewer
// members does not change the first one.
TEST_F(TeamAccessMatrixTest, APageBeyondTheLastShowsTheLastUntilTheUserPages)
{
    show(matrixSnapshot(30, 2));
    find<QToolButton>(QStringLiteral("team-matrix-next"))->click();
    find<QToolButton>(QStringLiteral("team-matrix-next"))->click();
    const ViewerTeamAdminSnapshot smaller = matrixSnapshot(12, 2);
    // Twelve members have pages 0 and 1. The requested page 2 is kept, and page 1 is shown with
    // members 11 and 12.
    matrix->setParameters(smaller, ViewerTeamGrantIndex(smaller, matrixNow()), true);
    settleEvents();
    EXPECT_EQ(matrix->pageIndex(), 2);
    EXPECT_EQ(matrix->shownPage(), 1);
    EXPECT_EQ(pageText(), QStringLiteral("11–12 od 12"));
    EXPECT_EQ(memberCells(), 2);
    // Paging starts from the page shown: 1 goes back to 0. Counting from the stored 2 would land
    // on page 1 again and seem to do nothing.
    find<QToolButton>(QStringLiteral("team-matrix-previous"))->click();
    EXPECT_EQ(pageText(), QStringLiteral("1–10 od 12"));
}

// The search matches m001, so there is a row to show, but without projects there are no columns.
// The hint to add a project then takes precedence over any search result.
TEST_F(TeamAccessMatrixTest, ATeamWithoutProjectsAsksForOneWhateverTheSearch)
{
    show(matrixSnapshot(3, 0));
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-matrix-member-search")), QStringLiteral("m001"));
    settleEvents();
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-matrix-message"))->text(),
        QStringLiteral("Najprej dodaj projekt v ekipo na prejšnjem zaslonu."));
}

// Walks one cell through each state. Ownership is decided first, then revoked membership, then the
// grant and its end; the case table mixes these to fix that order.
TEST_F(TeamAccessMatrixTest, CellsShowOwnershipRevocationGrantsAndTheirEnds)
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    // The second member is revoked, yet also owns a project and holds an open grant, which shows
    // that ownership outranks revocation and revocation outranks a grant.
    snapshot.members = { matrixMember(QStringLiteral("u-ana"), QStringLiteral("ana@example.com")),
        matrixMember(QStringLiteral("u-rok"), QStringLiteral("rok@example.com"), false) };
    const ViewerTeamProjectRef anas = matrixProject(QStringLiteral("u-ana"), QStringLiteral("p-a"), QStringLiteral("Anin"));
    const ViewerTeamProjectRef roks = matrixProject(QStringLiteral("u-rok"), QStringLiteral("p-r"), QStringLiteral("Rokov"));
    const ViewerTeamProjectRef open = matrixProject(QStringLiteral("u-x"), QStringLiteral("p-o"), QStringLiteral("Odprt"));
    const ViewerTeamProjectRef ended = matrixProject(QStringLiteral("u-x"), QStringLiteral("p-e"), QStringLiteral("Potekel"));
    const ViewerTeamProjectRef until = matrixProject(QStringLiteral("u-x"), QStringLiteral("p-u"), QStringLiteral("Rok"));
    snapshot.projects = { anas, roks, open, ended, until };
    // An empty end makes a grant that does not run out.
    const auto grant = [](const QString &user, const ViewerTeamProjectRef &project, std::optional<Timestamp> end) {
        ViewerTeamGrant g;
        g.userId = user;
        g.ownerId = project.ownerId;
        g.projectId = project.projectId;
        g.expiresAt = end;
        return g;
    };
    // One grant ended a microsecond before the clock and another ends on the last microsecond of 5
    // March, so both sides of the expiry comparison are covered. The revoked member's open grant
    // must not tick a box.
    snapshot.grants = { grant(QStringLiteral("u-ana"), open, std::nullopt),
        grant(QStringLiteral("u-ana"), ended, Timestamp::fromMicrosecondsSinceEpoch(matrixNow().microsecondsSinceEpoch() - 1)),
        grant(QStringLiteral("u-ana"), until, matrixLastMoment()), grant(QStringLiteral("u-rok"), open, std::nullopt) };

    struct Case
    {
        QString user;
        ViewerTeamProjectRef project;
        bool ticked;
        bool enabled;
        QString note;
        bool endButton;
        QString status;
    };
    // An expired grant leaves the box unticked but enabled, so access can be given again, and it
    // differs from a cell that never had a grant only by its note. The end-date button appears in
    // enabled cells even without a grant; owner and revoked cells have none.
    const QList<Case> cases = {
        { QStringLiteral("u-ana"), anas, true, false, QStringLiteral("Lastnik"), false,
            QStringLiteral("Lastnik projekta · lastni dostop") },
        { QStringLiteral("u-rok"), roks, true, false, QStringLiteral("Lastnik"), false,
            QStringLiteral("Lastnik projekta · lastni dostop") },
        { QStringLiteral("u-rok"), open, false, false, QStringLiteral("Preklican"), false, QStringLiteral("Preklicano članstvo") },
        { QStringLiteral("u-rok"), anas, false, false, QStringLiteral("Preklican"), false, QStringLiteral("Preklicano članstvo") },
        { QStringLiteral("u-ana"), open, true, true, QString(), true, QStringLiteral("Ogled prek te ekipe: dovoljen") },
        { QStringLiteral("u-ana"), ended, false, true, QStringLiteral("Dostop je potekel"), true,
            QStringLiteral("Ogled prek te ekipe: ni dodeljen") },
        { QStringLiteral("u-ana"), until, true, true, QStringLiteral("Do 5. 3. 2026"), true,
            QStringLiteral("Ogled prek te ekipe: dovoljen") },
        { QStringLiteral("u-ana"), roks, false, true, QString(), true, QStringLiteral("Ogled prek te ekipe: ni dodeljen") },
    };
    show(snapshot);
    for (const Case &c : cases) {
        const QString key = c.user + QLatin1Char(':') + c.project.identity();
        SCOPED_TRACE(key.toStdString());
        auto *box = find<QCheckBox>(QStringLiteral("team-access:") + key);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->isChecked(), c.ticked);
        EXPECT_EQ(box->isEnabled(), c.enabled);
        EXPECT_EQ(note(key), c.note);
        EXPECT_EQ(find<QToolButton>(QStringLiteral("team-access-end:") + key) != nullptr, c.endButton);
        // The lock marks owner cells alone. A revoked member's box is disabled as well, but shows
        // its note without a lock.
        EXPECT_EQ(find<QLabel>(QStringLiteral("team-access-lock:") + key) != nullptr, c.note == QStringLiteral("Lastnik"));
        const QString email = c.user == QStringLiteral("u-ana") ? QStringLiteral("ana@example.com") : QStringLiteral("rok@example.com");
        // Screen readers get the same facts as the tooltip. The box has no caption of its own, so
        // its accessible name has to say whose access to which project it stands for.
        EXPECT_EQ(box->accessibleName(), email + QStringLiteral(", ") + c.project.projectName + QStringLiteral(", ") + c.status);
        EXPECT_EQ(find<QWidget>(QStringLiteral("team-access-cell:") + key)->toolTip(),
            email + QStringLiteral(" · ") + c.project.projectName + QLatin1Char('\n') + c.status);
    }
    // Active members first, then by e-mail as stored.
    EXPECT_EQ(matrix->shownMembers().at(0).userId, QStringLiteral("u-ana"));

    // At the grant's last microsecond it has passed.
    window = std::make_unique<QWidget>();
    window->resize(1180, 900);
    column = new QVBoxLayout(window.get());
    // The clock now equals the grant's end exactly. A grant runs only while its end is later than
    // now, so it counts as expired at that instant, although the calendar date is still 5 March.
    show(snapshot, matrixLastMoment());
    const QString untilKey = QStringLiteral("u-ana:") + until.identity();
    EXPECT_EQ(note(untilKey), QStringLiteral("Dostop je potekel"));
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("team-access:") + untilKey)->isChecked());
}

// The grid lines are the faint outline at 60 % of its own opacity, not ink at 60 %.
TEST_F(TeamAccessMatrixTest, TheGridLinesAreAFaintOutline)
{
    // No member owns either project, so the sampled cell is an ordinary one without a lock.
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.members = { matrixMember(QStringLiteral("u-ana"), QStringLiteral("ana@example.com")),
        matrixMember(QStringLiteral("u-rok"), QStringLiteral("rok@example.com")) };
    snapshot.projects = { matrixProject(QStringLiteral("u-x"), QStringLiteral("p-o"), QStringLiteral("Odprt")),
        matrixProject(QStringLiteral("u-x"), QStringLiteral("p-e"), QStringLiteral("Drugi")) };
    show(snapshot);
    QWidget *cell = nullptr;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget->objectName().startsWith(QStringLiteral("team-access-cell:")) && widget->isVisible()) {
            cell = widget;
            break;
        }
    }
    ASSERT_NE(cell, nullptr);
    const QImage image = window->grab().toImage();
    // The vertical line is the cell's rightmost pixel column. Half the height keeps the sample
    // away from the horizontal line, and 3 pixels further left lies plain background. Image and
    // widget coordinates agree at a device pixel ratio of 1.
    const QPoint middle = cell->mapTo(window.get(), QPoint(cell->width() - 1, cell->height() / 2));
    const QColor ground = image.pixelColor(middle - QPoint(3, 0));
    const QColor line = image.pixelColor(middle);
    const QColor outline = viewerOvrikTheme().colorScheme.outlineVariant;
    // The outline's own alpha is multiplied, not replaced. As an example, an opaque outline gives
    // a = 0.6, and a channel of 200 over a ground of 250 becomes 250 × 0.4 + 200 × 0.6 = 220.
    const double a = outline.alphaF() * 0.6;
    const auto over = [a](int under, int top) { return int(std::lround(under * (1 - a) + top * a)); };
    // A difference of 2 per channel is allowed, since the painter's blending may round differently
    // from this calculation.
    EXPECT_NEAR(line.red(), over(ground.red(), outline.red()), 2);
    EXPECT_NEAR(line.green(), over(ground.green(), outline.green()), 2);
    EXPECT_NEAR(line.blue(), over(ground.blue(), outline.blue()), 2);
}

// The matrix does not store access itself. It reports the wish and goes on showing the snapshot
// until it is given a new one, so a refused change needs no undoing in the cell.
TEST_F(TeamAccessMatrixTest, AClickReportsTheNewValueAndTheCellKeepsTheSnapshot)
{
    ViewerTeamAdminSnapshot snapshot = matrixSnapshot(2, 1);
    show(snapshot);
    const QString key = QStringLiteral("u-001:u-000/p-0");
    auto *box = find<QCheckBox>(QStringLiteral("team-access:") + key);
    ASSERT_NE(box, nullptr);
    box->click();
    // The whole list is compared, so this also proves that one click reports exactly once. The
    // value reported is the wanted one, although the box falls back to unticked.
    EXPECT_EQ(toggles, QStringList { key + QStringLiteral(":on") });
    EXPECT_FALSE(box->isChecked());
    find<QToolButton>(QStringLiteral("team-access-end:") + key)->click();
    EXPECT_EQ(edits, QStringList { key });
    // Not editable: nothing reacts.
    matrix->setParameters(snapshot, ViewerTeamGrantIndex(snapshot, matrixNow()), false);
    settleEvents();
    // Both widgets are looked up again instead of reusing the earlier pointer, so the check holds
    // whether the update kept them or built new ones.
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("team-access:") + key)->isEnabled());
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("team-access-end:") + key)->isEnabled());
}

// Sizes are checked twice: from the static functions for a given scale, and on real widgets once
// the scale is overridden.
TEST_F(TeamAccessMatrixTest, RowsAndHeadersGrowWithTheTextScale)
{
    EXPECT_EQ(ViewerTeamAccessMatrix::rowHeight(1.5), 180);
    EXPECT_EQ(ViewerTeamAccessMatrix::headerHeight(1.5), 138);
    // Measured: the application font over the theme's body size.
    QFont large = QApplication::font();
    // Without an override the scale is a ratio: 26 pixels divided by the theme's body size.
    large.setPixelSize(26);
    QApplication::setFont(large);
    EXPECT_DOUBLE_EQ(ViewerTeamAccessMatrix::textScale(), 26.0 / viewerOvrikTheme().textTheme.bodyMedium->fontSize);
    // The font has to be back before the next line, which expects the ordinary font to measure
    // exactly 1.
    QApplication::setFont(m_font);
    EXPECT_DOUBLE_EQ(ViewerTeamAccessMatrix::textScale(), 1.0);
    // Set before show(), so the widgets are built at this scale and no later rescaling is
    // involved.
    setViewerTextScaleOverride(1.5);
    show(matrixSnapshot(2, 2));
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-member:u-000"))->height(), 180);
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-project-header:u-000/p-0"))->height(), 138);
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-access-cell:u-001:u-000/p-1"))->height(), 180);
    // Two rows: 138 + 2 × 180 + 16.
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-access-matrix-table"))->height(), 514);
}

// The layout changes between 599 and 600 pixels, and one case sits on either side. In the compact
// form the cells repeat the project's name.
TEST_F(TeamAccessMatrixTest, ANarrowTableHasCompactColumnsWithTheProjectNameInEveryCell)
{
    struct Case
    {
        int width;
        int memberColumn;
        int projectColumn;
        bool names;
    };
    for (const Case &c : { Case { 599, 142, 152, true }, Case { 600, 230, 178, false } }) {
        SCOPED_TRACE(c.width);
        window = std::make_unique<QWidget>();
        column = new QVBoxLayout(window.get());
        // Without margins the matrix is as wide as the window. The breakpoint depends on the
        // matrix's own width, so the default margins would push the 600 case below it.
        column->setContentsMargins(0, 0, 0, 0);
        window->resize(c.width, 900);
        show(matrixSnapshot(2, 2));
        ASSERT_EQ(matrix->width(), c.width);
        // The member column; its corner cell is as wide as the member cells beside their scroll bar.
        EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-corner"))->parentWidget()->width(), c.memberColumn);
        EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-corner"))->width(),
            find<QWidget>(QStringLiteral("team-matrix-member:u-000"))->width());
        EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-project-header:u-000/p-1"))->width(), c.projectColumn);
        EXPECT_EQ(find<QWidget>(QStringLiteral("team-access-cell:u-001:u-000/p-1"))->width(), c.projectColumn);
        auto *name = find<QLabel>(QStringLiteral("team-access-name:u-001:u-000/p-1"));
        EXPECT_EQ(name != nullptr, c.names);
        if (name) {
            EXPECT_EQ(name->text(), QStringLiteral("Projekt 001"));
            // The capture waits until the window is exposed, since before that there may be
            // nothing painted to capture.
            if (QTest::qWaitForWindowExposed(window.get()))
                captureScreenIfAsked(QStringLiteral("team-matrix-compact.png"));
        }
    }
}

// A thousand projects and ten members would make 10,000 cells, so columns are built only around
// the visible part.
TEST_F(TeamAccessMatrixTest, OnlyTheColumnsInViewAreBuiltAndScrollingBuildsTheNext)
{
    show(matrixSnapshot(10, 1000));
    EXPECT_GT(matrix->builtColumnCount(), 3);
    // Beside the 230 pixel member column at most 950 pixels remain. At 178 pixels each, no more
    // than 7 columns can be partly in view there, and with one spare on each side that makes 9,
    // well under the limit.
    EXPECT_LT(matrix->builtColumnCount(), 12);
    EXPECT_NE(find<QWidget>(QStringLiteral("team-matrix-project-header:u-000/p-0")), nullptr);
    auto *scroll = find<QScrollArea>(QStringLiteral("team-access-matrix-scroll"));
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    settleEvents();
    // The first project's header can no longer be found by name after the jump: its widget was
    // either removed or renamed for another project.
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-matrix-project-header:u-000/p-0")), nullptr);
    EXPECT_NE(find<QWidget>(QStringLiteral("team-matrix-project-header:u-000/p-999")), nullptr);
    EXPECT_LT(matrix->builtColumnCount(), 12);
}

TEST_F(TeamAccessMatrixTest, ColumnsScrolledOutAndBackOrReboundShowExactlyTheirProjectsCells)
{
    // Owners, a revoked member, open, ended and ending grants spread over 40 columns, so that every column
    // that scrolls into view takes widgets a different project left, with other ticks, locks and notes.
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.members = { matrixMember(QStringLiteral("u-a"), QStringLiteral("a@example.com")),
        matrixMember(QStringLiteral("u-b"), QStringLiteral("b@example.com"), false),
        matrixMember(QStringLiteral("u-c"), QStringLiteral("c@example.com")),
        matrixMember(QStringLiteral("u-d"), QStringLiteral("d@example.com")) };
    // Five owners repeat over the columns: columns 0, 5, 10 and so on belong to u-a, and columns
    // 2, 7, 12 to the revoked u-b. u-c owns none, and u-x is not a member, so those columns have
    // no owner cell.
    const QStringList owners = { QStringLiteral("u-a"), QStringLiteral("u-x"), QStringLiteral("u-b"), QStringLiteral("u-d"),
        QStringLiteral("u-x") };
    for (int index = 0; index < 40; ++index)
        snapshot.projects.append(matrixProject(owners[index % owners.size()], QStringLiteral("p-%1").arg(index),
            QStringLiteral("Projekt %1").arg(index, 3, 10, QLatin1Char('0'))));
    // One day in microseconds, the unit of the timestamps: 86,400 seconds × 1,000,000.
    const qint64 day = 86'400'000'000;
    // Each project gets one grant, to u-c in odd columns and to the revoked u-b in even ones. The
    // remainder by 3 picks the end: open, a day ago, or index + 1 days ahead. Column 5 goes to u-c
    // and ends 6 days after 1 March, so its note reads "Do 7. 3. 2026". Column 2 is a grant to the
    // project's own owner, which must still show as an owner cell.
    for (int index = 0; index < 40; ++index) {
        ViewerTeamGrant grant;
        grant.userId = index % 2 ? QStringLiteral("u-c") : QStringLiteral("u-b");
        grant.ownerId = snapshot.projects[index].ownerId;
        grant.projectId = snapshot.projects[index].projectId;
        if (index % 3 == 1)
            grant.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(matrixNow().microsecondsSinceEpoch() - day);
        else if (index % 3 == 2)
            grant.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(matrixNow().microsecondsSinceEpoch() + (index + 1) * day);
        snapshot.grants.append(grant);
    }
    show(snapshot);

    // What the cell of `member` and `project` must show, worked out here from the snapshot.
    const auto check = [&](const ViewerTeamMember &member, const ViewerTeamProjectRef &project) {
        const QString key = member.userId + QLatin1Char(':') + project.identity();
        SCOPED_TRACE(key.toStdString());
        const bool owner = member.userId == project.ownerId;
        std::optional<ViewerTeamGrant> grant;
        // At most one grant matches, since each project here has a single one, so the order of the
        // search does not matter.
        for (const ViewerTeamGrant &g : snapshot.grants) {
            if (g.userId == member.userId && g.ownerId == project.ownerId && g.projectId == project.projectId)
                grant = g;
        }
        // Strictly later than now, the same boundary as in the test of single cells above: a grant
        // ending at this very instant no longer runs.
        const bool running = grant && (!grant->expiresAt || *grant->expiresAt > matrixNow());
        const bool ticked = owner || (member.active && running);
        QString note;
        if (owner)
            note = QStringLiteral("Lastnik");
        else if (!member.active)
            note = QStringLiteral("Preklican");
        else if (grant && grant->expiresAt) {
            // The note shows the local calendar day, so the end is converted to local time before
            // its date is taken.
            const QDate end = grant->expiresAt->toLocalDateTime().date();
            note = running ? QStringLiteral("Do %1. %2. %3").arg(end.day()).arg(end.month()).arg(end.year())
                           : QStringLiteral("Dostop je potekel");
        }
        const QString status = owner ? QStringLiteral("Lastnik projekta · lastni dostop")
            : !member.active         ? QStringLiteral("Preklicano članstvo")
            : ticked                 ? QStringLiteral("Ogled prek te ekipe: dovoljen")
                                     : QStringLiteral("Ogled prek te ekipe: ni dodeljen");
        auto *cell = find<QWidget>(QStringLiteral("team-access-cell:") + key);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->isVisibleTo(window.get()));
        EXPECT_EQ(cell->toolTip(), member.email + QStringLiteral(" · ") + project.projectName + QLatin1Char('\n') + status);
        // Searched inside the cell and not in the whole window, so a box with the right name that
        // sits in the wrong cell is not accepted.
        auto *box = cell->findChild<QCheckBox *>(QStringLiteral("team-access:") + key);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisibleTo(window.get()));
        EXPECT_EQ(box->isChecked(), ticked);
        // A disabled box can still be ticked: an owner has access through the project itself, and
        // the matrix cannot take it away.
        EXPECT_EQ(box->isEnabled(), member.active && !owner);
        EXPECT_EQ(box->accessibleName(), member.email + QStringLiteral(", ") + project.projectName + QStringLiteral(", ") + status);
        auto *label = cell->findChild<QLabel *>(QStringLiteral("team-access-note:") + key);
        EXPECT_EQ(label != nullptr, !note.isEmpty());
        if (label) {
            EXPECT_EQ(label->text(), note);
            EXPECT_TRUE(label->isVisibleTo(window.get()));
        }
        auto *lock = cell->findChild<QLabel *>(QStringLiteral("team-access-lock:") + key);
        EXPECT_EQ(lock != nullptr, owner);
        if (lock) {
            EXPECT_TRUE(lock->isVisibleTo(window.get()));
        }
        auto *end = cell->findChild<QToolButton *>(QStringLiteral("team-access-end:") + key);
        // The button follows the same condition as the enabled box, so a cell reused from an owner
        // or revoked member must gain it and the reverse must lose it.
        EXPECT_EQ(end != nullptr, member.active && !owner);
        if (end) {
            EXPECT_TRUE(end->isVisibleTo(window.get()));
        }
        // Whatever the widgets showed before: nothing else in the cell is shown or keeps an old key.
        for (QWidget *child : cell->findChildren<QWidget *>()) {
            if (child->isVisibleTo(window.get()))
                EXPECT_TRUE(child == box || child == label || child == lock || child == end) << child->objectName().toStdString();
            else
                EXPECT_TRUE(child->objectName().isEmpty() || !child->objectName().startsWith(QStringLiteral("team-access")))
                    << child->objectName().toStdString();
        }
    };
    // Every built column shows exactly its own project's cells; no other widget carries a cell's key.
    const auto checkBuilt = [&] {
        int columns = 0;
        for (int column = 0; column < matrix->shownProjects().size(); ++column) {
            const ViewerTeamProjectRef &project = matrix->shownProjects().at(column);
            auto *header = find<QWidget>(QStringLiteral("team-matrix-project-header:") + project.identity());
            // No header means the column is outside the built range, which is no error; the total
            // is compared with the matrix's own count after the loop.
            if (!header)
                continue;
            ++columns;
            EXPECT_TRUE(header->isVisibleTo(window.get()));
            EXPECT_EQ(header->toolTip(), project.projectName);
            // Position follows the project's index in the filtered list, not the order in which
            // columns were built: index 10 starts at 1780 pixels.
            EXPECT_EQ(header->x(), column * 178);
            for (const ViewerTeamMember &member : matrix->shownMembers())
                check(member, project);
        }
        EXPECT_EQ(columns, matrix->builtColumnCount());
        int keyed = 0;
        for (QCheckBox *box : window->findChildren<QCheckBox *>()) {
            if (box->objectName().startsWith(QStringLiteral("team-access:"))) {
                ++keyed;
                EXPECT_TRUE(box->isVisibleTo(window.get())) << box->objectName().toStdString();
            }
        }
        // Each built column has one keyed box per member, so with 8 columns and 4 members there
        // must be exactly 32. A box left over with an old key outside the checked cells would
        // raise the number.
        EXPECT_EQ(keyed, columns * int(matrix->shownMembers().size()));
    };

    auto *scroll = find<QScrollArea>(QStringLiteral("team-access-matrix-scroll"));
    QScrollBar *bar = scroll->horizontalScrollBar();
    // Makes sure there is enough to scroll for the offsets below to be distinct. Forty columns are
    // 7120 pixels wide, several times the viewport.
    ASSERT_GT(bar->maximum(), 3 * scroll->viewport()->width());
    {
        SCOPED_TRACE("start");
        checkBuilt();
    }
    const QString first = QStringLiteral("team-matrix-project-header:u-a/p-0");
    // One full view to the right replaces most columns, half a view back stops in the middle of a
    // column, and then come both ends. This way columns are reused in either direction and by
    // small as well as large jumps.
    for (const int offset : { scroll->viewport()->width(), scroll->viewport()->width() / 2 + 3, bar->maximum(), 0 }) {
        SCOPED_TRACE(offset);
        bar->setValue(offset);
        settleEvents();
        // The integer division gives the first column in view. At offset 300 that is column 1, so
        // column 0 is kept as the spare on the left; at 400 it is column 2 and column 0 is gone.
        EXPECT_EQ(find<QWidget>(first) != nullptr, offset / 178 <= 1); // one column kept on each side
        checkBuilt();
    }
    // The same columns rebound to other projects by a search, and back.
    QLineEdit *search = find<QLineEdit>(QStringLiteral("team-matrix-project-search"));
    QTest::keyClicks(search, QStringLiteral("projekt 01"));
    settleEvents();
    // "projekt 01" matches 010 to 019. The widgets now stand for other projects without any
    // scrolling by the test.
    ASSERT_EQ(matrix->shownProjects().size(), 10);
    {
        SCOPED_TRACE("searched");
        checkBuilt();
        EXPECT_EQ(find<QWidget>(first), nullptr);
    }
    search->clear();
    settleEvents();
    {
        SCOPED_TRACE("cleared");
        checkBuilt();
        EXPECT_NE(find<QWidget>(first), nullptr);
    }
}

// Scroll bars show only where there is something to scroll, and the member column's rows stay level
// with the grid's either way.
TEST_F(TeamAccessMatrixTest, ScrollBarsShowOnlyWhenThereIsSomethingToScroll)
{
    // Twelve projects need 12 × 178 = 2136 pixels, more than the window has, while two need 356.
    // Height is tested by lowering the window to 560 pixels with a full page of ten members.
    const struct
    {
        const char *name;
        int members;
        int projects;
        int windowHeight;
        bool across;
        bool down;
    } cases[] = {
        { "fits", 3, 2, 900, false, false },
        { "wide", 3, 12, 900, true, false },
        { "tall", 10, 2, 560, false, true },
        { "both", 10, 12, 560, true, true },
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Makes the fresh window and column that show() needs, since the previous round ended by
        // deleting its window.
        SetUp();
        window->resize(1180, test.windowHeight);
        show(matrixSnapshot(test.members, test.projects));
        settleEvents();
        auto *members = find<QScrollArea>(QStringLiteral("team-access-matrix-members"));
        auto *rows = find<QScrollArea>(QStringLiteral("team-access-matrix-rows"));
        auto *scroll = find<QScrollArea>(QStringLiteral("team-access-matrix-scroll"));
        ASSERT_TRUE(members && rows && scroll);
        EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), test.across);
        EXPECT_EQ(members->verticalScrollBar()->isVisible(), test.down);
        // The horizontal bar belongs to the grid alone. If it took height from one side only, the
        // two lists would have different ranges and the rows would drift apart near the bottom, so
        // both height and range must match.
        EXPECT_EQ(members->viewport()->height(), rows->viewport()->height());
        EXPECT_EQ(members->verticalScrollBar()->maximum(), rows->verticalScrollBar()->maximum());
        // The window goes before the events are settled, so that whatever it leaves in the queue
        // is handled before the next round starts.
        window.reset();
        settleEvents();
    }
}

// The header row's dividers continue the rows' dividers: the corner ends where the member cells
// end, each project header where its column's cells end, with or without the member list's scroll bar.
TEST_F(TeamAccessMatrixTest, TheHeadersDividersLineUpWithTheRowsDividers)
{
    // At 900 pixels three members fit and the member list has no scroll bar; at 560 pixels ten
    // members do not fit and the bar takes some of the column's width.
    for (const int windowHeight : { 900, 560 }) {
        SCOPED_TRACE(windowHeight);
        SetUp();
        window->resize(1180, windowHeight);
        show(matrixSnapshot(windowHeight == 900 ? 3 : 10, 4));
        settleEvents();
        // Measures in window coordinates, because the compared widgets have different parents. A
        // missing widget is reported with EXPECT and gives -1, since a fatal assertion cannot be
        // used in a function that returns a value.
        const auto rightEdge = [this](const QString &key) {
            auto *widget = find<QWidget>(key);
            EXPECT_NE(widget, nullptr) << key.toStdString();
            return widget ? widget->mapTo(window.get(), QPoint(widget->width(), 0)).x() : -1;
        };
        EXPECT_EQ(rightEdge(QStringLiteral("team-matrix-corner")), rightEdge(QStringLiteral("team-matrix-member:u-000")));
        EXPECT_EQ(rightEdge(QStringLiteral("team-matrix-project-header:u-000/p-0")),
            rightEdge(QStringLiteral("team-access-cell:u-001:u-000/p-0")));
        EXPECT_EQ(rightEdge(QStringLiteral("team-matrix-project-header:u-000/p-1")),
            rightEdge(QStringLiteral("team-access-cell:u-001:u-000/p-1")));
        window.reset();
        settleEvents();
    }
}

TEST_F(TeamAccessMatrixTest, TheRowsFollowTheMemberColumnToItsEndAndAShorterListIsClamped)
{
    window->resize(1180, 560); // the table is shorter than its ten rows
    show(matrixSnapshot(10, 3));
    auto *members = find<QScrollArea>(QStringLiteral("team-access-matrix-members"));
    auto *rows = find<QScrollArea>(QStringLiteral("team-access-matrix-rows"));
    ASSERT_GT(members->verticalScrollBar()->maximum(), 0);
    members->verticalScrollBar()->setValue(members->verticalScrollBar()->maximum());
    // Read straight after setValue(), without settling events: the other list has to follow within
    // the same call, or the two would be painted apart for a moment.
    EXPECT_EQ(rows->verticalScrollBar()->value(), members->verticalScrollBar()->maximum());
    // The link works both ways, so scrolling the grid also moves the member column.
    rows->verticalScrollBar()->setValue(40);
    EXPECT_EQ(members->verticalScrollBar()->value(), 40);

    // Lists of other lengths: the target stops at its own end.
    QScrollArea longer;
    QScrollArea shorter;
    for (QScrollArea *area : { &longer, &shorter })
        area->resize(200, 100);
    auto *tall = new QWidget;
    // The contents are 1000 and 300 pixels high in areas about 100 high, which gives ranges of
    // roughly 900 and 200. Copying the first end position to the second must therefore stop at
    // about 200.
    tall->setFixedSize(100, 1000);
    longer.setWidget(tall);
    auto *low = new QWidget;
    low->setFixedSize(100, 300);
    shorter.setWidget(low);
    longer.show();
    shorter.show();
    settleEvents();
    longer.verticalScrollBar()->setValue(longer.verticalScrollBar()->maximum());
    // Called directly on two unrelated areas, because the matrix's own two lists have the same
    // range and would never reach this limit.
    matrix->syncRows(&longer, &shorter);
    EXPECT_EQ(shorter.verticalScrollBar()->value(), shorter.verticalScrollBar()->maximum());
}

// --- The dialog's matrix page ---

class TeamMatrixPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyLightTeamTheme();
        window = std::make_unique<QWidget>();
        window->resize(1400, 900);
        window->show();
        ViewerTeam team;
        team.id = QStringLiteral("t-1");
        team.name = QStringLiteral("Ekipa Jug");
        team.role = ViewerTeamRole::owner;
        service.overviewAnswer.teams = { team };
        ViewerTeamAdminSnapshot snapshot = matrixSnapshot(3, 2);
        // The member's id and the projects' owner are changed together; changing one alone would
        // leave projects owned by somebody outside the team. Keys then read like u-001:u-self/p-0.
        snapshot.members[0].userId = kMatrixSelf;
        snapshot.members[0].role = ViewerTeamRole::owner;
        for (ViewerTeamProjectRef &project : snapshot.projects)
            project.ownerId = kMatrixSelf;
        // The only grant in the standard snapshot: u-002 may see p-1. Clicking that box is a
        // withdrawal, while clicking a box of u-001 is a new grant.
        ViewerTeamGrant grant;
        grant.userId = QStringLiteral("u-002");
        grant.ownerId = kMatrixSelf;
        grant.projectId = QStringLiteral("p-1");
        snapshot.grants = { grant };
        service.snapshotAnswer = snapshot;
        // The dialog gets the fixed clock too, so expiry does not depend on the day the test runs.
        dialog = new ViewerTeamDialog(kMatrixSelf, &service, {}, {}, {}, window.get(), [] { return matrixNow(); });
        dialog->open();
    }
    template <typename T> T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    bool idle() const { return !dialog->state().isBusy(); }
    // Goes from the overview to the team's administration page and on to the matrix, waiting for
    // idle at each step. A failed assertion in here only leaves this function, and the calling
    // test carries on.
    void openMatrix()
    {
        ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
        find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
        ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-access-matrix")); }));
        EXPECT_EQ(dialog->maxWidth(), 820);
        // Counted before the click, so that the check below can require exactly one fresh load on
        // entering the matrix, however many loads came earlier.
        const int loads = service.count(QStringLiteral("loadAdmin"));
        find<QPushButton>(QStringLiteral("team-access-matrix"))->click();
        ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::matrix; }));
        settleEvents();
        EXPECT_EQ(service.count(QStringLiteral("loadAdmin")), loads + 1);
        EXPECT_EQ(dialog->maxWidth(), 1180);
    }

    // Declared before the window on purpose to note: members are destroyed in reverse order, so
    // the window and what it owns go while the service still exists.
    FakeTeamDialogService service;
    std::unique_ptr<QWidget> window;
    // Becomes null by itself when the dialog is deleted, because the window may delete it first.
    QPointer<ViewerTeamDialog> dialog;
};

// With a thousand members the table fills the frame's height and is the one scroller: the dialog's
// body does not scroll, the pager stays in view under the table, and the rows scroll in the table.
TEST_F(TeamMatrixPageTest, ALongTableFillsTheFrameAndIsTheOnlyScroller)
{
    window->resize(1440, 900);
    // The page still holds ten of the thousand members, so the height to compare with is that of
    // ten rows.
    ViewerTeamAdminSnapshot snapshot = matrixSnapshot(1000, 4);
    snapshot.members[0].userId = kMatrixSelf;
    snapshot.members[0].role = ViewerTeamRole::owner;
    for (ViewerTeamProjectRef &project : snapshot.projects)
        project.ownerId = kMatrixSelf;
    service.snapshotAnswer = snapshot;
    openMatrix();
    settleEvents();
    EXPECT_FALSE(dialog->isScrollable());
    auto *table = find<QWidget>(QStringLiteral("team-access-matrix-table"));
    auto *rows = find<QScrollArea>(QStringLiteral("team-access-matrix-rows"));
    auto *pager = find<QWidget>(QStringLiteral("team-matrix-pager"));
    ASSERT_TRUE(table && rows && pager);
    EXPECT_GT(rows->viewport()->height(), 2 * ViewerTeamAccessMatrix::rowHeight(1));
    // Lower than ten whole rows need, which proves that the table was fitted to the frame and the
    // remaining rows are reached by its own scroll bar.
    EXPECT_LT(table->height(), ViewerTeamAccessMatrix::tableHeight(10, 1));
    EXPECT_GT(rows->verticalScrollBar()->maximum(), 0);
    // The table and the pager under it lie inside the frame.
    const QRect frame = dialog->surface()->geometry();
    EXPECT_LE(pager->mapTo(dialog, QPoint(0, pager->height())).y(), frame.bottom());
    EXPECT_TRUE(pager->isVisible());
    EXPECT_EQ(dialog->surface()->geometry().top(), dialog->windowMargins().top());

    // Back on the administration page the body scrolls again.
    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    EXPECT_TRUE(dialog->isScrollable());
}

// Whether every pixel of `widget` is on screen: not cut by a scroller or the dialog's frame around it.
bool wholeInView(const QWidget *widget)
{
    // The visible region leaves out whatever the parents clip, so it equals the full rectangle
    // only when nothing is cut off. A null or hidden widget gives false, which lets callers pass a
    // lookup result directly.
    return widget && widget->isVisible() && widget->visibleRegion() == QRegion(widget->rect());
}

// In a 1024 × 600 window the frame is lower than the page: the page scrolls so that the table shows its
// header and one whole member row (e-mail and role), and the other rows scroll in the table, by the
// pointer and by Tab.
TEST_F(TeamMatrixPageTest, InASmallWindowAWholeRowShowsAndTheRestScrollByPointerAndKeyboard)
{
    window->resize(1024, 600);
    ViewerTeamAdminSnapshot snapshot = matrixSnapshot(5, 3);
    snapshot.members[0].userId = kMatrixSelf;
    snapshot.members[0].role = ViewerTeamRole::owner;
    for (ViewerTeamProjectRef &project : snapshot.projects)
        project.ownerId = kMatrixSelf;
    service.snapshotAnswer = snapshot;
    openMatrix();
    settleEvents();
    auto *table = find<QWidget>(QStringLiteral("team-access-matrix-table"));
    auto *rows = find<QScrollArea>(QStringLiteral("team-access-matrix-rows"));
    auto *members = find<QScrollArea>(QStringLiteral("team-access-matrix-members"));
    ASSERT_TRUE(table && rows && members);
    const int rowHeight = ViewerTeamAccessMatrix::rowHeight(ViewerTeamAccessMatrix::textScale());
    // Both lists need room for a whole row. Otherwise an e-mail and its role could not be seen at
    // the same time at any scroll position.
    EXPECT_GE(rows->viewport()->height(), rowHeight);
    EXPECT_GE(members->viewport()->height(), rowHeight);
    // As it opens: the first member's row whole, its e-mail and role, and the search field above it.
    const QWidget *first = find<QWidget>(QStringLiteral("team-matrix-member:") + kMatrixSelf);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(wholeInView(first));
    EXPECT_TRUE(wholeInView(first->findChild<QLabel *>(QStringLiteral("team-matrix-member-email"))));
    EXPECT_TRUE(wholeInView(first->findChild<QLabel *>(QStringLiteral("team-matrix-member-role"))));
    EXPECT_TRUE(wholeInView(find<QLineEdit>(QStringLiteral("team-matrix-member-search"))));

    // By keyboard: Tab from the member search through the table's cells; each focused cell comes whole
    // into view, with its member's e-mail and role.
    auto *search = find<QLineEdit>(QStringLiteral("team-matrix-member-search"));
    ASSERT_NE(search, nullptr);
    search->setFocus(Qt::TabFocusReason);
    QSet<QString> reached;
    // Ends once four members are reached. The limit of 40 keeps a broken focus chain from looping
    // forever: three projects with a box and an end-date button give at most six stops a row, and
    // some fields and buttons come in between.
    for (int step = 0; step < 40 && reached.size() < 4; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settleEvents();
        QWidget *focus = QApplication::focusWidget();
        // Stops outside the table and the end-date buttons are passed over. The colon in the
        // prefix matters: team-access-end: does not begin with team-access:.
        if (!focus || !table->isAncestorOf(focus) || !focus->objectName().startsWith(QStringLiteral("team-access:")))
            continue;
        SCOPED_TRACE(focus->objectName().toStdString());
        EXPECT_TRUE(wholeInView(focus));
        // The second part of the name is the member: team-access:u-001:u-self/p-0 gives u-001.
        const QString userId = focus->objectName().section(QLatin1Char(':'), 1, 1);
        const QWidget *member = find<QWidget>(QStringLiteral("team-matrix-member:") + userId);
        ASSERT_NE(member, nullptr);
        EXPECT_TRUE(wholeInView(member));
        EXPECT_TRUE(wholeInView(member->findChild<QLabel *>(QStringLiteral("team-matrix-member-email"))));
        EXPECT_TRUE(wholeInView(member->findChild<QLabel *>(QStringLiteral("team-matrix-member-role"))));
        reached.insert(userId);
    }
    // The owner's own row has no stop; the other four are reached.
    EXPECT_EQ(reached.size(), 4);
    // The lower rows did not fit at first, so reaching them by Tab must have scrolled the list.
    EXPECT_GT(rows->verticalScrollBar()->value(), 0);

    // By pointer: the wheel over the rows scrolls them and the member column follows.
    rows->verticalScrollBar()->setValue(0);
    // Back at the top first, so that a value above 0 can only come from the wheel.
    settleEvents();
    const QPoint over = rows->viewport()->rect().center();
    // An angle of -120 is one notch towards the user, which scrolls down. The event goes to the
    // viewport, where a real pointer over the rows would deliver it.
    QWheelEvent wheel(QPointF(over), QPointF(rows->viewport()->mapToGlobal(over)), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(rows->viewport(), &wheel);
    settleEvents();
    EXPECT_GT(rows->verticalScrollBar()->value(), 0);
    EXPECT_EQ(members->verticalScrollBar()->value(), rows->verticalScrollBar()->value());
}

// Granting access needs no confirmation. The change shows at once, but the table is locked until
// fresh data arrives, so no second change can be based on outdated cells.
TEST_F(TeamMatrixPageTest, AClickGrantsAtOnceAndTheTableIsStaleUntilTheReload)
{
    openMatrix();
    ASSERT_NE(find<QWidget>(QStringLiteral("team-access-matrix-body")), nullptr);
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Tabela dostopov"));
    captureScreenIfAsked(QStringLiteral("team-matrix-wide.png"));
    // Holding the reload keeps the dialog in the stale state long enough to be examined; otherwise
    // the fake could answer before the checks run.
    service.hold(QStringLiteral("loadAdmin"));
    find<QCheckBox>(QStringLiteral("team-access:u-001:u-self/p-0"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().matrixStale(); }));
    settleEvents();
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 1);
    EXPECT_EQ(service.lastAllowed, std::optional<bool>(true));
    // Patched at once, not editable while stale.
    auto *box = find<QCheckBox>(QStringLiteral("team-access:u-001:u-self/p-0"));
    // The service has not delivered a new snapshot yet, so this tick comes from the dialog's own
    // change to the old one.
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_TRUE(find<QLabel>(QStringLiteral("team-matrix-stale"))->isVisible());
    service.release(QStringLiteral("loadAdmin"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    EXPECT_FALSE(dialog->state().matrixStale());
    EXPECT_FALSE(find<QLabel>(QStringLiteral("team-matrix-stale"))->isVisible());
    // Only the enabled state is compared here, because after the reload the tick depends on the
    // snapshot the service answers with.
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("team-access:u-001:u-self/p-0"))->isEnabled());
    EXPECT_EQ(*dialog->state().noticeText(), QStringLiteral("Ogled projekta prek te ekipe je dovoljen."));
    EXPECT_EQ(dialog->state().page(), ViewerTeamDialogPage::matrix);
}

// Taking access away is different from giving it: the service is first asked for a review, and
// nothing is changed until the user confirms.
TEST_F(TeamMatrixPageTest, AWithdrawalGoesThroughTheReviewAndTheTableStaysInView)
{
    openMatrix();
    find<QCheckBox>(QStringLiteral("team-access:u-002:u-self/p-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().hasPendingConfirmation(); }));
    settleEvents();
    EXPECT_EQ(service.count(QStringLiteral("reviewMemberAccess")), 1);
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 0);
    EXPECT_TRUE(find<QWidget>(QStringLiteral("team-access-matrix-body"))->isVisible());
    // While the question is open, neither another cell change nor a refresh is possible, so what
    // the user confirms still matches what was reviewed.
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("team-access:u-002:u-self/p-1"))->isEnabled());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-matrix-refresh"))->isEnabled());
    captureScreenIfAsked(QStringLiteral("team-matrix-confirmation.png"));
    find<QPushButton>(QStringLiteral("team-confirm-back"))->click();
    settleEvents();
    EXPECT_EQ(service.count(QStringLiteral("setProjectAccess")), 0);
    // Going back leaves the grant as it was: no call was made, and the box is ticked and can be
    // used again.
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("team-access:u-002:u-self/p-1"))->isChecked());

    find<QCheckBox>(QStringLiteral("team-access:u-002:u-self/p-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().hasPendingConfirmation(); }));
    find<QPushButton>(QStringLiteral("team-confirm"))->click();
    // The count was still 0 before this, so reaching 1 shows that one confirmation makes one call.
    ASSERT_TRUE(waitUntil([&] { return idle() && service.count(QStringLiteral("setProjectAccess")) == 1; }));
    EXPECT_EQ(service.lastAllowed, std::optional<bool>(false));
    EXPECT_EQ(service.lastUserId, QStringLiteral("u-002"));
}

TEST_F(TeamMatrixPageTest, TheEndDateButtonOpensTheMemberPageAndBackReturnsToTheNarrowFrame)
{
    openMatrix();
    find<QToolButton>(QStringLiteral("team-access-end:u-002:u-self/p-1"))->click();
    // The button changes nothing in the table itself; it leads to the page of the member whose row
    // it is in, and the frame returns to the ordinary width of 820.
    ASSERT_TRUE(waitUntil([&] { return dialog->state().page() == ViewerTeamDialogPage::member; }));
    EXPECT_EQ(dialog->state().member()->userId, QStringLiteral("u-002"));
    EXPECT_EQ(dialog->maxWidth(), 820);
}

TEST_F(TeamMatrixPageTest, AFailedRefreshLeavesTheTableStaleAndTheNextOneMakesItEditable)
{
    openMatrix();
    // Set only after the matrix is open, so that the loads on the way there succeed. The failure
    // stays in force until it is cleared.
    service.failures.insert(QStringLiteral("loadAdmin"), ViewerTeamFailure::unavailable);
    find<QPushButton>(QStringLiteral("team-matrix-refresh"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    // After a failed load the old rows stay visible but count as outdated, so their boxes are
    // locked until a load succeeds.
    EXPECT_TRUE(dialog->state().matrixStale());
    EXPECT_TRUE(dialog->state().noticeIsError());
    EXPECT_FALSE(find<QCheckBox>(QStringLiteral("team-access:u-001:u-self/p-0"))->isEnabled());
    service.failures.clear();
    // The refresh button has to work while the table is stale, since it is the way back to an
    // editable table here.
    find<QPushButton>(QStringLiteral("team-matrix-refresh"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    EXPECT_FALSE(dialog->state().matrixStale());
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("team-access:u-001:u-self/p-0"))->isEnabled());
}

} // namespace
