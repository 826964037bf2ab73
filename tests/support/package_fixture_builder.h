#pragma once

// Builds ".zorvel" packages for tests: a valid manifest with its images by default, which a test
// then patches (manifest members, extra or missing entries, header fields) to make broken ones.

#include "tests/support/zip_fixture_writer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <nlohmann/json.hpp>

namespace fixtures {

struct PackageFixtureCapture
{
    QString id;
    QByteArray image;          // the source image's bytes
    QString imageFile;         // or a file holding them (the manifest is made from the file)
    QString extension = QStringLiteral("jpg");
    QString kind = QStringLiteral("photo");
    qint64 sortOrder = 0;
};

class PackageFixtureBuilder
{
public:
    // A valid package: one root folder, one space, and the given captures in that space.
    explicit PackageFixtureBuilder(QList<PackageFixtureCapture> captures = {});
    // `count` photos with distinct small JPEG-like payloads.
    static PackageFixtureBuilder withPhotos(int count);

    // The manifest to patch; source descriptors are made from the captures' images.
    nlohmann::ordered_json manifest;
    // ZIP entries by name; "manifest.json" is written from `manifest` unless replaced here.
    QMap<QString, ZipFixtureEntry> entryOverrides;
    QList<ZipFixtureEntry> extraEntries;
    QList<QString> omittedEntries;
    bool storeEntries = false;

    QList<ZipFixtureEntry> entries() const;
    QByteArray build() const;
    // Writes the package and returns its path.
    QString writeTo(const QString &directory, const QString &fileName = QStringLiteral("project.zorvel")) const;

    const QList<PackageFixtureCapture> &captures() const { return m_captures; }

    static QString sha256Hex(const QByteArray &bytes);
    static QByteArray placeholderImage(int seed, int size = 2048);

private:
    QList<PackageFixtureCapture> m_captures;
};

// Replaces every string equal to `from`, anywhere in `json`, with `to`.
void replaceJsonText(nlohmann::ordered_json &json, const std::string &from, const std::string &to);

// The SHA-256 of a file's bytes, in lower-case hex.
QString fileSha256(const QString &path);

// Writes a package of `photos` (all of `size`, e.g. from colouredJpegPhotos) as project `projectId` named `name`.
QString writeProjectPackage(const QString &directory, const QString &fileName, const QString &projectId,
    const QString &name, const QList<PackageFixtureCapture> &photos, QSize size = QSize(64, 48));

// The manifest member of capture `index`.
inline nlohmann::ordered_json &captureEntry(nlohmann::ordered_json &manifest, int index)
{
    return manifest["captures"][std::size_t(index)];
}

} // namespace fixtures
