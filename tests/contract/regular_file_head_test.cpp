/*
 * Checks that readRegularFileHead gives the first bytes of a regular file, up to a limit, and an
 * empty optional for a missing path, a folder or a FIFO. Every path lies inside a QTemporaryDir,
 * which removes its contents when the test ends.
 */
#include "contract/regular_file_head.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A failed ASSERT returns from this helper alone, so the calling test goes on. Leaving the scope
// closes the file, which flushes the bytes before the caller reads them.
void writeHeadFixture(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(out.write(bytes), bytes.size());
}

TEST(RegularFileHeadTest, GivesAtMostTheLimitOfARegularFile)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        qint64 limit;
        QByteArray expected;
    };
    const Case cases[] = {
        { "shorter than the limit", "abc", 8, "abc" },
        { "exactly the limit", "abcd", 4, "abcd" },
        { "longer than the limit", "abcdef", 4, "abcd" },
        { "empty", "", 4, "" },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString::fromLatin1(c.name));
        writeHeadFixture(path, c.content);
        const std::optional<QByteArray> head = readRegularFileHead(path, c.limit);
        // Guards the dereference below. An empty file must give a present, empty array, not an
        // empty optional.
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, c.expected);
    }
}

TEST(RegularFileHeadTest, GivesNoneForWhatIsNotARegularFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_FALSE(readRegularFileHead(folder.filePath(QStringLiteral("missing")), 16));
    EXPECT_FALSE(readRegularFileHead(folder.path(), 16));
    // A FIFO without a writer: refused at once instead of waiting for one.
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(readRegularFileHead(fifo, 16));
}

} // namespace
