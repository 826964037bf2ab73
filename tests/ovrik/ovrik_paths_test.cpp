/*
 * Checks path helpers that follow POSIX rules. The first two tests work on text alone; the last
 * one needs real folders and a link on disk.
 */
#include "src/ovrik/ovrik_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(OvrikPaths, JoinCleanAndSplitPosixPaths)
{
    // An empty part adds no separator, and an empty first part does not make the result absolute.
    EXPECT_EQ(OvrikPaths::join(QStringLiteral("/data"), QString(), QStringLiteral("Merovan"), QStringLiteral("work")),
        QStringLiteral("/data/Merovan/work"));
    EXPECT_EQ(
        OvrikPaths::join(QString(), QStringLiteral("Merovan"), QStringLiteral("work")), QStringLiteral("Merovan/work"));
    // The "." is dropped, "b/.." cancels out and the trailing slash goes, which leaves "/a/c".
    EXPECT_EQ(OvrikPaths::normalize(QStringLiteral("/a/./b/../c/")), QStringLiteral("/a/c"));
    EXPECT_EQ(OvrikPaths::basename(QStringLiteral("/a/b/c.json")), QStringLiteral("c.json"));
    EXPECT_EQ(OvrikPaths::dirname(QStringLiteral("/a/b/c.json")), QStringLiteral("/a/b"));
    // The root is its own parent and a bare name has the parent ".", so the result is never empty
    // in these cases.
    EXPECT_EQ(OvrikPaths::dirname(QStringLiteral("/a")), QStringLiteral("/"));
    EXPECT_EQ(OvrikPaths::dirname(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(OvrikPaths::dirname(QStringLiteral("a")), QStringLiteral("."));
    EXPECT_TRUE(OvrikPaths::isAbsolute(QStringLiteral("/a")));
    EXPECT_FALSE(OvrikPaths::isAbsolute(QStringLiteral("a/b")));
    // A drive letter does not count as a root here.
    EXPECT_FALSE(OvrikPaths::isAbsolute(QStringLiteral("C:\\a")));
}

TEST(OvrikPaths, PathsAreEqualOnlyWhenTheyNameTheSameEntryExactly)
{
    // Both sides are compared in cleaned form, but letter case still counts.
    EXPECT_TRUE(OvrikPaths::equals(QStringLiteral("/a/b/../c"), QStringLiteral("/a/c/")));
    EXPECT_FALSE(OvrikPaths::equals(QStringLiteral("/a/Work"), QStringLiteral("/a/work")));
}

TEST(OvrikPaths, APathResolvesToItselfOnlyWithoutLinksOnTheWay)
{
    QTemporaryDir temporary;
    // The temporary folder may itself lie behind a link, as on macOS. Without the canonical root
    // the positive cases below would fail there.
    const QString root = QFileInfo(temporary.path()).canonicalFilePath();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/real/inner")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link")));

    EXPECT_TRUE(OvrikPaths::resolvesToItself(root + QStringLiteral("/real/inner")));
    EXPECT_TRUE(OvrikPaths::resolvesToItself(root + QStringLiteral("/real/./inner/")));
    // A link is refused both as the last part and on the way to it, and a path that does not exist
    // is refused too.
    EXPECT_FALSE(OvrikPaths::resolvesToItself(root + QStringLiteral("/link")));
    EXPECT_FALSE(OvrikPaths::resolvesToItself(root + QStringLiteral("/link/inner")));
    EXPECT_FALSE(OvrikPaths::resolvesToItself(root + QStringLiteral("/missing")));
}
