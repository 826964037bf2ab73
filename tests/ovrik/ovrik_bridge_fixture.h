/*
 * Supplies a sample request, file helpers and a test fixture around a bridge store. The fixture
 * points the environment at a temporary folder before it builds the store, then offers the paths
 * the store reports. Building the store and initialising it are separate steps: a test calls
 * prepare() itself, so it can put files in place beforehand.
 */
#pragma once

// A bridge store whose LOCALAPPDATA is a fresh temporary folder, and helpers to plant files in it.

#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "tests/support/await_blocking.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using Json = nlohmann::ordered_json;

namespace ovrik_fixture {

// The ids are well-formed UUIDs that differ in their version digit (1, 4 or 5) and in their
// variant digit (8, 9, a or b), so they cover more than one accepted shape.
inline const QString kRequestId = QStringLiteral("6f1c2a3b-4d5e-4f60-8a1b-2c3d4e5f6a7b");
inline const QString kOtherRequestId = QStringLiteral("9e8d7c6b-5a49-1382-b716-f5e4d3c2b1a0");
inline const QString kCompanyId = QStringLiteral("11111111-2222-4333-8444-555555555555");
inline const QString kProjectId = QStringLiteral("aaaaaaaa-bbbb-4ccc-9ddd-eeeeeeeeeeee");
inline const QString kKitchenId = QStringLiteral("0a0a0a0a-0000-4000-a000-000000000001");
inline const QString kHallId = QStringLiteral("0b0b0b0b-0000-5000-b000-000000000002");
inline const QString kConnectionId = QStringLiteral("c0c0c0c0-1111-4222-8333-444444444444");

inline std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A valid "open" request with two rooms.
inline Json openRequest()
{
    // The selected room is the first of the two. The object is returned by value, so a caller can
    // change its copy freely.
    return Json { { "schemaVersion", 1 }, { "requestId", utf8(kRequestId) }, { "action", "open" },
        { "companyId", utf8(kCompanyId) }, { "sourceProjectId", utf8(kProjectId) }, { "projectName", "Hiša Novak" },
        { "rooms",
            Json::array({ Json { { "id", utf8(kKitchenId) }, { "name", "Kuhinja" }, { "sortOrder", 0 } },
                Json { { "id", utf8(kHallId) }, { "name", "Hodnik" }, { "sortOrder", 1 } } }) },
        { "selectedRoomId", utf8(kKitchenId) }, { "connectionId", utf8(kConnectionId) } };
}

inline QByteArray bytesOf(const Json &value)
{
    return QByteArray::fromStdString(value.dump());
}

// The object padded with an unknown key to exactly `size` bytes of compact JSON.
inline QByteArray paddedTo(Json value, std::size_t size)
{
    value["padding"] = "";
    // The length is taken with the key already there but empty, so each added character is one
    // more byte: a base of 400 and a size of 1000 give 600 characters. `size` must not be below
    // the base, as the difference is unsigned.
    const std::size_t base = value.dump().size();
    value["padding"] = std::string(size - base, 'x');
    return bytesOf(value);
}

// What outcomeOf gives for a task that succeeds.
inline const QString kOk = QStringLiteral("ok");

// "ok" when the task succeeds, "<code>: <message>" when it ends with a bridge failure.
template <typename T> QString outcomeOf(QCoro::Task<T> task)
{
    // The task's result is dropped, and other kinds of exception pass through to the caller.
    try {
        awaitBlocking(std::move(task));
    } catch (const ViewerOvrikBridgeException &failure) {
        return failure.code() + QStringLiteral(": ") + failure.message();
    }
    return QStringLiteral("ok");
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed assertion leaves only this helper, not the calling test. The parent folder must
    // exist, since opening a file does not create it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool makeLink(const QString &target, const QString &link)
{
    return QFile::link(target, link);
}

inline int modeOf(const QString &path)
{
    struct stat status
    {
    };
    // lstat() looks at a link itself, not at its target. The mask keeps the permission, setuid,
    // setgid and sticky bits; -1 means that the lookup failed.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Every entry below the folder, relative to it, sorted.
inline QStringList treeOf(const QString &folder)
{
    QStringList entries;
    const QDir root(folder);
    const std::function<void(const QString &)> walk = [&](const QString &path) {
        const QFileInfoList infos = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name);
        for (const QFileInfo &info : infos) {
            entries.append(root.relativeFilePath(info.filePath()));
            // A link is listed but not entered, so the walk stays inside the folder and cannot
            // circle.
            if (info.isDir() && !info.isSymLink())
                walk(info.filePath());
        }
    };
    walk(folder);
    entries.sort();
    return entries;
}

} // namespace ovrik_fixture

class OvrikBridgeTest : public ::testing::Test
{
protected:
    QString bridge() const { return m_store.folder(); }
    QString requests() const { return m_store.requests(); }
    QString requestPath(const QString &name) const { return requests() + u'/' + name; }
    QString storePath() const { return bridge() + QStringLiteral("/connections-v1.json"); }
    void prepare() { awaitBlocking(m_store.initialize()); }

    QTemporaryDir m_temporary;
    // Members are built in this order and destroyed in reverse, so the variable is set before the
    // store exists and the folder outlives it. The canonical form resolves links in the temporary
    // path, so that comparing paths as text works.
    QString m_root = QFileInfo(m_temporary.path()).canonicalFilePath();
    ScopedEnvironmentVariable m_localAppData { "LOCALAPPDATA", QFile::encodeName(m_root) };
    ViewerOvrikBridgeStore m_store;
};
