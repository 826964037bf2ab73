/*
 * Exercises the state behind the user list against a fake administration: loading, paging,
 * searching, failures and the final block. A load checks the rights first and asks for a page only
 * if they hold. The fake logs each list call as offset and query, and the tests compare that log
 * with the texts the state derives from the page. Loads finish later, so a test waits for
 * isLoading to fall before it takes the next step. Once blocked, the state accepts no further
 * refresh or search.
 */
#include "src/admin_dialogs/viewer_admin_console_state.h"

#include "tests/admin_dialogs/admin_dialog_test_support.h"

#include <gtest/gtest.h>

using namespace admin_dialog_tests;

namespace {

class AdminConsoleStateTest : public ::testing::Test
{
protected:
    std::unique_ptr<ViewerAdminConsoleState> open(std::optional<QString> query = std::nullopt)
    {
        auto state = std::make_unique<ViewerAdminConsoleState>(&fake, std::move(query));
        state->open();
        return state;
    }
    // A load can end in a page, a message or a block; each of these counts as settled.
    static bool settled(const ViewerAdminConsoleState &state) { return !state.isLoading() || state.isBlocked(); }

    FakeAdministration fake;
};

TEST_F(AdminConsoleStateTest, LoadsTheListAndShowsLoadingWhileItWaits)
{
    // Held before opening, so the state can be looked at in the middle of its first load.
    fake.hold = true;
    fake.listAnswer = [](int offset, QString) { return pageOf(offset, 3, 3); };
    auto state = open(QStringLiteral("  ana@  "));
    EXPECT_TRUE(state->isLoading());
    EXPECT_FALSE(state->shownPage());
    // The search text is trimmed before any answer arrives, and the list call below carries the
    // same trimmed text.
    EXPECT_EQ(state->appliedQuery(), QStringLiteral("ana@"));
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    ASSERT_TRUE(state->shownPage());
    EXPECT_EQ(state->shownPage()->items.size(), 3u);
    EXPECT_EQ(state->countLine(), QStringLiteral("Najdenih uporabnikov: 3"));
    EXPECT_EQ(state->rangeText(), QStringLiteral("1–3 od 3"));
    ASSERT_EQ(fake.listCalls.size(), 1);
    EXPECT_EQ(fake.listCalls.first(), std::make_pair(0, QStringLiteral("ana@")));
}

// Failures fall into two groups. Some leave the console usable, with a message and an empty list;
// those about sign-in, rights or a changed account block it and show no message.
TEST_F(AdminConsoleStateTest, EmptyAndFailedListsAndTheBlockingFailures)
{
    struct Case
    {
        const char *name;
        std::function<ViewerAdminUsers(int, QString)> answer;
        std::function<bool()> admin;
        bool blocked;
        std::optional<QString> message;
        QString empty;
    };
    // The auto parameter keeps the exact type of the error, so the copy thrown later is caught as
    // that type.
    const auto failing = [](auto error) {
        return [error](int, QString) -> ViewerAdminUsers { throw error; };
    };
    // The last two cases script no list answer, because the rights check already stops the load.
    const QList<Case> cases {
        { "empty", [](int, QString) { return ViewerAdminUsers {}; }, {}, false, std::nullopt,
            QStringLiteral("Ni zadetkov.") },
        { "unavailable", failing(ViewerAdminException(ViewerAdminFailure::unavailable)), {}, false,
            ViewerAdminException::textOf(ViewerAdminFailure::unavailable), QStringLiteral("Seznam trenutno ni na voljo.") },
        { "invalidInput", failing(ViewerAdminException(ViewerAdminFailure::invalidInput)), {}, false,
            ViewerAdminException::textOf(ViewerAdminFailure::invalidInput), QStringLiteral("Seznam trenutno ni na voljo.") },
        { "other", failing(std::runtime_error("x")), {}, false,
            QStringLiteral("Podatkov trenutno ni mogoče osvežiti. Poskusi znova."),
            QStringLiteral("Seznam trenutno ni na voljo.") },
        { "signInRequired", failing(ViewerAdminException(ViewerAdminFailure::signInRequired)), {}, true, std::nullopt, {} },
        { "permissionDenied", failing(ViewerAdminException(ViewerAdminFailure::permissionDenied)), {}, true,
            std::nullopt, {} },
        { "accountChanged", failing(ViewerAdminException(ViewerAdminFailure::accountChanged)), {}, true,
            std::nullopt, {} },
        { "not an administrator", {}, [] { return false; }, true, std::nullopt, {} },
        { "check fails", {}, []() -> bool { throw ViewerAdminException(ViewerAdminFailure::permissionDenied); }, true,
            std::nullopt, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAdministration fresh;
        fresh.listAnswer = c.answer;
        fresh.adminAnswer = c.admin;
        ViewerAdminConsoleState state(&fresh, std::nullopt);
        state.open();
        ASSERT_TRUE(waitUntil([&] { return settled(state); }));
        EXPECT_EQ(state.isBlocked(), c.blocked);
        EXPECT_EQ(state.message(), c.message);
        EXPECT_FALSE(state.isLoading());
        // A failed load may leave no page or a page without rows; both are accepted, but no row
        // may be shown.
        EXPECT_FALSE(state.shownPage() && !state.shownPage()->items.empty());
        if (!c.blocked) {
            EXPECT_EQ(state.emptyText(), c.empty);
            EXPECT_EQ(state.rangeText(), QStringLiteral("0 zadetkov"));
            EXPECT_EQ(state.countLine(), QStringLiteral("Najdenih uporabnikov: 0"));
        }
    }
}

// The 57 users make pages of 20, 20 and 17: at offset 40 the fake returns min(20, 57 - 40) = 17
// rows, so the range ends at 57 and there is no next page.
TEST_F(AdminConsoleStateTest, PagesThroughATotalOf57)
{
    fake.listAnswer = [](int offset, QString) { return pageOf(offset, std::min(20, 57 - offset), 57); };
    auto state = open();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->rangeText(), QStringLiteral("1–20 od 57"));
    EXPECT_FALSE(state->canGoPrevious());
    EXPECT_TRUE(state->canGoNext());
    // The argument is a step, not a target: two steps of 20 lead to offset 40, and -20 leads back
    // to 20.
    state->page(20);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->rangeText(), QStringLiteral("21–40 od 57"));
    EXPECT_TRUE(state->canGoPrevious());
    state->page(20);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->offset(), 40);
    EXPECT_EQ(state->rangeText(), QStringLiteral("41–57 od 57"));
    EXPECT_FALSE(state->canGoNext());
    state->page(-20);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(state->offset(), 20);
    QList<int> offsets;
    for (const auto &call : fake.listCalls)
        offsets.append(call.first);
    EXPECT_EQ(offsets, (QList<int> { 0, 20, 40, 20 }));
}

// A new search begins at the first page, since the old offset belonged to other results. A refresh
// repeats the last request as it was.
TEST_F(AdminConsoleStateTest, ASearchStartsAtOffsetZeroAndARefreshKeepsTheAppliedTextAndOffset)
{
    fake.listAnswer = [](int offset, QString) { return pageOf(offset, 20, 100); };
    auto state = open();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    state->page(20);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    state->applySearch(QStringLiteral("  bor "));
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(fake.listCalls.last(), std::make_pair(0, QStringLiteral("bor")));
    state->page(20);
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    // Text typed but not applied is not used by a refresh.
    state->refresh();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    EXPECT_EQ(fake.listCalls.last(), std::make_pair(20, QStringLiteral("bor")));
    // Opening, paging, searching, paging again and refreshing make one list call each.
    EXPECT_EQ(fake.listCalls.size(), 5);
}

// The load is still held when the account changes, so the block must end the loading state itself
// and the late answer must find no use.
TEST_F(AdminConsoleStateTest, ASwitchOfAccountBlocksForGoodAndDropsTheRunningLoad)
{
    fake.hold = true;
    fake.listAnswer = [](int offset, QString) { return pageOf(offset, 3, 3); };
    auto state = open();
    int blockedSignals = 0;
    QObject::connect(state.get(), &ViewerAdminConsoleState::blocked, [&] { ++blockedSignals; });
    fake.switchTo(userIdOf(99));
    EXPECT_TRUE(state->isBlocked());
    EXPECT_FALSE(state->isLoading());
    fake.release();
    // Lets the released load run to its end before the checks that it left no page and signalled
    // no second block.
    runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(state->shownPage());
    EXPECT_EQ(blockedSignals, 1);
    // Nothing leaves the blocked state.
    state->refresh();
    state->applySearch(QStringLiteral("x"));
    // Still zero: the held load never got as far as the list, and neither the refresh nor the
    // search asked for one.
    EXPECT_EQ(fake.listCalls.size(), 0);
    // A switch back changes nothing either.
    fake.switchTo(FakeAdministration::kOwner);
    EXPECT_TRUE(state->isBlocked());
}

// With nobody signed in the state blocks without asking for rights at all.
TEST_F(AdminConsoleStateTest, SignedOutAtOpeningBlocks)
{
    fake.setAccount(std::nullopt);
    auto state = open();
    ASSERT_TRUE(waitUntil([&] { return state->isBlocked(); }));
    EXPECT_EQ(fake.adminChecks, 0);
}

// The list stays empty because a row is judged by its own data and the signed-in account, not by
// the loaded page.
TEST_F(AdminConsoleStateTest, OwnRowAndAdministratorsAreNotManagedAndIdsCompareWithoutCase)
{
    fake.listAnswer = [](int, QString) { return ViewerAdminUsers {}; };
    auto state = open();
    ASSERT_TRUE(waitUntil([&] { return !state->isLoading(); }));
    // This row is not marked as administrator, so only the id, compared without case, can keep it
    // from being managed.
    ViewerAdminUser own = adminUser(FakeAdministration::kOwner.toUpper(), QStringLiteral("skrbnik@example.com"));
    EXPECT_TRUE(state->isOwnRow(own));
    EXPECT_FALSE(state->canManage(own));
    ViewerAdminUser admin = adminUser(userIdOf(1), QStringLiteral("drug@example.com"));
    admin.isAdmin = true;
    EXPECT_FALSE(state->canManage(admin));
    EXPECT_TRUE(state->canManage(adminUser(userIdOf(2).toUpper(), QStringLiteral("x@example.com"))));
}

} // namespace
