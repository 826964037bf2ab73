#pragma once

// Values and small helpers that several cloud tests share: the test user's sign-in, the ids the
// fixtures use, payload bytes, JWT texts and files of a test's temporary folder.

#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_records.h"
#include "src/package/sha256_digest.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

namespace cloud_test {

// The user the cloud tests sign in.
inline const QString kEmail = QStringLiteral("ana@example.com");
inline const QString kPassword = QStringLiteral("skrito-geslo-42");

// The account whose cache the cache tests fill.
inline const QString kAccountId = QStringLiteral("3f2a6c1e-9b7d-4e21-8a5f-0c1d2e3f4a5b");

// The project of the package fixtures.
inline const QString kProjectId = QStringLiteral("project-1");

// The route below which the storage back end serves objects.
inline const QString kStoragePrefix = QStringLiteral("/storage/v1/object/");

inline QString t(const char *text)
{
    return QString::fromUtf8(text);
}

// `size` bytes of lower-case letters, starting `seed` letters into their cycle.
inline QByteArray patterned(qint64 size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char('a' + (i + seed) % 23);
    return bytes;
}

inline QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// An unsigned JWT of an HS256 header and `payload`.
inline QString jwtWithPayload(const QByteArray &payload)
{
    return base64Url(R"({"alg":"HS256","typ":"JWT"})") + u'.' + base64Url(payload) + QStringLiteral(".c2ln");
}

// The bytes of the file, "(missing)" when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    return file.readAll();
}

// Replaces the file with `bytes`, making its folder first.
inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Replaces the file, whose folder exists, with `bytes`.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every file below `folder`, relative to it, sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// A revision of the user's project stored as the one object at `storagePath` holding `bytes`.
inline ViewerCloudBackup revisionOf(const QString &userId, const QString &storagePath, const QByteArray &bytes)
{
    ViewerCloudBackup revision;
    revision.id = QStringLiteral("11111111-2222-4333-8444-555555555555");
    revision.userId = userId;
    revision.projectId = QStringLiteral("project");
    revision.projectName = QStringLiteral("Projekt");
    revision.storagePath = storagePath;
    revision.byteLength = bytes.size();
    revision.sha256 = Sha256Digest::ofBytes(bytes);
    return revision;
}

// A move's revision: `bytes` written to `path`.
inline ViewerCloudCaptureMoveRevision moveRevision(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return { path, bytes.size(), Sha256Digest::ofBytes(bytes),
        Timestamp::parseIso8601(u"2026-01-02T03:04:05.678Z").value() };
}

} // namespace cloud_test
