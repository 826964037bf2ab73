/*
 * Checks how a set of library values becomes the view that the cloud section draws, without
 * creating any widget. Most tests start from the signedIn() fixture, change a few fields, call
 * cloudLibrarySectionView and compare the result; the last three call the text and grid helpers
 * directly. Because the view is computed again from the values on each call, a test may keep one
 * values object, change it step by step and ask again. Expected texts are the exact Slovenian
 * strings, so a change of wording has to be made here too.
 */
#include "src/home/cloud_library_view.h"

#include "tests/home/cloud_library_fixtures.h"

#include <gtest/gtest.h>

using namespace cloud_fixtures;

namespace {

// Builds the expected lists from plain literals. They are read as UTF-8 because menu labels such
// as "Zgodovina različic" hold letters outside ASCII, which a Latin-1 conversion would garble.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// What a state shows below the header, in one line per part, for the table below.
QStringList shownParts(const CloudLibrarySectionView &view)
{
    QStringList parts;
    // The sign-in card stands alone: returning here means a signed-out case compares nothing else,
    // so other fields the view may have set go unnoticed.
    if (view.signedOut)
        return { QStringLiteral("sign-in card") };
    parts << QStringLiteral("header");
    // A collapsed section ends at its header in the same way, so the parts below are not looked
    // at.
    if (!view.expanded)
        return parts;
    parts << QStringLiteral("email");
    if (view.offlineNotice)
        parts << QStringLiteral("offline");
    if (view.unavailableNotice)
        parts << QStringLiteral("unavailable");
    if (view.loadingStatus)
        parts << QStringLiteral("loading");
    // The box is optional, and its signIn flag picks the button. Both kinds get their own word, so
    // a case fails when the box is there but offers the wrong way out.
    if (view.issueBox)
        parts << (view.issueBox->signIn ? QStringLiteral("issue:sign-in") : QStringLiteral("issue:retry"));
    if (view.messageBox)
        parts << QStringLiteral("message");
    if (view.emptyState)
        parts << QStringLiteral("empty");
    if (!view.activeCards.isEmpty())
        parts << QStringLiteral("cards:%1").arg(view.activeCards.size());
    // The archive follows its own flag and not the length of its list, so a shown but empty
    // archive would read "archive:0" instead of vanishing from the result.
    if (view.showArchive)
        parts << QStringLiteral("archive:%1").arg(view.archivedCards.size());
    return parts;
}

// One row of the table: change edits a fresh signedIn() value, and parts is the whole expected
// result. The comparison is of lists, so parts must be given in the order in which shownParts
// appends them, and an extra part fails as surely as a missing one.
struct StateCase
{
    const char *name;
    std::function<void(CloudLibrarySectionValues &)> change;
    QStringList parts;
};

TEST(CloudLibrarySectionView, ShowsThePartsEachStateCallsFor)
{
    // These two outlive the table below, which matters because some of its lambdas capture them by
    // reference and run only in the loop at the end.
    const ViewerCloudProject one = project(QStringLiteral("p1"), QStringLiteral("Hiša"));
    const ViewerCloudProject old = project(QStringLiteral("p2"), QStringLiteral("Garaža"));
    const QList<StateCase> cases {
        { "signed out", [](auto &v) { v.account.reset(); }, { QStringLiteral("sign-in card") } },
        { "collapsed", [](auto &v) { v.expanded = false; }, { QStringLiteral("header") } },
        { "empty after a server load", [](auto &) {},
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("empty") } },
        { "empty before the first load ends", [](auto &v) { v.loaded = false; },
            { QStringLiteral("header"), QStringLiteral("email") } },
        { "empty while loading", [](auto &v) { v.loading = true; },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("loading") } },
        { "from cache without projects",
            [](auto &v) {
                // Without cached projects there is nothing to mark as offline, and with loaded
                // false the section may not claim that the library is empty. Only the header and
                // the email are left.
                v.fromCache = true;
                v.loaded = false;
            },
            { QStringLiteral("header"), QStringLiteral("email") } },
        { "from cache with projects",
            [&](auto &v) {
                // The same flags as in the case before, plus one project: the offline notice comes
                // with the cards.
                v.fromCache = true;
                v.loaded = false;
                v.activeProjects = { one };
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("offline"),
                QStringLiteral("cards:1") } },
        { "sign-in issue",
            [](auto &v) {
                // signInRequired is the issue that leads to signing in; the other issues in this
                // table, unavailable and integrity, lead to a retry.
                v.loaded = false;
                v.loadIssue = ViewerCloudLoadIssue::signInRequired;
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("issue:sign-in") } },
        { "other issue",
            [](auto &v) {
                v.loaded = false;
                v.loadIssue = ViewerCloudLoadIssue::unavailable;
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("issue:retry") } },
        { "issue while loading hides the issue but not the message",
            [](auto &v) {
                // A running load hides the issue of the earlier one, while the message about a
                // failed action has nothing to do with loading and stays.
                v.loading = true;
                v.loadIssue = ViewerCloudLoadIssue::unavailable;
                v.libraryMessage = QStringLiteral("Arhiviranje ni uspelo.");
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("loading"),
                QStringLiteral("message") } },
        { "issue and message together",
            [](auto &v) {
                // loaded keeps the fixture's true here and there are no projects, yet "empty" is
                // not expected: an issue suppresses the empty state.
                v.loadIssue = ViewerCloudLoadIssue::integrity;
                v.libraryMessage = QStringLiteral("Napaka");
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("issue:retry"),
                QStringLiteral("message") } },
        { "a message saying what the issue says shows once",
            [](auto &v) {
                // The message is taken from the same function that words the issue, so the two are
                // equal whatever the wording is. Equal texts leave the issue box and drop the
                // message box.
                v.loadIssue = ViewerCloudLoadIssue::unavailable;
                v.libraryMessage = cloudLibraryErrorText(ViewerCloudLoadIssue::unavailable);
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("issue:retry") } },
        { "unavailable projects only",
            [](auto &v) { v.unavailableProjects = { { QStringLiteral("u1"), QStringLiteral("Klet") } }; },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("unavailable") } },
        { "active and archived",
            [&](auto &v) {
                v.activeProjects = { one };
                v.archivedProjects = { old };
            },
            { QStringLiteral("header"), QStringLiteral("email"), QStringLiteral("cards:1"),
                QStringLiteral("archive:1") } },
    };
    for (const StateCase &state : cases) {
        // Each case gets its own copy of the fixture, so changes cannot leak from one row into the
        // next.
        CloudLibrarySectionValues values = signedIn();
        state.change(values);
        EXPECT_EQ(shownParts(cloudLibrarySectionView(values)), state.parts) << state.name;
    }
}

TEST(CloudLibrarySectionView, EnablesTheHeaderButtonsOnlyWhenTheyMayRun)
{
    // One row sets a single condition and gives the three expected header flags. showCreate is
    // separate from createEnabled because a button can be hidden or merely greyed out.
    struct Case
    {
        const char *name;
        std::function<void(CloudLibrarySectionValues &)> change;
        bool showCreate, createEnabled, refreshEnabled;
    };
    // Creating is blocked by every condition below except idle. Refreshing is blocked only by a
    // load or a bulk download; it must stay possible from cache, as well as while a project opens
    // or a card action runs.
    const QList<Case> cases {
        { "idle", [](auto &) {}, true, true, true },
        { "loading", [](auto &v) { v.loading = true; }, true, false, false },
        { "from cache", [](auto &v) { v.fromCache = true; }, true, false, true },
        { "bulk download", [](auto &v) { v.bulkDownloadRunning = true; }, true, false, false },
        { "opening", [](auto &v) { v.openingProjectId = QStringLiteral("p1"); }, true, false, true },
        { "card action", [](auto &v) { v.busyProjectId = QStringLiteral("p1"); }, true, false, true },
        { "not the real service", [](auto &v) { v.canCreate = false; }, false, false, true },
    };
    for (const Case &entry : cases) {
        CloudLibrarySectionValues values = signedIn();
        entry.change(values);
        const CloudLibrarySectionView view = cloudLibrarySectionView(values);
        EXPECT_EQ(view.showCreate, entry.showCreate) << entry.name;
        EXPECT_EQ(view.createEnabled, entry.createEnabled) << entry.name;
        EXPECT_EQ(view.refreshEnabled, entry.refreshEnabled) << entry.name;
    }
}

TEST(CloudLibrarySectionView, OrdersCardsWithTheInboxFirstInEverySort)
{
    CloudLibrarySectionValues values = signedIn();
    // The inbox is recognised by its name although the name is padded with spaces. Its 10 is the
    // lowest value, so sorting by newest alone would give c, z, a, i and put it last; the expected
    // order has it first.
    values.activeProjects = { project(QStringLiteral("a"), QStringLiteral("Ana"), 100),
        project(QStringLiteral("i"), QStringLiteral(" Neurejeno "), 10),
        project(QStringLiteral("c"), QStringLiteral("Čebela"), 300), project(QStringLiteral("z"), QStringLiteral("Žaba"), 200) };
    const QList<std::pair<ViewerProjectSort, QStringList>> orders {
        { ViewerProjectSort::newestFirst, strings({ "i", "c", "z", "a" }) },
        { ViewerProjectSort::oldestFirst, strings({ "i", "a", "z", "c" }) },
        { ViewerProjectSort::nameAscending, strings({ "i", "a", "c", "z" }) },
        { ViewerProjectSort::nameDescending, strings({ "i", "z", "c", "a" }) },
    };
    // The same projects are sorted anew for each order, so the result must not depend on the order
    // of the input list.
    for (const auto &[sort, ids] : orders) {
        values.sort = sort;
        const CloudLibrarySectionView view = cloudLibrarySectionView(values);
        QStringList shown;
        for (const CloudCardView &card : view.activeCards)
            shown << card.project.projectId;
        EXPECT_EQ(shown, ids) << int(sort);
        // Being first is not enough: the card must also carry the inbox flag, and an ordinary card
        // must not.
        EXPECT_TRUE(view.activeCards.first().inbox);
        EXPECT_FALSE(view.activeCards.last().inbox);
    }
}

TEST(CloudLibrarySectionView, MakesOneCardBusyAndEveryCardInertDuringACardAction)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = { project(QStringLiteral("a"), QStringLiteral("A"), 2) };
    values.archivedProjects = { project(QStringLiteral("b"), QStringLiteral("B"), 1) };
    // With access granted the active card gets a working access button, while the archived card
    // has none at all, even before anything is busy.
    values.hasProjectAccess = true;
    const CloudLibrarySectionView idle = cloudLibrarySectionView(values);
    EXPECT_TRUE(idle.activeCards[0].enabled);
    EXPECT_TRUE(idle.activeCards[0].accessEnabled);
    EXPECT_FALSE(idle.archivedCards[0].hasAccessButton);

    // The busy id names only the active card. That card gets the label, but the archived one is
    // disabled as well, so that no second action can start beside the first.
    values.busyProjectId = QStringLiteral("a");
    const CloudLibrarySectionView busy = cloudLibrarySectionView(values);
    EXPECT_EQ(busy.activeCards[0].busyLabel, QStringLiteral("Izvajam dejanje"));
    EXPECT_FALSE(busy.archivedCards[0].busyLabel);
    EXPECT_FALSE(busy.activeCards[0].enabled);
    EXPECT_FALSE(busy.archivedCards[0].enabled);
    EXPECT_FALSE(busy.activeCards[0].accessEnabled);

    // busyProjectId is still "a" here, so both ids name the same card, and the label for opening
    // wins over the general one.
    values.openingProjectId = QStringLiteral("a");
    EXPECT_EQ(cloudLibrarySectionView(values).activeCards[0].busyLabel, QStringLiteral("Odpiram projekt"));
}

TEST(CloudLibrarySectionView, OffersTheMenuEntriesTheAccountAndConnectionAllow)
{
    // Flattens a menu to "key|label" lines, with "|off" added to a disabled entry, so one
    // comparison covers keys, wording, order and enabled state.
    const auto entries = [](const CloudCardView &card) {
        QStringList shown;
        for (const CloudMenuEntry &entry : card.menu)
            shown << entry.key + u'|' + entry.label + (entry.enabled ? QString() : QStringLiteral("|off"));
        return shown;
    };
    CloudLibrarySectionValues values = signedIn();
    // The last argument, 3, comes back in the history entry as "(3)".
    values.activeProjects = { project(QStringLiteral("a"), QStringLiteral("A"), 2, 3) };
    values.archivedProjects = { project(QStringLiteral("b"), QStringLiteral("B"), 1) };
    CloudLibrarySectionView view = cloudLibrarySectionView(values);
    EXPECT_EQ(entries(view.activeCards[0]),
        strings({ "cloud-choose-cover-a|Izberi projektno sliko", "cloud-history-a|Zgodovina različic (3)",
            "cloud-download-local-a|Prenesi v lokalno", "cloud-archive-a|Arhiviraj" }));
    // Only the last entry is compared, so other entries in the archived card's menu may change
    // without failing this test.
    EXPECT_EQ(entries(view.archivedCards[0]).last(), QStringLiteral("cloud-restore-b|Obnovi iz arhiva"));

    // From cache, choosing a cover and archiving stay in the menu but are off, and their labels
    // say that they need a connection. History and download remain enabled.
    values.fromCache = true;
    view = cloudLibrarySectionView(values);
    EXPECT_EQ(entries(view.activeCards[0]),
        strings({ "cloud-choose-cover-a|Izbira projektne slike zahteva povezavo|off",
            "cloud-history-a|Zgodovina različic (3)", "cloud-download-local-a|Prenesi v lokalno",
            "cloud-archive-a|Arhiviranje zahteva povezavo|off" }));

    // fromCache is still set from the step above. Without account actions the two disabled entries
    // disappear altogether rather than staying greyed out.
    values.accountActionsEnabled = false;
    view = cloudLibrarySectionView(values);
    EXPECT_EQ(entries(view.activeCards[0]),
        strings({ "cloud-history-a|Zgodovina različic (3)", "cloud-download-local-a|Prenesi v lokalno" }));
}

TEST(CloudLibrarySectionView, ShowsTheCoverWithThePreviewsPhotoCount)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = { project(QStringLiteral("a"), QStringLiteral("A")),
        project(QStringLiteral("b"), QStringLiteral("B")), project(QStringLiteral("c"), QStringLiteral("C")) };
    // Project a has both a preview and a cover, b only a preview, and c neither but is marked as
    // loading. The 7 and the 2 are the photo counts.
    values.previews.insert(QStringLiteral("a"), { QStringLiteral("k"), 7, QByteArray("preview-a") });
    values.previews.insert(QStringLiteral("b"), { QStringLiteral("k"), 2, QByteArray("preview-b") });
    values.covers.insert(QStringLiteral("a"), QByteArray("cover-a"));
    values.previewLoadingIds.insert(QStringLiteral("c"));
    const CloudLibrarySectionView view = cloudLibrarySectionView(values);
    // Cards are looked up by id because their order is decided by the sort, which is not what this
    // test is about.
    QHash<QString, CloudCardView> byId;
    for (const CloudCardView &card : view.activeCards)
        byId.insert(card.project.projectId, card);
    // The cover replaces the preview's image but not its count: a shows "cover-a" together with
    // the 7 from its preview.
    EXPECT_EQ(byId[QStringLiteral("a")].imageBytes, QByteArray("cover-a"));
    EXPECT_EQ(byId[QStringLiteral("a")].photoCount, 7);
    EXPECT_EQ(byId[QStringLiteral("b")].imageBytes, QByteArray("preview-b"));
    EXPECT_TRUE(byId[QStringLiteral("c")].imageBytes.isEmpty());
    // No preview means no count at all, which is different from a count of zero.
    EXPECT_FALSE(byId[QStringLiteral("c")].photoCount);
    EXPECT_TRUE(byId[QStringLiteral("c")].previewLoading);
}

TEST(CloudLibrarySectionView, NamesPhotoCountsWithTheirSlovenianNoun)
{
    // The noun follows the last two digits: 1 is singular, 2 dual, 3 and 4 plural, and the rest
    // take "fotografij". So 101 goes with 1, but 111 ends in 11 and goes with 5, which a check of
    // the last digit alone would get wrong.
    const QList<std::pair<qint64, const char *>> counts { { 1, "1 fotografija" }, { 2, "2 fotografiji" },
        { 3, "3 fotografije" }, { 4, "4 fotografije" }, { 5, "5 fotografij" }, { 11, "11 fotografij" },
        { 101, "101 fotografija" }, { 102, "102 fotografiji" }, { 104, "104 fotografije" },
        { 111, "111 fotografij" } };
    for (const auto &[count, label] : counts)
        EXPECT_EQ(slovenianPhotoCountLabel(count), QString::fromUtf8(label));
}

TEST(CloudLibrarySectionView, GivesColumnsForTheWidth)
{
    // Columns are separated by gaps of 16: at 980 three columns leave (980 - 2 * 16) / 3 = 316,
    // and at 640 two leave (640 - 16) / 2 = 312. The pairs 980/979 and 640/639 pin both sides of
    // each breakpoint.
    const QList<std::tuple<int, int, double>> active { { 1200, 3, (1200 - 32) / 3.0 }, { 980, 3, 316 },
        { 979, 2, (979 - 16) / 2.0 }, { 640, 2, 312 }, { 639, 1, 639 } };
    for (const auto &[width, count, cardWidth] : active)
        EXPECT_EQ(cloudActiveGridColumns(width), (CloudGridColumns { count, cardWidth })) << width;
    // The archive has a single breakpoint in these rows, at 700, and still uses two columns at
    // 980, where the active grid has three: (980 - 16) / 2 = 482.
    const QList<std::tuple<int, int, double>> archive { { 980, 2, 482 }, { 700, 2, 342 }, { 699, 1, 699 } };
    for (const auto &[width, count, cardWidth] : archive)
        EXPECT_EQ(cloudArchiveGridColumns(width), (CloudGridColumns { count, cardWidth })) << width;
}

TEST(CloudLibrarySectionView, WordsTheNoticesAndErrors)
{
    // One project is named in a singular sentence without a number. Two take the dual verb
    // "čakata", with the number first and the names in brackets.
    EXPECT_EQ(cloudUnavailableProjectsText({ { QStringLiteral("u"), QStringLiteral("Klet") } }),
        QStringLiteral("Projekt Klet čaka na varno Cloud uskladitev. Ostali preverjeni projekti ostajajo na voljo."));
    EXPECT_EQ(cloudUnavailableProjectsText(
                  { { QStringLiteral("u"), QStringLiteral("Klet") }, { QStringLiteral("v"), QStringLiteral("Vrt") } }),
        QStringLiteral("2 projekta (Klet, Vrt) čakata na varno Cloud uskladitev. Ostali preverjeni projekti ostajajo "
                       "na voljo."));
}

} // namespace
