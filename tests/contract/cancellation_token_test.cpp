/*
 * Checks that cancelling one copy of a token shows through the others while separately made tokens
 * stay clear, and that a process-wide cancel reaches tokens made before and after it.
 */
#include "contract/cancellation_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(CancellationToken, CopiesShareOneFlagAndNewTokensStartClear)
{
    const CancellationToken token;
    const CancellationToken copy = token;
    const CancellationToken other;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_NO_THROW(token.throwIfCancelled());

    // The join finishes the cancel before the checks below read the flag from this thread.
    std::thread([copy] { copy.cancel(); }).join();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_THROW(token.throwIfCancelled(), OperationCancelledException);
    EXPECT_FALSE(other.isCancelled());
}

TEST(CancellationTokenDeathTest, QuittingCancelsEveryTokenOldAndNew)
{
    // In a child process: quitting cannot be undone.
    EXPECT_EXIT(
        {
            const CancellationToken before;
            cancelLongWork();
            const CancellationToken after;
            std::exit(before.isCancelled() && after.isCancelled() && isLongWorkCancelled() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Only the child called cancelLongWork, so this process must still start clear.
    EXPECT_FALSE(isLongWorkCancelled());
    EXPECT_FALSE(CancellationToken().isCancelled());
}

} // namespace
