/*
 * Reads the bundled fonts from the program's resources, turns WOFF files into plain sfnt data and
 * adds the results to Qt's font database. The work has two stages: prepareBundledFonts() starts
 * one thread that reads and unpacks and another that loads the font configuration, and
 * registerBundledFonts() waits for both and registers the data on the calling thread. The two
 * futures, guarded by one mutex, carry the results between the stages. A file that cannot be read
 * or unpacked travels as empty data and makes registration return false.
 */
#include "resources/bundled_fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include <QThread>
#include <QtEndian>

#ifdef ZORVEL_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

#include <atomic>
#include <future>
#include <mutex>
#include <optional>

// A static library's resources are only linked in when initialised by name (outside any namespace).
static void initBundledFontResources()
{
    Q_INIT_RESOURCE(bundled_fonts);
}

namespace {

std::atomic<int> g_woffDecodes{0};

constexpr qsizetype kWoffHeaderSize = 44;
constexpr qsizetype kWoffEntrySize = 20;
constexpr qsizetype kSfntEntrySize = 16;
constexpr quint32 kMaxTableSize = 64u << 20;

quint32 read32(const char *at)
{
    return qFromBigEndian<quint32>(at);
}

quint16 read16(const char *at)
{
    return qFromBigEndian<quint16>(at);
}

void put32(QByteArray &out, qsizetype at, quint32 value)
{
    qToBigEndian<quint32>(value, out.data() + at);
}

void put16(QByteArray &out, qsizetype at, quint16 value)
{
    qToBigEndian<quint16>(value, out.data() + at);
}

qsizetype padded(qsizetype size)
{
    // Rounds up to a multiple of four, the alignment of sfnt tables: 5 becomes 8, and 8 stays 8.
    return (size + 3) & ~qsizetype(3);
}

} // namespace

QByteArray sfntFromWoff(const QByteArray &woff)
{
    if (woff.size() < kWoffHeaderSize || !woff.startsWith("wOFF"))
        return {};
    const char *data = woff.constData();
    const quint32 flavor = read32(data + 4);
    const quint16 numTables = read16(data + 12);
    // The whole directory must lie inside the data before the loop reads it; ten tables need 44 +
    // 10 * 20 = 244 bytes.
    if (numTables == 0 || kWoffHeaderSize + qsizetype(numTables) * kWoffEntrySize > woff.size())
        return {};

    struct Table
    {
        quint32 tag, offset, compLength, origLength, checksum;
    };
    QList<Table> tables;
    tables.reserve(numTables);
    qsizetype total = 12 + qsizetype(numTables) * kSfntEntrySize;
    for (int i = 0; i < numTables; ++i) {
        const char *entry = data + kWoffHeaderSize + i * kWoffEntrySize;
        const Table table{read32(entry), read32(entry + 4), read32(entry + 8), read32(entry + 12), read32(entry + 16)};
        // The size limit bounds what is allocated per table, and adding in 64 bits keeps offset
        // plus length from wrapping past the check.
        if (table.origLength > kMaxTableSize || table.compLength > table.origLength
            || qint64(table.offset) + table.compLength > woff.size())
            return {};
        tables.append(table);
        total += padded(table.origLength);
    }

    // Filled with zeros, so the padding after each table needs no writing.
    QByteArray out(total, '\0');
    put32(out, 0, flavor);
    put16(out, 4, numTables);
    // The header's binary search fields come from the largest power of two not above the table
    // count. Ten tables give power 8 and log 3, so 128, 3 and 160 - 128 = 32 are written.
    quint16 power = 1;
    quint16 log = 0;
    while (power * 2 <= numTables) {
        power *= 2;
        ++log;
    }
    put16(out, 6, quint16(power * 16));
    put16(out, 8, log);
    put16(out, 10, quint16(numTables * 16 - power * 16));

    qsizetype at = 12 + qsizetype(numTables) * kSfntEntrySize;
    for (int i = 0; i < numTables; ++i) {
        const Table &table = tables[i];
        // A view into `woff` without a copy, used only while the caller's data is alive.
        const QByteArray packed = QByteArray::fromRawData(data + table.offset, table.compLength);
        QByteArray plain;
        // Equal lengths mark a table stored without compression.
        if (table.compLength == table.origLength) {
            plain = packed;
        } else {
            // qUncompress reads the expected size from a big-endian prefix.
            QByteArray prefixed(4, '\0');
            qToBigEndian<quint32>(table.origLength, prefixed.data());
            plain = qUncompress(prefixed + packed);
            // Also keeps the copy below within the space reserved for this table, since `total`
            // was summed from origLength.
            if (plain.size() != qsizetype(table.origLength))
                return {};
        }
        const qsizetype record = 12 + qsizetype(i) * kSfntEntrySize;
        put32(out, record, table.tag);
        put32(out, record + 4, table.checksum);
        put32(out, record + 8, quint32(at));
        put32(out, record + 12, table.origLength);
        std::copy(plain.cbegin(), plain.cend(), out.begin() + at);
        at += padded(table.origLength);
    }
    return out;
}

int bundledFontDecodeCount()
{
    return g_woffDecodes.load();
}

namespace {

struct PreparedFont
{
    QString file;
    QByteArray data; // plain font data; empty when the file is missing or malformed
};

// Reads the bundled font files and unpacks the WOFF ones. Needs no application object.
QList<PreparedFont> readBundledFonts()
{
    initBundledFontResources();
    QList<PreparedFont> fonts;
    for (const QString &file : {QStringLiteral(":/fonts/SourceSansPro-Regular.ttf"),
                                QStringLiteral(":/fonts/SourceSansPro-Bold.ttf"),
                                QStringLiteral(":/fonts/material-icons-outlined.woff"),
                                QStringLiteral(":/fonts/material-icons-round.woff")}) {
        QFile font(file);
        QByteArray bytes = font.open(QIODevice::ReadOnly) ? font.readAll() : QByteArray();
        if (file.endsWith(QStringLiteral(".woff"))) {
            bytes = sfntFromWoff(bytes);
            ++g_woffDecodes;
        }
        fonts.append({file, bytes});
    }
    return fonts;
}

std::mutex g_preparingMutex;
// Stays engaged after its result is taken, so a later prepareBundledFonts() starts nothing again.
std::optional<std::future<QList<PreparedFont>>> g_preparing;
// Loads the system's font configuration, which the first font Qt looks up needs, beside the reading
// of the files. Done before Qt asks, Qt finds it loaded; asked at the same time, both would load it.
std::optional<std::future<void>> g_loadingFontConfiguration;

void loadFontConfiguration()
{
#ifdef ZORVEL_HAVE_FONTCONFIG
    FcInit();
#endif
}

} // namespace

void prepareBundledFonts()
{
    const std::lock_guard lock(g_preparingMutex);
    if (g_preparing)
        return;
    // Qt takes the first thread that needs its thread data as the main thread: this one, before the
    // reader's files need theirs.
    QThread::currentThread();
    g_preparing = std::async(std::launch::async, readBundledFonts);
    g_loadingFontConfiguration = std::async(std::launch::async, loadFontConfiguration);
}

bool registerBundledFonts()
{
    static const bool allLoaded = [] {
        prepareBundledFonts();
        QList<PreparedFont> fonts;
        {
            // The reader never takes this mutex, so waiting for it under the lock cannot deadlock.
            const std::lock_guard lock(g_preparingMutex);
            fonts = g_preparing->get();
            // The configuration must be loaded before the first call into QFontDatabase below.
            g_loadingFontConfiguration->get();
        }
        bool loaded = true;
        QString labelFamily;
        for (const PreparedFont &font : std::as_const(fonts)) {
            // Empty data gets the -1 that Qt returns for a failed load; the remaining files are
            // still tried.
            const int id = font.data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(font.data);
            if (id < 0) {
                loaded = false;
                continue;
            }
            // The regular face comes first in the list, so the bold one names the family only if
            // the regular one failed.
            if (font.file.contains(QStringLiteral("SourceSansPro")) && labelFamily.isEmpty())
                labelFamily = QFontDatabase::applicationFontFamilies(id).value(0);
        }
        if (!labelFamily.isEmpty())
            QFont::insertSubstitution(kSketchLabelFontFamily, labelFamily);
        return loaded;
    }();
    return allLoaded;
}
