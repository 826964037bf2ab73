/*
 * Checks who may delete the folder that a package was extracted to. The right lies with the
 * OwnedTemporaryFolder handed to the package, not with the path, and it is used up by dispose() or
 * by the destructor.
 */
#include "src/package/viewer_models.h"
#include "tests/support/project_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "tests/support/await_blocking.h"

using namespace fixtures;

namespace {

// Puts a file inside the folder, so deleting it has to work on a folder that is not empty. It also
// serves to create the same path again.
QString makeFolderWithPhoto(const QString &parent, const QString &name)
{
    const QString folder = QDir(parent).filePath(name);
    QDir().mkpath(folder);
    QFile photo(QDir(folder).filePath(QStringLiteral("source-0.jpg")));
    photo.open(QIODevice::WriteOnly);
    photo.write("photo");
    return folder;
}

} // namespace

TEST(ViewerProjectPackage, OnlyThePackageThatOwnsItsFolderDeletesItAndOnlyOnce)
{
    QTemporaryDir scratch;
    const QString folder = makeFolderWithPhoto(scratch.path(), QStringLiteral("zorvel-viewer-test"));
    auto owner = std::make_shared<const ViewerProjectPackage>(
        QStringLiteral("/tmp/a.zorvel"), QString(64, u'a'), std::make_unique<OwnedTemporaryFolder>(folder),
        project(), QList<ZorvelFolder>{}, QList<ZorvelSpace>{}, QList<ViewerCapture>{});
    EXPECT_TRUE(owner->ownsExtractionDirectory());
    EXPECT_EQ(owner->extractionDirectory, folder);

    // A value made from the owner's fields shares the folder but cannot delete it.
    const ViewerProjectPackage derived(owner->path, owner->sha256, owner->extractionDirectory, owner->project,
                                       owner->folders, owner->spaces, owner->captures);
    EXPECT_FALSE(derived.ownsExtractionDirectory());
    awaitBlocking(derived.dispose());
    EXPECT_TRUE(QDir(folder).exists());

    // The folder goes, but the fields of the package stay readable afterwards.
    awaitBlocking(owner->dispose());
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(owner->path, QStringLiteral("/tmp/a.zorvel"));

    // Something else now at that path is left alone by a second dispose.
    makeFolderWithPhoto(scratch.path(), QStringLiteral("zorvel-viewer-test"));
    // The second call must neither throw nor delete by path, since the folder there now is a new
    // one.
    EXPECT_NO_THROW(awaitBlocking(owner->dispose()));
    EXPECT_TRUE(QDir(folder).exists());
}

TEST(ViewerProjectPackage, AnOwnerDroppedWithoutDisposeStillDeletesItsFolder)
{
    QTemporaryDir scratch;
    const QString folder = makeFolderWithPhoto(scratch.path(), QStringLiteral("zorvel-viewer-dropped"));
    {
        // The inner block ends the package's life without a dispose, which leaves the deletion to
        // its destructor.
        ViewerProjectPackage package(QStringLiteral("/tmp/b.zorvel"), QString(64, u'b'),
                                     std::make_unique<OwnedTemporaryFolder>(folder), project(), {}, {}, {});
    }
    EXPECT_FALSE(QDir(folder).exists());
}
