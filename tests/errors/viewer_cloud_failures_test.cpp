/*
 * Checks that the cloud failure exceptions carry the issue or failure they were made with and turn
 * it into text. The tests loop over what enumValues yields, so a value added to an enum is covered
 * without a change here.
 */
#include "src/errors/viewer_cloud_failures.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

TEST(ViewerCloudFailures, TheLoadExceptionNamesItsIssue)
{
    for (const ViewerCloudLoadIssue issue : enumValues<ViewerCloudLoadIssue>()) {
        const ViewerCloudLoadException error(issue);
        EXPECT_EQ(error.issue(), issue);
        EXPECT_EQ(error.message(), QStringLiteral("ViewerCloudLoadException(") + enumName(issue) + u')');
    }
    // The literal pins the spelling that the loop only builds from enumName, and reads it through
    // what().
    EXPECT_STREQ(ViewerCloudLoadException(ViewerCloudLoadIssue::accountBlocked).what(),
        "ViewerCloudLoadException(accountBlocked)");
}

// Screens show these texts as they are: each failure needs its own.
TEST(ViewerCloudFailures, EveryFailureKindHasItsOwnText)
{
    // The set drops duplicates, so two kinds that share a text leave it smaller than the value
    // list: five values with one repeat give four texts, and the result is false.
    const auto distinct = [](auto values, auto textOf) {
        QSet<QString> texts;
        for (const auto value : values) {
            const QString text = textOf(value);
            EXPECT_FALSE(text.isEmpty()) << enumNameView(value);
            texts.insert(text);
        }
        return texts.size() == qsizetype(values.size());
    };
    EXPECT_TRUE(distinct(enumValues<ViewerTeamFailure>(), [](ViewerTeamFailure f) { return ViewerTeamException(f).message(); }));
    EXPECT_TRUE(distinct(enumValues<ViewerAdminFailure>(), [](ViewerAdminFailure f) { return ViewerAdminException(f).message(); }));
    EXPECT_TRUE(distinct(enumValues<ViewerAccountAdminFailure>(),
        [](ViewerAccountAdminFailure f) { return ViewerAccountAdminException(f).message(); }));
    EXPECT_TRUE(distinct(enumValues<ViewerAppInvitationFailure>(),
        [](ViewerAppInvitationFailure f) { return ViewerAppInvitationException(f).message(); }));
    EXPECT_EQ(ViewerTeamException(ViewerTeamFailure::signInRequired).failure(), ViewerTeamFailure::signInRequired);
}

} // namespace
