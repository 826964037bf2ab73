/*
 * Checks the build identity file: where it is written, its key order and one-line form, that an
 * older file is replaced whole, and that an unusable data root fails. The tests steer the store
 * through LOCALAPPDATA and XDG_DATA_HOME, or hand the blocking writer a folder and a time
 * directly.
 */
#include "contract/file_system_exception.h"
#include "src/workspace/viewer_build_identity_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>


TEST(ViewerBuildIdentityStore, WritesTheNineKeysInOrderUnderTheDataRoot)
{
    QTemporaryDir root;
    ScopedEnvironmentVariable localAppData("LOCALAPPDATA", root.path().toLocal8Bit());
    awaitBlocking(ViewerBuildIdentityStore::writeCurrent());

    const QString folder = root.filePath(QStringLiteral("Merovan/ZorvelViewer"));
    QFile file(QDir(folder).filePath(QStringLiteral("build-identity.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.endsWith("}\n"));
    // The one line feed allowed is the final one, and no space may follow a colon or comma
    // anywhere, values included.
    EXPECT_FALSE(text.contains(": ") || text.contains(", ") || text.count('\n') != 1);
    EXPECT_FALSE(QFile::exists(file.fileName() + QStringLiteral(".tmp")));

    // ordered_json keeps the keys as the file has them; the plain json type would sort them and
    // hide a wrong order.
    const auto json = nlohmann::ordered_json::parse(text.toStdString());
    std::vector<std::string> keys;
    for (const auto &item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "appId", "displayName", "channel", "version",
                                              "buildNumber", "sourceCommit", "releaseIdentity", "writtenAt"}));
    EXPECT_EQ(json["appId"], "com.merovan.zorvel_viewer");
    EXPECT_EQ(json["buildNumber"], 66);
    EXPECT_EQ(json["releaseIdentity"], true);
    EXPECT_EQ(json["sourceCommit"].get<std::string>().size(), 40u);
    EXPECT_TRUE(Timestamp::parseIso8601(QString::fromStdString(json["writtenAt"].get<std::string>())).has_value());

    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits, leaving full rights for the owner and none for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ViewerBuildIdentityStore, ReplacesAnEarlierFileWhole)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("build-identity.json"));
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Bytes left over from this old content would break the full comparison below.
    old.write(QByteArray(4096, 'x'));
    old.close();

    // 1,700,000,000 seconds plus one microsecond: the last digit must survive as .000001 in
    // writtenAt.
    const Timestamp at = Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'001);
    ViewerBuildIdentityStore::writeBlocking(folder.path(), at);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), ViewerBuildIdentityStore::identityJson(at));
    EXPECT_TRUE(ViewerBuildIdentityStore::identityJson(at).contains("\"writtenAt\":\"2023-11-14T22:13:20.000001Z\""));
}

TEST(ViewerBuildIdentityStore, FailsWithoutAUsableRoot)
{
    QTemporaryDir scratch;
    const QString blocker = scratch.filePath(QStringLiteral("not-a-folder"));
    // A plain file stands where the root should be, so no folder can be made below it.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ScopedEnvironmentVariable localAppData("LOCALAPPDATA", blocker.toLocal8Bit());
    EXPECT_THROW(awaitBlocking(ViewerBuildIdentityStore::writeCurrent()), FileSystemException);

    // A LOCALAPPDATA of spaces counts as unset, and the directory then comes from XDG_DATA_HOME.
    ScopedEnvironmentVariable blank("LOCALAPPDATA", "  ");
    ScopedEnvironmentVariable dataHome("XDG_DATA_HOME", scratch.path().toLocal8Bit());
    EXPECT_EQ(ViewerBuildIdentityStore::defaultDirectory(), scratch.filePath(QStringLiteral("Merovan/ZorvelViewer")));
}
