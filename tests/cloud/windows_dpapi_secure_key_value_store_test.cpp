/*
 * Tests the store that keeps each value encrypted in its own file, and the key object that does
 * the sealing. The fixture points a store at a folder and key file inside a temporary directory,
 * then checks results both through the store's tasks and by reading the raw files. Several tests
 * damage a file or the key between calls, so they expect the store to go back to the disk for each
 * call and not to answer from memory. Reads answer none for anything unusable, while writes throw
 * and leave the old value in place.
 */
#include "cloud/viewer_sealing_key.h"
#include "cloud/windows_dpapi_secure_key_value_store.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "tests/support/await_blocking.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An unreadable or missing file gives empty bytes, the same as an empty file, so callers compare
// with known content.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncates first, so shorter content leaves no tail of the old file. A failed assertion returns
// from this helper alone; the calling test goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Uses lstat so that a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits and keeps the permissions. The struct starts zeroed, so a missing path gives 0,
// which matches none of the expected modes.
mode_t entryModeOf(const QString &path)
{
    struct stat status
    {
    };
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

// Member order matters: the paths are built from `root` and the store from the paths. Destruction
// runs the other way, so the store is gone before the temporary directory is deleted.
class SealedStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/store");
    const QString keyFolder = root.path() + QStringLiteral("/config/Merovan/ZorvelViewer");
    const QString keyFile = keyFolder + QStringLiteral("/secure-store.key");
    WindowsDpapiSecureKeyValueStore store { folder, keyFile };

    // Works out the file name separately from the store: the SHA-256 of the key's UTF-8 bytes as
    // 64 hex digits, then ".sealed". A change of the naming scheme in the store would break the
    // tests that look at files directly.
    QString valuePath(const QString &key) const
    {
        return folder + u'/'
            + QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex())
            + QStringLiteral(".sealed");
    }
    std::optional<QString> read(const QString &key) { return awaitBlocking(store.read(key)); }
    void write(const QString &key, const QString &value) { awaitBlocking(store.write(key, value)); }
    // Hidden and system entries are listed too, so a leftover temporary file would show up in the
    // comparisons.
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }
};

TEST_F(SealedStoreTest, AValueReadsBackFromOneSealedFileThatDoesNotHoldItInTheClear)
{
    const QString key = QStringLiteral("zorvel.viewer.work.session");
    const QString first = QStringLiteral(R"({"access_token":"tok-Čšž-first","refresh_token":"r1"})");
    const QString second
        = QStringLiteral(R"({"access_token":"tok-second-value","refresh_token":"refresh-second-value"})");
    // The second write goes over an existing file, so this covers replacing a value as well as
    // creating one.
    write(key, first);
    write(key, second);
    EXPECT_EQ(read(key), second);

    // One file, named by the key's hash; no temporary file remains.
    EXPECT_EQ(files(), QStringList { QFileInfo(valuePath(key)).fileName() });
    const QByteArray sealed = readBytes(valuePath(key));
    EXPECT_TRUE(sealed.startsWith("ZVS1"));
    // The layout is 4 bytes of magic, a 12-byte nonce, the ciphertext and a 16-byte tag. The
    // ciphertext is as long as the UTF-8 text, so a 20-byte value makes a 52-byte file.
    EXPECT_EQ(sealed.size(), 4 + 12 + second.toUtf8().size() + 16);
    // Looks for the whole text and for its parts, and also for the UTF-16 bytes that QString holds
    // in memory, in case those were written unencrypted.
    for (const QByteArray &clear :
        { second.toUtf8(), QByteArray("tok-second-value"), QByteArray("refresh-second-value"),
            QByteArray(reinterpret_cast<const char *>(second.utf16()), second.size() * 2) })
        EXPECT_FALSE(sealed.contains(clear)) << clear.constData();

    // Two sealings of one value differ (a fresh nonce each time).
    write(key, second);
    EXPECT_NE(readBytes(valuePath(key)), sealed);
    EXPECT_EQ(read(key), second);

    // The key file and its folder are private.
    EXPECT_EQ(entryModeOf(keyFile), 0600u);
    EXPECT_EQ(entryModeOf(keyFolder), 0700u);
    EXPECT_EQ(entryModeOf(folder), 0700u);
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
    // Creating the key must leave no temporary file beside it either.
    EXPECT_EQ(
        QDir(keyFolder).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("secure-store.key") });
}

TEST_F(SealedStoreTest, KeysAreCaseSensitiveAndEmptyValuesAreValues)
{
    // The two spellings hash to different names, so they stay apart even on a file system that
    // ignores case.
    write(QStringLiteral("Session"), QStringLiteral("upper"));
    write(QStringLiteral("session"), QStringLiteral("lower"));
    write(QStringLiteral("empty"), QString());
    EXPECT_EQ(read(QStringLiteral("Session")), QStringLiteral("upper"));
    EXPECT_EQ(read(QStringLiteral("session")), QStringLiteral("lower"));
    // An optional without a value never equals a QString, so this tells a stored empty value from
    // a missing one. A null and an empty QString compare equal.
    EXPECT_EQ(read(QStringLiteral("empty")), QString());
    EXPECT_NE(valuePath(QStringLiteral("Session")), valuePath(QStringLiteral("session")));
    EXPECT_EQ(files().size(), 3);
    EXPECT_EQ(read(QStringLiteral("SESSION")), std::nullopt);
}

TEST_F(SealedStoreTest, RemoveDeletesTheFileAndAMissingValueReadsAsNone)
{
    EXPECT_EQ(read(QStringLiteral("never")), std::nullopt);
    // Reading creates neither the folder nor the key.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(QFileInfo::exists(keyFile));
    // Removing a value that was never written is not an error: an exception from the task would
    // fail the test here.
    awaitBlocking(store.remove(QStringLiteral("never")));

    write(QStringLiteral("a"), QStringLiteral("1"));
    write(QStringLiteral("b"), QStringLiteral("2"));
    awaitBlocking(store.remove(QStringLiteral("a")));
    EXPECT_EQ(read(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(read(QStringLiteral("b")), QStringLiteral("2"));
    EXPECT_EQ(files(), QStringList { QFileInfo(valuePath(QStringLiteral("b"))).fileName() });
}

// Files that are not a value sealed for this key with this user's key file read as none and stay as they are.
TEST_F(SealedStoreTest, DamagedForeignOrMisplacedFilesReadAsNoneAndAreKept)
{
    const QString key = QStringLiteral("zorvel.viewer.work.session");
    const QString other = QStringLiteral("zorvel.viewer.work.other");
    const QString value = QStringLiteral("secret-session-value");
    // Seals the way the store does, with the magic and the file name as associated data. Binding
    // the name is what makes a file copied to another key's name fail to open. The blob uses the
    // store's own key file, so a refusal comes from the change made to it and not from a different
    // key.
    const auto sealedFor = [&](const QString &forKey, const QByteArray &plain) {
        const ViewerSealingKey sealingKey = ViewerSealingKey::load(keyFile, true);
        return sealingKey.seal(plain, QByteArray("ZVS1") + QFileInfo(valuePath(forKey)).fileName().toLatin1());
    };
    // Takes the bytes by value, so the caller's copy stays intact. XOR with 1 flips a single bit
    // and so is sure to change the byte.
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };

    struct Case
    {
        const char *name;
        // Built when the loop calls it, after the first write has made the folder and the key
        // file.
        std::function<QByteArray()> content;
    };
    // The offsets follow the layout: byte 0 is in the magic, 5 in the nonce (4 to 15) and 17 in
    // the ciphertext (from 16), and the last byte is in the tag. Cutting to 31 bytes leaves one
    // less than the 32 that magic, nonce and tag need. In the UTF-8 case 0xC3 announces a second
    // byte that 0x28 cannot be, so decryption succeeds and the decoding has to refuse.
    const std::vector<Case> cases = {
        { "an empty file", [] { return QByteArray(); } },
        { "shorter than magic, nonce and tag", [&] { return sealedFor(key, value.toUtf8()).left(31); } },
        { "another magic", [&] { return flipped(sealedFor(key, value.toUtf8()), 0); } },
        { "a changed nonce", [&] { return flipped(sealedFor(key, value.toUtf8()), 5); } },
        { "a changed ciphertext", [&] { return flipped(sealedFor(key, value.toUtf8()), 17); } },
        { "a changed tag",
            [&] {
                auto b = sealedFor(key, value.toUtf8());
                return flipped(b, b.size() - 1);
            } },
        { "a cut-off tag",
            [&] {
                auto b = sealedFor(key, value.toUtf8());
                b.chop(1);
                return b;
            } },
        { "another key's file copied onto this name", [&] { return sealedFor(other, value.toUtf8()); } },
        { "a value sealed with another user's key file",
            [&] {
                const QString foreignKey = root.path() + QStringLiteral("/foreign.key");
                // No file exists at this path yet, so a fresh key is made there. Name and magic
                // are right, which leaves the key as the one difference.
                const ViewerSealingKey sealingKey = ViewerSealingKey::load(foreignKey, true);
                return sealingKey.seal(
                    value.toUtf8(), QByteArray("ZVS1") + QFileInfo(valuePath(key)).fileName().toLatin1());
            } },
        { "sealed bytes that are not UTF-8", [&] { return sealedFor(key, QByteArray("ok\xC3\x28", 4)); } },
        { "the value in the clear", [&] { return value.toUtf8(); } },
    };

    write(other, value); // makes the folder and the key file
    for (const Case &c : cases) {
        const QByteArray content = c.content();
        writeBytes(valuePath(key), content);
        EXPECT_EQ(read(key), std::nullopt) << c.name;
        // A refused file is neither deleted nor rewritten by the read.
        EXPECT_EQ(readBytes(valuePath(key)), content) << c.name;
    }
    // The copy of the same file keeps reading under its own name.
    EXPECT_EQ(read(other), value);
}

// A key file that may not be used makes reads give none and writes fail, and is never replaced.
TEST_F(SealedStoreTest, AKeyFileThatMayNotBeUsedIsNeitherUsedNorReplaced)
{
    struct Case
    {
        const char *name;
        // Gets the good key's bytes so that a case can reuse or resize them.
        std::function<void(const QByteArray &goodKey)> spoil;
    };
    const QByteArray native = QFile::encodeName(keyFile);
    const std::vector<Case> cases = {
        { "readable by its group", [&](const QByteArray &) { ::chmod(native.constData(), 0640); } },
        { "readable by others", [&](const QByteArray &) { ::chmod(native.constData(), 0604); } },
        { "owned by another user",
            [&](const QByteArray &) {
                if (::geteuid() == 0)
                    ASSERT_EQ(::chown(native.constData(), 4242, 4242), 0);
                else
                    ::chmod(native.constData(), 0644); // handing it away needs root
            } },
        { "a symbolic link to a good key",
            [&](const QByteArray &goodKey) {
                // The target holds the right key with private permissions, so the link itself is
                // the sole ground for refusing it.
                const QString target = root.path() + QStringLiteral("/elsewhere.key");
                writeBytes(target, goodKey);
                ::chmod(QFile::encodeName(target).constData(), 0600);
                // symlink fails when the name is taken, so the real key file goes first.
                QFile::remove(keyFile);
                ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), native.constData()), 0);
            } },
        { "31 bytes", [&](const QByteArray &goodKey) { writeBytes(keyFile, goodKey.left(31)); } },
        { "33 bytes", [&](const QByteArray &goodKey) { writeBytes(keyFile, goodKey + 'x'); } },
        { "empty", [&](const QByteArray &) { writeBytes(keyFile, {}); } },
        { "a folder",
            [&](const QByteArray &) {
                // The folder gets mode 0700, so it is refused for being no regular file and not
                // for its permissions.
                QFile::remove(keyFile);
                ASSERT_TRUE(QDir().mkdir(keyFile));
                ::chmod(native.constData(), 0700);
            } },
    };
    for (const Case &c : cases) {
        // Starts each case from an empty directory; the write below then makes a new key and a
        // readable value, which shows that the key worked before it was spoiled.
        QDir(root.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root.path()));
        write(QStringLiteral("k"), QStringLiteral("before"));
        const QByteArray goodKey = readBytes(keyFile);
        ASSERT_EQ(goodKey.size(), 32);
        c.spoil(goodKey);
        const QByteArray sealedBefore = readBytes(valuePath(QStringLiteral("k")));
        // Taken after the spoiling, so the later comparison is with the spoiled state. lstat
        // describes a link itself.
        struct stat keyBefore
        {
        };
        ::lstat(native.constData(), &keyBefore);

        EXPECT_EQ(read(QStringLiteral("k")), std::nullopt) << c.name;
        // One write goes over an existing value and the next to a new key; neither may go through
        // without a usable key.
        EXPECT_ANY_THROW(write(QStringLiteral("k"), QStringLiteral("after"))) << c.name;
        EXPECT_ANY_THROW(write(QStringLiteral("new"), QStringLiteral("after"))) << c.name;

        struct stat keyAfter
        {
        };
        ::lstat(native.constData(), &keyAfter);
        // An unchanged inode shows that no other file was renamed over the key; mode and size show
        // that it was not repaired in place.
        EXPECT_EQ(keyAfter.st_ino, keyBefore.st_ino) << c.name;
        EXPECT_EQ(keyAfter.st_mode, keyBefore.st_mode) << c.name;
        EXPECT_EQ(keyAfter.st_size, keyBefore.st_size) << c.name;
        EXPECT_EQ(readBytes(valuePath(QStringLiteral("k"))), sealedBefore) << c.name;
        EXPECT_EQ(files(), QStringList { QFileInfo(valuePath(QStringLiteral("k"))).fileName() }) << c.name;
        // Folders and system entries are included because the key path is a folder or a link in
        // some cases.
        EXPECT_EQ(QDir(keyFolder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System),
            QStringList { QStringLiteral("secure-store.key") })
            << c.name;
    }
}

TEST_F(SealedStoreTest, AFailedRenameKeepsTheOldValueAndRemovesTheTemporaryFile)
{
    const QString key = QStringLiteral("k");
    write(key, QStringLiteral("old"));
    const QString blockedKey = QStringLiteral("blocked");
    // A non-empty folder at the value file's name: the temporary file is written, the rename fails.
    ASSERT_TRUE(QDir().mkpath(valuePath(blockedKey) + QStringLiteral("/inside")));
    try {
        write(blockedKey, QStringLiteral("new"));
        ADD_FAILURE() << "the write did not fail";
    } catch (const FileSystemException &error) {
        EXPECT_TRUE(error.osErrorCode().has_value());
        // The error text must not give away the value that was being stored.
        EXPECT_FALSE(error.message().contains(u"new"));
    }
    // The temporary file carries the suffix ".partial"; none may stay behind after the failed
    // rename.
    EXPECT_EQ(QDir(folder).entryList({ QStringLiteral("*.partial") }, QDir::AllEntries | QDir::Hidden), QStringList {});
    EXPECT_EQ(read(key), QStringLiteral("old"));

    // A folder that cannot be made fails the write before anything is sealed.
    writeBytes(root.path() + QStringLiteral("/plain"), "x");
    // "plain" is a regular file, so no folder can be made below it. The read there gives none and
    // does not throw.
    WindowsDpapiSecureKeyValueStore blocked(root.path() + QStringLiteral("/plain/store"), keyFile);
    EXPECT_THROW(awaitBlocking(blocked.write(key, QStringLiteral("v"))), FileSystemException);
    EXPECT_EQ(awaitBlocking(blocked.read(key)), std::nullopt);
}

// Writers that start together without a key file end up sharing one key: every value reads back.
TEST_F(SealedStoreTest, WritersThatCreateTheKeyFileTogetherAllUseTheSameKey)
{
    // Separate store objects share no state in memory, so they can agree on a key through the file
    // alone.
    constexpr int writers = 8;
    std::vector<std::unique_ptr<WindowsDpapiSecureKeyValueStore>> stores;
    // Declared after `stores`, so the tasks are destroyed before the objects they run on.
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < writers; ++i) {
        stores.push_back(std::make_unique<WindowsDpapiSecureKeyValueStore>(folder, keyFile));
        // The loop starts the writes without waiting, and the next loop awaits them, so they can
        // overlap while the key file does not exist yet.
        writes.push_back(stores.back()->write(QString::number(i), QStringLiteral("value %1").arg(i)));
    }
    for (QCoro::Task<> &running : writes)
        awaitBlocking(std::move(running));
    // Read through the fixture's own store, which uses the key now on disk. A writer that had
    // sealed with a losing key would show up here as none.
    for (int i = 0; i < writers; ++i)
        EXPECT_EQ(read(QString::number(i)), QStringLiteral("value %1").arg(i)) << i;
    EXPECT_EQ(
        QDir(keyFolder).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("secure-store.key") });
}

} // namespace

TEST_F(SealedStoreTest, ASealedFileOverTheBoundReadsAsNoneWithoutBeingRead)
{
    const QString key = QStringLiteral("zorvel.viewer.work.session");
    write(key, QStringLiteral("kept"));
    const QString path = valuePath(key);
    // A sealed file made sparse: 2 GiB and one byte that take no room on disk.
    const QByteArray sealed = readBytes(path);
    // The first size is one byte past the bound. The second, 2147483649, also exceeds a signed
    // 32-bit integer, so a narrowed size would be caught.
    for (const qint64 size : { WindowsDpapiSecureKeyValueStore::kLargestSealedFile + 1, (qint64(2) << 30) + 1 }) {
        QFile file(path);
        // ReadWrite does not truncate, so the sealed bytes stay at the front and resize adds a
        // tail.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(size));
        file.close();
        EXPECT_EQ(read(key), std::nullopt) << size;
        EXPECT_EQ(QFileInfo(path).size(), size);
    }
    // Putting the original bytes back makes the value readable again, so the size was the reason
    // for the refusal.
    writeBytes(path, sealed);
    EXPECT_EQ(read(key), QStringLiteral("kept"));
}

TEST_F(SealedStoreTest, AValueThatWouldSealOverTheBoundIsRefusedAndTheOldOneKept)
{
    const QString key = QStringLiteral("zorvel.viewer.work.session");
    write(key, QStringLiteral("kept"));
    // The longest text whose sealed form just fits: the bound less what sealing adds. 'x' takes
    // one byte in UTF-8, so characters and bytes count the same here.
    const qsizetype largest = WindowsDpapiSecureKeyValueStore::kLargestSealedFile - ViewerSealingKey::overheadSize;
    EXPECT_THROW(write(key, QString(largest + 1, u'x')), ArgumentError);
    EXPECT_EQ(read(key), QStringLiteral("kept"));
    write(key, QString(largest, u'x'));
    EXPECT_EQ(read(key)->size(), largest);
}

TEST(SealingKeyTest, BlobsAndValuesLongerThanTheCipherTakesAreRefused)
{
    QTemporaryDir root;
    const ViewerSealingKey key = ViewerSealingKey::load(root.path() + QStringLiteral("/k.key"), true);
    // Never filled: only its head is looked at before it is refused.
    QByteArray huge(ViewerSealingKey::overheadSize + ViewerSealingKey::largestPlainSize + 1, Qt::Uninitialized);
    std::memcpy(huge.data(), ViewerSealingKey::magic, 4);
    // An oversized blob reads as none, as damaged input does, while sealing an oversized value is
    // a caller's error and throws.
    EXPECT_EQ(key.open(huge, "ad"), std::nullopt);
    EXPECT_THROW(key.seal(huge, "ad"), ArgumentError);
    // The key still seals and opens after both refusals.
    const QByteArray sealed = key.seal("value", "ad");
    EXPECT_EQ(key.open(sealed, "ad"), QByteArray("value"));
}
