/*
 * Tests how the update service takes over a list of paths left in a JSON file inside the updates
 * folder. Each test writes a candidate file, passes its path to the service in an environment
 * variable through consume, then checks which paths come back and whether the file is still on
 * disk. The two results are separate: a file in the right place is deleted even when its content
 * is rejected, while a file in the wrong place or under the wrong name stays. The tests share no
 * files, since each gets its own temporary directory.
 */
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"
#include "update/viewer_update_files.h"
#include "update/viewer_update_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using nlohmann::ordered_json;

namespace {

class ViewerUpdateRelaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary.isValid());
        folder = temporary.filePath(QStringLiteral("updates"));
        // The folder is then limited to its owner with mode 0700, whatever the umask gave it. The
        // tests that expect paths need this, because with mode 0777 the service returns nothing.
        ASSERT_TRUE(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    QString write(const QString &path, const QByteArray &bytes) const
    {
        // EXPECT is used because ASSERT returns without a value and so compiles only in void
        // functions. The file is closed by its destructor on return, so the caller can have the
        // path read at once.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    static QByteArray relaunchJson(const QStringList &paths)
    {
        // Starts as an explicit array: a default json value is null, and an empty list would then
        // be dumped as null instead of [].
        ordered_json list = ordered_json::array();
        for (const QString &path : paths)
            list.push_back(path.toStdString());
        return QByteArray::fromStdString(ordered_json { { "schemaVersion", 1 }, { "paths", list } }.dump());
    }

    QStringList consume(const QString &session) const
    {
        // The variable has to outlive the wait. The return expression runs the whole task before
        // the locals are destroyed, so the service finds the value at whatever point it reads it.
        const ScopedEnvironmentVariable variable(viewer_update_files::kSessionVariable, session.toUtf8());
        return awaitBlocking(ViewerUpdateService::consumeRelaunchPathsIn(folder));
    }

    QTemporaryDir temporary;
    QString folder;
};

TEST_F(ViewerUpdateRelaunchTest, TakesOverTheSanitisedListAndDeletesTheFile)
{
    const QString cwd = QDir::currentPath();
    QStringList many;
    // i runs from 0 to 32, so many holds 33 paths and many.mid(0, 32) is p0 to p31 in the same
    // order.
    for (int i = 0; i < 33; ++i)
        many.append(QStringLiteral("/data/p%1.zorvel").arg(i));
    // One slash, 32759 letters and the 7 characters of the ending make 32767; one more letter
    // makes 32768. The pair lies on either side of the length limit.
    const QString longPath = u'/' + QString(32767 - 8, u'a') + QStringLiteral(".zorvel");
    const QString tooLong = u'/' + QString(32768 - 8, u'a') + QStringLiteral(".zorvel");
    ASSERT_EQ(longPath.size(), 32767);
    ASSERT_EQ(tooLong.size(), 32768);
    struct ListCase
    {
        const char *name;
        QByteArray content;
        QStringList expected;
    };
    // Bad entries and bad files end differently. An overlong, unsupported or repeated path is left
    // out and its neighbours stay, but a wrong schema, a paths value that is no list or one number
    // among the entries empties the whole result. Duplicates are found on the cleaned path, so
    // /data/./a.zorvel repeats /data/a.zorvel, while a difference in case makes two files. In the
    // last row the added spaces are valid JSON whitespace, so only the size can cause the refusal.
    const ListCase cases[] = {
        { "in order", relaunchJson({ QStringLiteral("/data/b.zorvel"), QStringLiteral("/data/a.JPG") }),
            { QStringLiteral("/data/b.zorvel"), QStringLiteral("/data/a.JPG") } },
        { "32 of 33", relaunchJson(many), {} },
        { "32 kept", relaunchJson(many.mid(0, 32)), many.mid(0, 32) },
        { "case differs: two files",
            relaunchJson({ QStringLiteral("/data/A.zorvel"), QStringLiteral("/data/a.zorvel") }),
            { QStringLiteral("/data/A.zorvel"), QStringLiteral("/data/a.zorvel") } },
        { "exact duplicate", relaunchJson({ QStringLiteral("/data/a.zorvel"), QStringLiteral("/data/./a.zorvel") }),
            { QStringLiteral("/data/a.zorvel") } },
        { "too long", relaunchJson({ tooLong, QStringLiteral("/data/a.zorvel") }),
            { QStringLiteral("/data/a.zorvel") } },
        { "longest", relaunchJson({ longPath }), { longPath } },
        { "unsupported kinds",
            relaunchJson({ QStringLiteral("/data/plan.pdf"), QStringLiteral("/data/x.zorvel.bak"),
                QStringLiteral("/data/p.webp"), QStringLiteral("/data/p.jpeg") }),
            { QStringLiteral("/data/p.webp"), QStringLiteral("/data/p.jpeg") } },
        { "relative", relaunchJson({ QStringLiteral("projects/a.png") }), { cwd + QStringLiteral("/projects/a.png") } },
        { "schema 2", R"({"schemaVersion":2,"paths":["/data/a.zorvel"]})", {} },
        { "not a list", R"({"schemaVersion":1,"paths":"/data/a.zorvel"})", {} },
        { "an entry not text", R"({"schemaVersion":1,"paths":["/data/a.zorvel",3]})", {} },
        { "not JSON", "{\"schemaVersion\":1,", {} },
        { "too large", relaunchJson({ QStringLiteral("/data/a.zorvel") }) + QByteArray(65536, ' '), {} },
    };
    for (const ListCase &entry : cases) {
        // The rows share one file name, so the deletion checked below also means that the next row
        // starts without a leftover.
        const QString file
            = write(QDir(folder).filePath(QStringLiteral("relaunch-1700000000000000-42.json")), entry.content);
        EXPECT_EQ(consume(file), entry.expected) << entry.name;
        EXPECT_FALSE(QFileInfo::exists(file)) << entry.name << ": a matching file is always deleted";
    }
}

TEST_F(ViewerUpdateRelaunchTest, LeavesFilesItDoesNotOwnAlone)
{
    // Valid content, so that an empty result below has to come from the place, the name or the
    // variable.
    const QByteArray content = relaunchJson({ QStringLiteral("/data/a.zorvel") });
    const QString outside = temporary.filePath(QStringLiteral("relaunch-1-2.json"));
    // Differs from the fixture's folder only in case, which makes it a second directory on a
    // case-sensitive file system.
    QDir().mkpath(temporary.filePath(QStringLiteral("Updates")));
    struct PlaceCase
    {
        const char *name;
        QString file;
        QString session; // the variable's value; the file when empty
    };
    const PlaceCase cases[] = {
        { "outside the folder", outside, {} },
        { "extra ending", QDir(folder).filePath(QStringLiteral("relaunch-1-2.json.bak")), {} },
        { "other name", QDir(folder).filePath(QStringLiteral("relaunch-1.json")), {} },
        { "folder in other case", temporary.filePath(QStringLiteral("Updates/relaunch-1-2.json")), {} },
        { "nested", QDir(folder).filePath(QStringLiteral("sub/relaunch-1-2.json")), {} },
        { "blank variable", QDir(folder).filePath(QStringLiteral("relaunch-1-2.json")), QStringLiteral("  ") },
    };
    for (const PlaceCase &entry : cases) {
        QDir().mkpath(QFileInfo(entry.file).path());
        write(entry.file, content);
        // A row without a session passes its own file. The blank row passes two spaces, which
        // isEmpty does not count as empty, so they reach the service as they are.
        EXPECT_TRUE(consume(entry.session.isEmpty() ? entry.file : entry.session).isEmpty()) << entry.name;
        EXPECT_TRUE(QFileInfo::exists(entry.file)) << entry.name;
        QFile::remove(entry.file);
    }
}

TEST_F(ViewerUpdateRelaunchTest, AFolderOthersCanWriteIsNotTrusted)
{
    // The content is valid and the file lies directly in the folder; what changes is the folder's
    // mode. The refusal also leaves the file in place, unlike a refusal because of its content.
    const QString file = write(
        QDir(folder).filePath(QStringLiteral("relaunch-1-2.json")), relaunchJson({ QStringLiteral("/data/a.zorvel") }));
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_TRUE(consume(file).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(ViewerUpdateRelaunchTest, ALinkedRelaunchFileIsRemovedButNotFollowed)
{
    const QString real = write(
        temporary.filePath(QStringLiteral("elsewhere.json")), relaunchJson({ QStringLiteral("/data/a.zorvel") }));
    const QString link = QDir(folder).filePath(QStringLiteral("relaunch-1-2.json"));
    ASSERT_TRUE(QFile::link(real, link));
    EXPECT_TRUE(consume(link).isEmpty());
    // isSymLink looks at the link itself, where exists would follow it to the target. With the
    // next check it shows that the link was deleted and its target kept.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(real));
}

} // namespace
