#pragma once

// A large package for benchmarks: photos of 2 to 5 MB of incompressible bytes (like JPEG data);
// every third entry is stored, the rest deflated.

#include "tests/support/package_fixture_builder.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <zip.h>

namespace bench_support {

inline QString buildLargePackage(const QString &folder, int photoCount)
{
    QRandomGenerator random(20261214);
    QList<fixtures::PackageFixtureCapture> captures;
    for (int i = 0; i < photoCount; ++i) {
        const QString id = QStringLiteral("photo-%1").arg(i);
        const QString file = QDir(folder).filePath(id + QStringLiteral(".jpg"));
        QByteArray bytes(int(random.bounded(2'000'000, 5'000'000)), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        captures.append({.id = id, .imageFile = file, .sortOrder = i});
    }
    const fixtures::PackageFixtureBuilder builder(captures);
    const std::string manifest = builder.manifest.dump(2);

    const QString path = QDir(folder).filePath(QStringLiteral("large.zorvel"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_source_t *manifestSource = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
    zip_file_add(archive, "manifest.json", manifestSource, ZIP_FL_ENC_UTF_8);
    for (int i = 0; i < captures.size(); ++i) {
        const QByteArray name = QStringLiteral("captures/%1/source.jpg").arg(captures[i].id).toUtf8();
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(captures[i].imageFile).constData(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), i % 3 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(archive) != 0)
        qFatal("cannot write the benchmark package");
    for (const auto &capture : captures)
        QFile::remove(capture.imageFile);
    return path;
}


inline QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

} // namespace bench_support
