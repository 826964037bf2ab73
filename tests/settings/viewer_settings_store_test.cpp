#include "src/settings/viewer_settings_store.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "tests/settings/settings_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

void PrintTo(const ViewerSettings &s, std::ostream *os);

namespace {

using settings_test::kDefaults;

const ViewerSettings kChangedSettings = kDefaults.copyWith({
    .captureSort = ViewerCaptureSort::capturedNewestFirst,
    .autoPublishCloudEdits = false,
    .cloudRefreshSeconds = 5,
    .compactProjectTree = true,
    .showMeasurementUnits = false,
    .imageExportFormat = ViewerImageExportFormat::png,
});

// How an awaited task ended (a task cannot yield an exception_ptr itself).
struct Outcome
{
    std::exception_ptr failure;
};

QCoro::Task<Outcome> outcomeOf(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return Outcome { std::current_exception() };
    }
    co_return Outcome {};
}

QCoro::Task<> saveAndNote(ViewerSettingsStore &store, ViewerSettings settings, std::vector<int> &finished, int id)
{
    co_await store.save(settings);
    finished.push_back(id);
}

// A settings file of exactly `characters` UTF-16 code units: valid JSON that turns on the compact
// tree, padded with as many copies of `fill` as fit and then with "x".
QByteArray paddedSettingsFile(qsizetype characters, const QString &fill = QStringLiteral("x"))
{
    const QString head = QStringLiteral(R"({"schemaVersion":1,"compactProjectTree":true,"pad":")");
    const QString tail = QStringLiteral(R"("})");
    const qsizetype room = characters - head.size() - tail.size();
    QString padding = fill.repeated(room / fill.size());
    padding += QString(room - padding.size(), u'x');
    return (head + padding + tail).toUtf8();
}

mode_t modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class ViewerSettingsStoreTest : public testing::Test
{
protected:
    // A folder whose parents do not exist yet.
    QString folder() const { return m_root.path() + QStringLiteral("/data/Zorvel Viewer"); }
    QString file() const { return folder() + QStringLiteral("/settings-v1.json"); }

    void writeFile(const QByteArray &bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

    QByteArray readFile() const
    {
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    ViewerSettings load() const { return QCoro::waitFor(m_store.load()); }
    std::exception_ptr save(const ViewerSettings &settings)
    {
        return QCoro::waitFor(outcomeOf(m_store.save(settings))).failure;
    }

    QTemporaryDir m_root;
    ViewerSettingsStore m_store { folder() };
};

TEST_F(ViewerSettingsStoreTest, MissingFileGivesTheDefaults)
{
    EXPECT_EQ(load(), kDefaults);
    EXPECT_EQ(m_store.filePath(), file());
}

TEST_F(ViewerSettingsStoreTest, SavedRecordReadsBackWithTheSameValues)
{
    ASSERT_EQ(save(kChangedSettings), nullptr);
    EXPECT_EQ(load(), kChangedSettings);
    EXPECT_EQ(readFile(), QByteArray::fromStdString(kChangedSettings.toJson().dump()));

    // Folders made for the settings are private to the user, and so is the file.
    EXPECT_EQ(modeOf(m_root.path() + QStringLiteral("/data")), 0700);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(file()), 0600);
    // Only the settings file is left: the temporary file was renamed into place.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList { QStringLiteral("settings-v1.json") });
}

TEST_F(ViewerSettingsStoreTest, SavingReplacesTheEarlierFile)
{
    ASSERT_EQ(save(kChangedSettings), nullptr);
    ASSERT_EQ(save(kDefaults), nullptr);
    EXPECT_EQ(load(), kDefaults);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(ViewerSettingsStoreTest, SavesIssuedAtOnceFinishInCallOrderAndTheLastOneStays)
{
    std::vector<int> finished;
    auto first = saveAndNote(m_store, kChangedSettings, finished, 1);
    auto second = saveAndNote(m_store, kDefaults.copyWith({ .cloudRefreshSeconds = 20 }), finished, 2);
    QCoro::waitFor(second);
    QCoro::waitFor(first);
    EXPECT_EQ(finished, (std::vector<int> { 1, 2 }));
    EXPECT_EQ(load(), kDefaults.copyWith({ .cloudRefreshSeconds = 20 }));
}

TEST_F(ViewerSettingsStoreTest, FailedSaveReportsTheFileErrorAndLeavesTheQueueUsable)
{
    // A file where the folder "data" should be.
    {
        QFile blocker(m_root.path() + QStringLiteral("/data"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const std::exception_ptr failure = save(kChangedSettings);
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.osErrorCode(), ENOTDIR);
        EXPECT_EQ(error.path(), folder());
    } catch (...) {
        FAIL() << "not a FileSystemException";
    }

    ASSERT_TRUE(QFile::remove(m_root.path() + QStringLiteral("/data")));
    EXPECT_EQ(save(kChangedSettings), nullptr);
    EXPECT_EQ(load(), kChangedSettings);
}

TEST_F(ViewerSettingsStoreTest, FailedRenameKeepsTheOldEntryAndRemovesTheTemporaryFile)
{
    // A folder in the settings file's place cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(file()));
    const std::exception_ptr failure = save(kChangedSettings);
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.osErrorCode(), EISDIR);
        EXPECT_EQ(error.path(), file());
    }
    EXPECT_TRUE(QFileInfo(file()).isDir());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(load(), kDefaults);
}

struct MalformedFile
{
    const char *name;
    QByteArray bytes;
};

const MalformedFile kMalformedFiles[] = {
    { "Empty", "" },
    { "NotJson", "{schemaVersion: 1}" },
    { "TruncatedJson", R"({"schemaVersion":1,"compactProjectTree":true)" },
    { "TrailingText", R"({"schemaVersion":1,"compactProjectTree":true} x)" },
    { "Array", R"([{"schemaVersion":1}])" },
    { "Null", "null" },
    { "InvalidUtf8", "{\"schemaVersion\":1,\"compactProjectTree\":true,\"x\":\"\xC3\x28\"}" },
    { "LaterVersion", R"({"schemaVersion":2,"compactProjectTree":true})" },
    { "NoVersion", R"({"compactProjectTree":true})" },
    { "CaptureSortAsNumber", R"({"schemaVersion":1,"compactProjectTree":true,"captureSort":1})" },
    { "FlagAsString", R"({"schemaVersion":1,"captureSort":"capturedNewestFirst","compactProjectTree":"yes"})" },
    { "NestedTooDeep",
        R"({"schemaVersion":1,"compactProjectTree":true,"x":)" + QByteArray(200, '[') + QByteArray(200, ']') + "}" },
};

void PrintTo(const MalformedFile &c, std::ostream *os)
{
    *os << c.name;
}

class ViewerSettingsStoreMalformed : public ViewerSettingsStoreTest, public testing::WithParamInterface<MalformedFile>
{
};

TEST_P(ViewerSettingsStoreMalformed, WholeFileFallsBackToTheDefaults)
{
    writeFile(GetParam().bytes);
    EXPECT_EQ(load(), kDefaults);
}

INSTANTIATE_TEST_SUITE_P(ViewerSettingsStore, ViewerSettingsStoreMalformed, testing::ValuesIn(kMalformedFiles),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ViewerSettingsStoreTest, SizeLimitCountsUtf16CodeUnits)
{
    writeFile(paddedSettingsFile(65536));
    EXPECT_TRUE(load().compactProjectTree);
    writeFile(paddedSettingsFile(65537));
    EXPECT_EQ(load(), kDefaults);

    // Two UTF-8 bytes, one code unit: nearly twice the bytes and still within the limit.
    writeFile(paddedSettingsFile(65536, QStringLiteral(u"č")));
    EXPECT_TRUE(load().compactProjectTree);
    // Four UTF-8 bytes, two code units.
    writeFile(paddedSettingsFile(65536, QStringLiteral(u"\U0001F4CF")));
    EXPECT_TRUE(load().compactProjectTree);
    writeFile(paddedSettingsFile(65537, QStringLiteral(u"\U0001F4CF")));
    EXPECT_EQ(load(), kDefaults);
}

TEST(ViewerSettingsStoreContent, ReadingFailuresCarryTheirMessages)
{
    const auto messageOf = [](const QByteArray &bytes) {
        try {
            ViewerSettingsStore::parseFileContent(bytes);
        } catch (const FormatException &error) {
            return error.message();
        }
        return QString();
    };
    EXPECT_EQ(messageOf(paddedSettingsFile(65537)), QStringLiteral("Viewer settings are too large."));
    EXPECT_EQ(messageOf(QByteArray(4 * 65536, ' ')), QStringLiteral("Viewer settings are too large."));
    EXPECT_EQ(messageOf("null"), QStringLiteral("Viewer settings are invalid."));
    EXPECT_EQ(messageOf("{"), QStringLiteral("Viewer settings are invalid."));
    EXPECT_EQ(messageOf("\"\xFF\""), QStringLiteral("Viewer settings are invalid."));
    EXPECT_EQ(messageOf(R"({"schemaVersion":3})"), QStringLiteral("Unsupported Viewer settings version."));
}

TEST(ViewerSettingsStoreLocation, DefaultFolderIsZorvelViewerInTheXdgDataHome)
{
    QTemporaryDir dataHome;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const auto restore = qScopeGuard([&] {
        if (hadPrevious)
            qputenv("XDG_DATA_HOME", previous);
        else
            qunsetenv("XDG_DATA_HOME");
    });
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));

    const ViewerSettingsStore store;
    EXPECT_EQ(store.filePath(), dataHome.path() + QStringLiteral("/Zorvel Viewer/settings-v1.json"));
}

TEST_F(ViewerSettingsStoreTest, AFolderOthersMayWriteToOrALinkedFolderIsNeitherReadNorWritten)
{
    writeFile(QByteArray::fromStdString(kChangedSettings.toJson().dump()));
    const QByteArray stored = readFile();
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    EXPECT_EQ(load(), kDefaults);
    const std::exception_ptr failure = save(kDefaults);
    ASSERT_NE(failure, nullptr);
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemException &error) {
        EXPECT_EQ(error.osErrorCode(), EPERM);
    }
    EXPECT_EQ(readFile(), stored);

    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0700), 0);
    EXPECT_EQ(load(), kChangedSettings);
    const QString linked = m_root.path() + QStringLiteral("/linked");
    ASSERT_EQ(::symlink(QFile::encodeName(folder()).constData(), QFile::encodeName(linked).constData()), 0);
    ViewerSettingsStore throughLink(linked);
    EXPECT_EQ(QCoro::waitFor(throughLink.load()), kDefaults);
    EXPECT_NE(QCoro::waitFor(outcomeOf(throughLink.save(kDefaults))).failure, nullptr);
    EXPECT_EQ(readFile(), stored);
}

TEST_F(ViewerSettingsStoreTest, LoadingRemovesTemporaryFilesOfWritersThatNoLongerRun)
{
    writeFile(QByteArray::fromStdString(kChangedSettings.toJson().dump()));
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QString dead = file() + QStringLiteral(".tmp-") + QString::number(child) + QStringLiteral("-5e");
    const QString live = file() + QStringLiteral(".tmp-") + QString::number(::getpid()) + QStringLiteral("-6f");
    for (const QString &path : { dead, live }) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("{");
    }

    EXPECT_EQ(load(), kChangedSettings);
    EXPECT_FALSE(QFile::exists(dead));
    EXPECT_TRUE(QFile::exists(live));
}

} // namespace
