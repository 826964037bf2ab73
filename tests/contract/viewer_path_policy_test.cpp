/*
 * Pins two rules for paths: how a path is normalised into a key for comparison, and which
 * environment variable decides the local data root.
 */
#include "contract/viewer_path_policy.h"

#include "tests/support/scoped_environment.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(ViewerPathPolicy, PathKeysAreCleanedButKeepLetterCase)
{
    EXPECT_EQ(viewerPathKey(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
    EXPECT_NE(viewerPathKey(QStringLiteral("/a/Plan.zorvel")), viewerPathKey(QStringLiteral("/a/plan.zorvel")));
}

TEST(ViewerPathPolicy, TheDataRootIsLocalAppDataUnlessBlankThenTheXdgDataHome)
{
    QTemporaryDir temporary;
    const QString dataHome = temporary.path() + QStringLiteral("/data");
    // Present during both checks, so the first also shows LOCALAPPDATA winning over it.
    const ScopedEnvironmentVariable xdg("XDG_DATA_HOME", dataHome.toLocal8Bit());
    {
        const ScopedEnvironmentVariable local("LOCALAPPDATA", "/srv/local");
        EXPECT_EQ(viewerLocalAppDataRoot(), QStringLiteral("/srv/local"));
    }
    // White space counts as no value, so neither entry may end up as the root.
    for (const QByteArray &blank : { QByteArray(), QByteArray(" \t") }) {
        const ScopedEnvironmentVariable local("LOCALAPPDATA", blank);
        EXPECT_EQ(viewerLocalAppDataRoot(), dataHome) << '"' << blank.toStdString() << '"';
    }
}
