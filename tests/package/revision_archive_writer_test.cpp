/*
 * Writes archives from the same source files with 1, 2, 3 and 8 threads and checks both what the
 * writer reports and what lands on disk. Sources are filled with repeatable bytes, and a copy of
 * each stays in memory as the reference. The reported lengths and digests are compared with those
 * copies, the archive's digest with the finished file, and the entries with what libzip reads
 * back. Entry order matters throughout: the manifest comes first, then the sources in the order
 * given.
 */
#include "src/package/revision_archive_writer.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

#include <vector>

namespace {

// The same length and seed give the same bytes. Each source is seeded with its index, so two of
// equal length still differ and a digest reported for the wrong one shows.
QByteArray patternedBytes(qsizetype length, int seed)
{
    QByteArray bytes(length, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed);
    for (qsizetype i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Every entry read back through libzip, which checks each one's CRC at its end.
std::vector<QByteArray> entriesReadBack(const QString &path)
{
    std::vector<QByteArray> entries;
    int error = 0;
    // An archive that cannot be opened, or fails libzip's stricter consistency checks, gives an
    // empty list, which the caller's entry count then catches.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        const zip_int64_t read = file ? zip_fread(file, bytes.data(), stat.size) : -1;
        const bool closed = file && zip_fclose(file) == 0;
        entries.push_back(read == zip_int64_t(stat.size) && closed ? bytes : QByteArray("unreadable"));
    }
    zip_discard(archive);
    return entries;
}

} // namespace

// Each source's digest and the whole file's are those of the bytes as they are, for sources of
// lengths about the edges of stored blocks and reads, stored and deflated, many more than there
// are threads, so that writers that run out of entries take the last sources' digests over.
TEST(RevisionArchiveWriterTest, ReportsEachSourcesDigestAndTheFilesWhateverTheThreads)
{
    QTemporaryDir folder;
    const std::vector<qsizetype> lengths{1,       65'534,    65'535,    65'536,  131'070, 131'075,
                                         999'999, 1'048'560, 1'048'561, 300'000, 2'500'000, 17};
    std::vector<RevisionArchiveSource> sources;
    std::vector<QByteArray> contents;
    for (int copy = 0; copy < 3; ++copy) {
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            const int index = int(sources.size());
            contents.push_back(patternedBytes(lengths[i], index));
            const QString path = QDir(folder.path()).filePath(QStringLiteral("source-%1").arg(index));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(contents.back()), contents.back().size());
            // Every fifth source is deflated. With 12 lengths the choice shifts in each copy:
            // indexes 4 and 9 in the first, 14 and 19 in the second, 24, 29 and 34 in the third,
            // so seven different lengths are deflated and each length is also stored.
            sources.push_back({.name = QStringLiteral("images/%1.jpg").arg(index).toUtf8(),
                               .path = path,
                               .length = lengths[i],
                               .stored = index % 5 != 4});
        }
    }
    const QByteArray manifest("{\"manifest\": true}");
    for (const int threads : {1, 2, 3, 8}) {
        const QString path = QDir(folder.path()).filePath(QStringLiteral("revision-%1.zorvel").arg(threads));
        const RevisionArchiveResult result =
            writeRevisionArchive(path, manifest, sources, {.modifiedSeconds = 1'765'700'000, .threads = threads});
        ASSERT_FALSE(result.writeFailure) << threads;
        ASSERT_EQ(result.sources.size(), sources.size());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            ASSERT_TRUE(result.sources[i]) << threads << " threads, source " << i;
            EXPECT_EQ(result.sources[i]->length, contents[i].size());
            EXPECT_EQ(result.sources[i]->sha256, Sha256Digest::ofBytes(contents[i])) << threads << " threads, source " << i;
        }
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(result.sha256, Sha256Digest::ofBytes(written.readAll())) << threads;
        const std::vector<QByteArray> entries = entriesReadBack(path);
        ASSERT_EQ(entries.size(), sources.size() + 1);
        EXPECT_EQ(entries[0], manifest);
        // Comparing inside EXPECT_TRUE keeps a failure from printing entries of up to 2.5 MB.
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_TRUE(entries[i + 1] == contents[i]) << threads << " threads, entry " << i + 1;
    }
}
