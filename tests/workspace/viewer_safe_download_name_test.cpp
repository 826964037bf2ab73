/*
 * Runs a table of project names through safeDownloadName, covering replaced characters, trimming
 * and the fallback for names with nothing left, and checks separately that a long name is not cut.
 */
#include "src/workspace/viewer_safe_download_name.h"

#include <gtest/gtest.h>

namespace {

struct SafeNameCase
{
    const char *name;
    const char *expected;
};

class SafeDownloadNameTest : public ::testing::TestWithParam<SafeNameCase>
{
};

} // namespace

TEST_P(SafeDownloadNameTest, ReplacesForbiddenCharactersAndTrims)
{
    EXPECT_EQ(safeDownloadName(QString::fromUtf8(GetParam().name)), QString::fromUtf8(GetParam().expected));
}

// "  Stanovanje 3/2  " loses its outer spaces and its slash becomes an underscore. The no-break
// and em spaces count as white space too, so that name ends in the fallback.
INSTANTIATE_TEST_SUITE_P(Names, SafeDownloadNameTest,
    ::testing::Values(SafeNameCase{"Hiša Novak", "Hiša Novak"},
        SafeNameCase{"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        SafeNameCase{"  Stanovanje 3/2  ", "Stanovanje 3_2"},
        // Control characters become underscores before trimming, so they are not trimmed away.
        SafeNameCase{"\tPrvo\nnadstropje\x1f", "_Prvo_nadstropje_"},
        SafeNameCase{"del\x7f", "del\x7f"},
        SafeNameCase{"   ", "Zorvel-projekt"},
        SafeNameCase{"", "Zorvel-projekt"},
        SafeNameCase{"\u00a0\u2003", "Zorvel-projekt"},
        SafeNameCase{"Č:Š", "Č_Š"}));

TEST(SafeDownloadName, KeepsLongNamesWhole)
{
    const QString name(300, u'x');
    EXPECT_EQ(safeDownloadName(name), name);
}
