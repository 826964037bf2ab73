// The store of recovery copies, without widgets: copies are written whole and private, read back as
// written, damaged files are passed over, and each account is offered only its own cloud copies.

#include "src/workspace/viewer_recovery_store.h"
#include "tests/support/scoped_temporary_folder.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Sixty-four hex digits, the length of a SHA-256 in text. No package is hashed to get it, so the
// copies do not depend on what the source file holds.
const QString kRecoverySha = QString(64, u'a');

// Builds a document whose lines differ in id and height, so that a lost or swapped line changes
// it. Line i runs from x 0.1 to 0.8 at y 0.1 + i * 0.05, which puts the second one at 0.15. Line
// ids start again at line-0 in each document.
MeasurementDocument recoverySketch(const QString &captureId, int lines)
{
    MeasurementDocument document = MeasurementDocument::create(captureId, 3, Timestamp::fromMicrosecondsSinceEpoch(0));
    QList<MeasurementLine> drawn;
    for (int i = 0; i < lines; ++i) {
        MeasurementLine line;
        line.id = QStringLiteral("line-%1").arg(i);
        line.start = {0.1, 0.1 + i * 0.05};
        line.end = {0.8, 0.1 + i * 0.05};
        // Relies on a new document having at least one layer, since first() must not be called on
        // an empty list.
        line.layerId = document.layers.first().id;
        drawn.append(line);
    }
    return document.copyWith({.lines = drawn});
}

// Makes a fresh id on each call, so two copies over the same source still get separate file names.
// Without a cloud source the copy counts as a local one.
ViewerRecoveryCopy recoveryCopyOf(const QString &source, std::optional<ViewerRecoveryCloudSource> cloud = std::nullopt,
    qint64 keptAtSeconds = 1'700'000'000)
{
    ViewerRecoveryCopy copy;
    copy.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The odd microseconds show whether the fraction of a second survives the JSON: 1'700'000'000
    // s becomes 1'700'000'000'123'456 µs.
    copy.keptAt = Timestamp::fromMicrosecondsSinceEpoch(keptAtSeconds * 1'000'000 + 123'456);
    copy.projectName = QStringLiteral("Stanovanje Novak");
    copy.sourcePath = source;
    copy.sourceSha256 = kRecoverySha;
    copy.cloud = std::move(cloud);
    copy.documents = {recoverySketch(QStringLiteral("capture-1"), 2), recoverySketch(QStringLiteral("capture-2"), 1)};
    return copy;
}

// Keeps only the permission bits, so a plain file's 0100600 gives 0600. A path that cannot be read
// gives 0, which matches neither expected mode and so fails the comparison.
mode_t recoveryModeOf(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class ViewerRecoveryStoreTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder temporary;
    // Two levels below the temporary folder and not made here, so the first write has to create
    // the path itself.
    QString folder() const { return QDir(temporary.path()).filePath(QStringLiteral("data/recovery")); }
    QString source() const { return QDir(temporary.path()).filePath(QStringLiteral("projekt.zorvel")); }
};

} // namespace

TEST_F(ViewerRecoveryStoreTest, ACopyIsWrittenPrivatelyAndReadBackAsWritten)
{
    // An empty file is enough: the listing is only asked whether the source is there.
    QFile package(source());
    ASSERT_TRUE(package.open(QIODevice::WriteOnly));
    package.close();
    const ViewerRecoveryStore store(folder());
    const ViewerRecoveryCopy copy = recoveryCopyOf(source());
    ASSERT_EQ(store.write(copy), std::nullopt);

    const QString file = QDir(folder()).filePath(ViewerRecoveryStore::fileName(copy.id));
    EXPECT_EQ(recoveryModeOf(file), mode_t(0600));
    EXPECT_EQ(recoveryModeOf(folder()), mode_t(0700));
    // Nothing but the copy: no temporary file stays beside it.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList{ViewerRecoveryStore::fileName(copy.id)});

    const QList<ViewerRecoveryEntry> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().copy, copy);
    EXPECT_TRUE(listed.first().sourceFound);

    // The file it lies over is gone: still listed, and said so.
    ASSERT_TRUE(QFile::remove(source()));
    ASSERT_EQ(store.list().size(), 1);
    EXPECT_FALSE(store.list().first().sourceFound);

    EXPECT_TRUE(store.remove(copy.id));
    EXPECT_TRUE(store.list().isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ViewerRecoveryStoreTest, CopiesThatAreNotWholeArePassedOverAndTheRestListedOldestFirst)
{
    const ViewerRecoveryStore store(folder());
    // Written first although it was kept 900 seconds later, so a listing in the order of writing
    // would fail.
    const ViewerRecoveryCopy later = recoveryCopyOf(source(), std::nullopt, 1'700'000'900);
    const ViewerRecoveryCopy earlier = recoveryCopyOf(source(), std::nullopt, 1'700'000'000);
    ASSERT_EQ(store.write(later), std::nullopt);
    ASSERT_EQ(store.write(earlier), std::nullopt);

    // Comes from a third copy that the store never writes, so its id belongs to neither of the two
    // expected entries.
    const QByteArray whole = QByteArray::fromStdString(recoveryCopyOf(source()).toJson().dump());
    const struct
    {
        const char *name;
        QByteArray bytes;
    } damaged[] = {
        {"cut short", whole.left(whole.size() / 2)},
        {"not JSON", "recovery"},
        {"another id than its name", whole},
        {"no documents", QByteArray(whole).replace(whole.mid(whole.indexOf("\"documents\"")), "\"documents\":[]}")},
    };
    for (const auto &entry : damaged) {
        // Each damaged file gets a well-formed name with a new id, so the name alone gives no
        // reason to pass it over. The file is flushed and closed at the end of each turn, before
        // list() reads the folder.
        QFile file(QDir(folder()).filePath(
            ViewerRecoveryStore::fileName(QUuid::createUuid().toString(QUuid::WithoutBraces))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << entry.name;
        file.write(entry.bytes);
    }

    const QList<ViewerRecoveryEntry> listed = store.list();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).copy.id, earlier.id);
    EXPECT_EQ(listed.at(1).copy.id, later.id);
}

TEST_F(ViewerRecoveryStoreTest, ACloudCopyIsOfferedOnlyToTheAccountThatKeptIt)
{
    const ViewerRecoveryCloudSource ana{QStringLiteral("project-1"), QStringLiteral("ana-id"), QStringLiteral("ana-id"),
        QStringLiteral("ana@primer.si")};
    const ViewerRecoveryCloudSource bor{QStringLiteral("project-2"), QStringLiteral("bor-id"), QStringLiteral("bor-id"),
        QStringLiteral("bor@primer.si")};
    // The cases below refer to these by position: 0 has no cloud source, 1 is Ana's and 2 is
    // Bor's.
    const QList<ViewerRecoveryEntry> entries{
        {recoveryCopyOf(source()), true},
        {recoveryCopyOf(source(), ana), true},
        {recoveryCopyOf(source(), bor), true},
    };
    const struct
    {
        const char *name;
        std::optional<QString> account;
        QList<int> offered;
    } cases[] = {
        {"nobody signed in", std::nullopt, {0}},
        {"Ana signed in", QStringLiteral("ana-id"), {0, 1}},
        {"Bor signed in", QStringLiteral("bor-id"), {0, 2}},
        {"someone else signed in", QStringLiteral("cene-id"), {0}},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        QList<ViewerRecoveryEntry> expected;
        for (const int index : entry.offered)
            expected.append(entries.at(index));
        // Compares whole entries in order, so the filter must also keep the sequence it was given.
        // For "ana-id" the expected list is entries 0 and 1.
        EXPECT_EQ(viewerRecoveryCopiesFor(entries, entry.account), expected);
    }
}
