#include "src/package/revision_archive_writer.h"

#include "contract/file_system_exception.h"
#include "src/package/read_ahead_block.h"
#include "src/package/sha256_digest.h"
#include "src/package/zip_record_sizes.h"

#include <QFile>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <libdeflate.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <zlib.h>

using zip_record::kDirectoryRecordBytes;
using zip_record::kLocalHeaderBytes;

namespace {

constexpr std::size_t kStoredBlockBytes = 65535;
constexpr std::size_t kStoredBlockHeaderBytes = 5;
// One read of a source: whole stored blocks, about 1 MiB.
constexpr std::size_t kReadBytes = kStoredBlockBytes * 16;
constexpr std::size_t kEndRecordBytes = 22;
constexpr int kMaxThreads = 8;
constexpr int kDeflateLevel = 1;

class MovableFileDescriptor
{
public:
    explicit MovableFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~MovableFileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    MovableFileDescriptor(MovableFileDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    MovableFileDescriptor(const MovableFileDescriptor &) = delete;
    MovableFileDescriptor &operator=(const MovableFileDescriptor &) = delete;
    int get() const { return m_fd; }
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

// A source that is not the file it was said to be; ranked before failures to write.
struct SourceChanged
{
};

[[noreturn]] void failWrite(const QString &path, int error)
{
    throw FileSystemException(QStringLiteral("Cannot write the revision: ") + QString::fromLocal8Bit(std::strerror(error)),
                              path, error);
}

void writeAt(int fd, const char *data, std::size_t length, quint64 offset, const QString &path)
{
    while (length > 0) {
        const ssize_t written = ::pwrite(fd, data, length, off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failWrite(path, written < 0 ? errno : ENOSPC);
        data += written;
        length -= std::size_t(written);
        offset += quint64(written);
    }
}

// Writes the parts one after another from `offset`.
void writePartsAt(int fd, iovec *parts, int count, quint64 offset, const QString &path)
{
    for (;;) {
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0)
            return;
        const ssize_t written = ::pwritev(fd, parts, count, off_t(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failWrite(path, written < 0 ? errno : ENOSPC);
        offset += quint64(written);
        for (std::size_t left = std::size_t(written); left > 0;) {
            const std::size_t taken = std::min(left, parts->iov_len);
            parts->iov_base = static_cast<char *>(parts->iov_base) + taken;
            parts->iov_len -= taken;
            left -= taken;
            if (parts->iov_len == 0) {
                ++parts;
                --count;
            }
        }
    }
}

// Reads up to `length` bytes; fewer only at the end of the file.
std::size_t readFully(int fd, char *data, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, data + done, length - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SourceChanged{};
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

quint64 storedStreamBytes(quint64 length)
{
    const quint64 blocks = std::max<quint64>(1, (length + kStoredBlockBytes - 1) / kStoredBlockBytes);
    return length + kStoredBlockHeaderBytes * blocks;
}

// The modification time as MS-DOS time and date, in local time.
std::pair<quint16, quint16> dosTime(qint64 seconds)
{
    const time_t value = time_t(seconds);
    tm local{};
    ::localtime_r(&value, &local);
    if (local.tm_year < 80)
        return {0, quint16((0 << 9) | (1 << 5) | 1)};
    return {quint16((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            quint16(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

// One entry as planned and, once written, as found.
struct Entry
{
    QByteArray name;
    quint32 mode = 0644;
    quint64 headerOffset = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint32 crc = 0;
    // Content: the manifest's deflated bytes, a source copied in stored blocks, or a source
    // deflated beforehand into a spill file.
    QByteArray deflated;
    const RevisionArchiveSource *source = nullptr;
    QString spillPath;
    bool spilled = false;

    quint64 dataOffset() const { return headerOffset + kLocalHeaderBytes + quint64(name.size()); }
    quint16 flags() const
    {
        return std::any_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) >= 0x80; }) ? 0x0800 : 0;
    }
};

QByteArray deflateBytes(const QByteArray &bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = ::deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::bad_alloc();
    return out;
}

// The buffers of one writing thread.
struct Worker
{
    std::vector<char> input = std::vector<char>(kReadBytes);
    std::vector<char> output = std::vector<char>(kReadBytes + 16 * kStoredBlockHeaderBytes); // deflated bytes, or block headers
};

MovableFileDescriptor openSource(const RevisionArchiveSource &source, Entry &entry)
{
    MovableFileDescriptor fd(::open(QFile::encodeName(source.path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat info{};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != source.length)
        throw SourceChanged{};
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    entry.mode = quint32(info.st_mode);
    return fd;
}

// Nothing more after the expected length.
void expectEnd(int fd, Worker &worker)
{
    if (readFully(fd, worker.input.data(), 1) != 0)
        throw SourceChanged{};
}

// Deflates a source into its spill file, hashing what it reads.
RevisionSourceDigest spillDeflated(Entry &entry, Worker &worker, const QString &archivePath)
{
    const RevisionArchiveSource &source = *entry.source;
    MovableFileDescriptor in = openSource(source, entry);
    MovableFileDescriptor out(::open(QFile::encodeName(entry.spillPath).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        failWrite(archivePath, errno);
    entry.spilled = true;
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    struct StreamEnd
    {
        z_stream *stream;
        ~StreamEnd() { deflateEnd(stream); }
    } end{&stream};

    Sha256Digest digest;
    quint32 crc = 0;
    quint64 read = 0;
    quint64 written = 0;
    bool finished = false;
    while (!finished) {
        const std::size_t want = std::size_t(std::min<quint64>(quint64(source.length) - read, kReadBytes));
        const std::size_t got = readFully(in.get(), worker.input.data(), want);
        if (got != want)
            throw SourceChanged{};
        digest.update(worker.input.data(), got);
        crc = quint32(libdeflate_crc32(crc, worker.input.data(), got));
        read += got;
        const bool last = read == quint64(source.length);
        stream.next_in = reinterpret_cast<Bytef *>(worker.input.data());
        stream.avail_in = uInt(got);
        do {
            stream.next_out = reinterpret_cast<Bytef *>(worker.output.data());
            stream.avail_out = uInt(worker.output.size());
            const int status = ::deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t produced = worker.output.size() - stream.avail_out;
            writeAt(out.get(), worker.output.data(), produced, written, archivePath);
            written += produced;
            finished = status == Z_STREAM_END;
        } while (stream.avail_out == 0 || (last && !finished));
    }
    expectEnd(in.get(), worker);
    entry.size = read;
    entry.crc = crc;
    entry.compressedSize = written;
    return {qint64(read), digest.finishHex()};
}

// Copies a source into its place as stored blocks, hashing what it reads when `hash` is true;
// otherwise the digest returned has no SHA-256 yet: it is taken from the written file (the
// following digest).
RevisionSourceDigest writeStored(Entry &entry, Worker &worker, int archive, const QString &archivePath, bool hash)
{
    const RevisionArchiveSource &source = *entry.source;
    MovableFileDescriptor in = openSource(source, entry);
    const quint64 length = quint64(source.length);
    std::optional<Sha256Digest> digest;
    if (hash)
        digest.emplace();
    quint32 crc = 0;
    quint64 read = 0;
    quint64 at = entry.dataOffset();
    do {
        const std::size_t want = std::size_t(std::min<quint64>(length - read, kReadBytes));
        const std::size_t got = readFully(in.get(), worker.input.data(), want);
        if (got != want)
            throw SourceChanged{};
        if (digest)
            digest->update(worker.input.data(), got);
        crc = quint32(libdeflate_crc32(crc, worker.input.data(), got));
        // Frames the blocks: a header (final flag, type 00, LEN, NLEN), then the bytes, written
        // together from where they are.
        char *headers = worker.output.data();
        iovec parts[2 * kReadBytes / kStoredBlockBytes];
        int count = 0;
        std::size_t framed = 0;
        std::size_t used = 0;
        do {
            const std::size_t block = std::min(kStoredBlockBytes, got - used);
            const bool final = read + used + block == length;
            const quint16 len = quint16(block);
            char *header = headers + std::size_t(count / 2) * kStoredBlockHeaderBytes;
            header[0] = final ? 1 : 0;
            qToLittleEndian<quint16>(len, header + 1);
            qToLittleEndian<quint16>(quint16(~len), header + 3);
            parts[count++] = {header, kStoredBlockHeaderBytes};
            parts[count++] = {worker.input.data() + used, block};
            framed += kStoredBlockHeaderBytes + block;
            used += block;
        } while (used < got);
        writePartsAt(archive, parts, count, at, archivePath);
        at += framed;
        read += got;
    } while (read < length);
    expectEnd(in.get(), worker);
    entry.size = length;
    entry.crc = crc;
    return {qint64(length), digest ? digest->finishHex() : QString()};
}

// Copies a spill file into its place.
void copySpill(const Entry &entry, Worker &worker, int archive, const QString &archivePath)
{
    MovableFileDescriptor in(::open(QFile::encodeName(entry.spillPath).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        failWrite(archivePath, errno);
    for (quint64 done = 0; done < entry.compressedSize;) {
        const std::size_t want = std::size_t(std::min<quint64>(entry.compressedSize - done, kReadBytes));
        std::size_t got = 0;
        try {
            got = readFully(in.get(), worker.input.data(), want);
        } catch (const SourceChanged &) {
            got = 0;
        }
        if (got != want)
            failWrite(archivePath, EIO);
        writeAt(archive, worker.input.data(), got, entry.dataOffset() + done, archivePath);
        done += got;
    }
}

QByteArray localHeader(const Entry &entry, std::pair<quint16, quint16> time)
{
    QByteArray header(qsizetype(kLocalHeaderBytes), '\0');
    char *p = header.data();
    qToLittleEndian<quint32>(0x04034b50, p);
    qToLittleEndian<quint16>(20, p + 4);
    qToLittleEndian<quint16>(entry.flags(), p + 6);
    qToLittleEndian<quint16>(8, p + 8);
    qToLittleEndian<quint16>(time.first, p + 10);
    qToLittleEndian<quint16>(time.second, p + 12);
    qToLittleEndian<quint32>(entry.crc, p + 14);
    qToLittleEndian<quint32>(quint32(entry.compressedSize), p + 18);
    qToLittleEndian<quint32>(quint32(entry.size), p + 22);
    qToLittleEndian<quint16>(quint16(entry.name.size()), p + 26);
    return header + entry.name;
}

QByteArray centralDirectory(const std::vector<Entry> &entries, std::pair<quint16, quint16> time, quint64 offset)
{
    QByteArray directory;
    for (const Entry &entry : entries) {
        QByteArray record(qsizetype(kDirectoryRecordBytes), '\0');
        char *p = record.data();
        qToLittleEndian<quint32>(0x02014b50, p);
        qToLittleEndian<quint16>(quint16((3 << 8) | 20), p + 4); // made on Unix
        qToLittleEndian<quint16>(20, p + 6);
        qToLittleEndian<quint16>(entry.flags(), p + 8);
        qToLittleEndian<quint16>(8, p + 10);
        qToLittleEndian<quint16>(time.first, p + 12);
        qToLittleEndian<quint16>(time.second, p + 14);
        qToLittleEndian<quint32>(entry.crc, p + 16);
        qToLittleEndian<quint32>(quint32(entry.compressedSize), p + 20);
        qToLittleEndian<quint32>(quint32(entry.size), p + 24);
        qToLittleEndian<quint16>(quint16(entry.name.size()), p + 28);
        qToLittleEndian<quint32>(quint32(S_IFREG | (entry.mode & 07777)) << 16, p + 38);
        qToLittleEndian<quint32>(quint32(entry.headerOffset), p + 42);
        directory += record + entry.name;
    }
    QByteArray end(qsizetype(kEndRecordBytes), '\0');
    char *p = end.data();
    qToLittleEndian<quint32>(0x06054b50, p);
    qToLittleEndian<quint16>(quint16(entries.size()), p + 8);
    qToLittleEndian<quint16>(quint16(entries.size()), p + 10);
    qToLittleEndian<quint32>(quint32(directory.size()), p + 12);
    qToLittleEndian<quint32>(quint32(offset), p + 16);
    return directory + end;
}

// Where a stored source's bytes lie in the archive: stored blocks from `dataOffset`.
struct StoredLayout
{
    quint64 dataOffset = 0;
    quint64 length = 0;
};

// Hashes the archive while it is written: each entry's bytes once all of them are in place, in
// entry order, then the central directory. Another thread reads what was written (from the page
// cache) ahead into a few blocks, so the hashing, which bounds the write once the entries are in
// place, never waits for a copy. The bytes of each stored source are hashed from the same blocks,
// together with the archive (two digests at once cost less than one after the other). A writer
// hashes a source itself while this thread has much more left to do than the writers, and writers
// that have nothing left to write take the last stored sources' digests off it, from the file.
class FollowingDigest
{
public:
    // `starts`: where each entry begins; the last is where the central directory begins.
    // `stored`: by entry, where a stored source's bytes lie.
    FollowingDigest(int fd, std::vector<quint64> starts, std::vector<std::optional<StoredLayout>> stored)
        : m_fd(fd), m_starts(std::move(starts)), m_stored(std::move(stored)), m_storedDigests(m_stored.size()),
          m_claims(m_stored.size(), Claim::None), m_done(m_starts.size() - 1, false)
    {
        for (Block &block : m_blocks)
            block.bytes.resize(kReadBytes);
        m_thread = std::thread([this] { hash(); });
        try {
            m_readThread = std::thread([this] { read(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~FollowingDigest() { stop(); }

    // `sourceHashed`: the writer took the stored source's SHA-256 itself.
    void markDone(std::size_t entry, bool sourceHashed)
    {
        const std::lock_guard lock(m_mutex);
        m_done[entry] = true;
        if (sourceHashed)
            m_claims[entry] = Claim::Writer;
        m_changed.notify_all();
    }
    // Whether a writer should hash the source of `entry` itself: this thread, which hashes a
    // source faster alongside the archive than a writer alone, has still so much more of the
    // file to hash than the writers have to write that it would finish last.
    bool writerShouldHash(std::size_t entry) const
    {
        const quint64 end = m_starts.back();
        const quint64 left = end - std::min(end, m_hashedUpTo.load(std::memory_order_relaxed));
        return left * 2 > (end - m_starts[entry]) * 3;
    }
    void finish(quint64 fileEnd)
    {
        const std::lock_guard lock(m_mutex);
        m_end = fileEnd;
        m_changed.notify_all();
    }
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
        join();
    }
    // The digest of the whole file once finish() was called; none after a stop or a failed read.
    std::optional<QString> result()
    {
        join();
        return m_result;
    }
    // By entry, the SHA-256 of a stored source's bytes as written, once all of them were hashed.
    const std::vector<std::optional<QString>> &storedDigests()
    {
        join();
        return m_storedDigests;
    }

    // Hashes the stored sources of the last written entries that this digest has not reached,
    // from the file, with `buffer` (at least 16 stored blocks and their headers), until none is left.
    void helpFromTheEnd(std::vector<char> &buffer)
    {
        for (;;) {
            std::size_t entry = 0;
            {
                const std::lock_guard lock(m_mutex);
                const auto claimable = [&](std::size_t i) {
                    return m_stored[i] && m_done[i] && m_claims[i] == Claim::None;
                };
                entry = m_done.size();
                while (entry > m_entry + 2 && !claimable(entry - 1))
                    --entry;
                if (m_stopped || entry <= m_entry + 2)
                    return;
                --entry;
                m_claims[entry] = Claim::Helper;
            }
            std::optional<QString> sha256 = hashStoredSource(*m_stored[entry], buffer);
            const std::lock_guard lock(m_mutex);
            m_storedDigests[entry] = std::move(sha256);
        }
    }

private:
    static constexpr std::size_t kBlocks = 4;
    static constexpr quint64 kFramedBlockBytes = kStoredBlockHeaderBytes + kStoredBlockBytes;

    // Who hashes a stored source: the writer, this digest's thread or a writer that helps.
    enum class Claim : char { None, Writer, Digest, Helper };

    // A stored source's bytes read back from the file; none when they cannot be read.
    std::optional<QString> hashStoredSource(const StoredLayout &layout, std::vector<char> &buffer) const
    {
        Sha256Digest digest;
        const quint64 blocks = std::max<quint64>(1, (layout.length + kStoredBlockBytes - 1) / kStoredBlockBytes);
        const quint64 perRead = buffer.size() / kFramedBlockBytes;
        for (quint64 block = 0; block < blocks; block += perRead) {
            const quint64 from = layout.dataOffset + block * kFramedBlockBytes;
            const quint64 taken = block * kStoredBlockBytes;
            const quint64 count = std::min(perRead, blocks - block);
            const std::size_t want = std::size_t(count * kStoredBlockHeaderBytes
                                                 + std::min(layout.length - taken, count * kStoredBlockBytes));
            for (std::size_t got = 0; got < want;) {
                const ssize_t read = ::pread(m_fd, buffer.data() + got, want - got, off_t(from + got));
                if (read < 0 && errno == EINTR)
                    continue;
                if (read <= 0)
                    return std::nullopt;
                got += std::size_t(read);
            }
            for (std::size_t at = 0; at < want; at += std::size_t(kFramedBlockBytes)) {
                const std::size_t end = std::min(want, at + std::size_t(kFramedBlockBytes));
                digest.update(buffer.data() + at + kStoredBlockHeaderBytes, end - at - kStoredBlockHeaderBytes);
            }
        }
        return digest.finishHex();
    }

    // A full block of length 0 ends the file.
    using Block = ReadAheadBlock;

    void join() { joinReadAhead(m_readThread, m_thread); }

    // Hands the next block over, filled by `fill` (its length, or none after a failed read); false
    // once stopped or failed.
    template <typename Fill> bool handOver(std::size_t &next, Fill fill)
    {
        Block &block = m_blocks[next];
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return !block.full || m_stopped; });
            if (m_stopped)
                return false;
        }
        const std::optional<std::size_t> length = fill(block);
        const std::lock_guard lock(m_mutex);
        if (!length) {
            m_failed = true;
        } else {
            block.length = *length;
            block.full = true;
            next = (next + 1) % kBlocks;
        }
        m_changed.notify_all();
        return length.has_value();
    }

    void read()
    {
        std::size_t next = 0;
        for (std::size_t i = 0; i <= m_done.size(); ++i) {
            quint64 from = m_starts[i];
            quint64 to = 0;
            {
                std::unique_lock lock(m_mutex);
                if (i < m_done.size())
                    m_changed.wait(lock, [&] { return m_stopped || m_done[i]; });
                else
                    m_changed.wait(lock, [&] { return m_stopped || m_end; });
                if (m_stopped)
                    return;
                to = i < m_done.size() ? m_starts[i + 1] : *m_end;
            }
            while (from < to) {
                const bool handed = handOver(next, [&](Block &block) -> std::optional<std::size_t> {
                    for (;;) {
                        const ssize_t got = ::pread(m_fd, block.bytes.data(),
                                                    std::size_t(std::min<quint64>(to - from, block.bytes.size())),
                                                    off_t(from));
                        if (got < 0 && errno == EINTR)
                            continue;
                        if (got <= 0)
                            return std::nullopt;
                        from += quint64(got);
                        return std::size_t(got);
                    }
                });
                if (!handed)
                    return;
            }
        }
        handOver(next, [](Block &) { return std::optional<std::size_t>(0); });
    }

    // Leaves the entries that end at or before the position hashed so far; a stored source that
    // no helper took is hashed here.
    void leavePassedEntries()
    {
        while (m_entry + 1 < m_starts.size() && m_at >= m_starts[m_entry + 1]) {
            std::optional<QString> sha256;
            if (m_source)
                sha256 = m_source->finishHex();
            m_source.reset();
            const std::lock_guard lock(m_mutex);
            if (sha256)
                m_storedDigests[m_entry] = std::move(sha256);
            ++m_entry;
            if (m_entry < m_stored.size() && m_stored[m_entry] && m_claims[m_entry] == Claim::None) {
                m_claims[m_entry] = Claim::Digest;
                m_source.emplace();
            }
        }
    }

    // Hashes the next bytes of the file into `digest`, and those of a stored source into its own.
    void hashBytes(Sha256Digest &digest, const char *bytes, std::size_t length)
    {
        while (length > 0) {
            leavePassedEntries();
            // The central directory, past the last entry, runs to the end of the file.
            const quint64 regionEnd = m_entry + 1 < m_starts.size() ? m_starts[m_entry + 1] : m_at + length;
            std::size_t step = std::size_t(std::min<quint64>(length, regionEnd - m_at));
            bool both = false;
            if (m_source) {
                // The stored block that holds the position or comes next, and its bytes.
                const StoredLayout &layout = *m_stored[m_entry];
                const quint64 block = m_at < layout.dataOffset ? 0 : (m_at - layout.dataOffset) / kFramedBlockBytes;
                const quint64 taken = block * kStoredBlockBytes;
                if (taken < layout.length) {
                    const quint64 from = layout.dataOffset + block * kFramedBlockBytes + kStoredBlockHeaderBytes;
                    const quint64 to = from + std::min<quint64>(kStoredBlockBytes, layout.length - taken);
                    const quint64 start = std::max(from, m_at);
                    const quint64 end = std::min(to, m_at + step);
                    if (start < end) {
                        step = std::size_t(end - m_at);
                        Sha256Digest::updateBoth(digest, bytes, step, *m_source, bytes + (start - m_at),
                                                 std::size_t(end - start));
                        both = true;
                    }
                }
            }
            if (!both)
                digest.update(bytes, step);
            bytes += step;
            length -= step;
            m_at += step;
        }
        m_hashedUpTo.store(m_at, std::memory_order_relaxed);
    }

    void hash()
    {
        Sha256Digest digest;
        for (std::size_t next = 0;; next = (next + 1) % kBlocks) {
            Block &block = m_blocks[next];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return block.full || m_stopped || m_failed; });
                if (!block.full)
                    return;
            }
            if (block.length == 0)
                break;
            hashBytes(digest, block.bytes.data(), block.length);
            const std::lock_guard lock(m_mutex);
            block.full = false;
            m_changed.notify_all();
        }
        leavePassedEntries();
        m_result = digest.finishHex();
    }

    int m_fd;
    std::vector<quint64> m_starts;
    std::vector<std::optional<StoredLayout>> m_stored;
    std::vector<std::optional<QString>> m_storedDigests;
    std::vector<Claim> m_claims;
    std::vector<bool> m_done;
    std::optional<quint64> m_end;
    std::array<Block, kBlocks> m_blocks;
    bool m_stopped = false;
    bool m_failed = false;
    std::optional<QString> m_result;
    // The hashing thread's place: the entry (changed under the mutex), the position in the file,
    // the stored source's digest.
    std::size_t m_entry = 0;
    quint64 m_at = 0;
    std::atomic<quint64> m_hashedUpTo = 0;
    std::optional<Sha256Digest> m_source;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    std::thread m_readThread;
};

// Runs `job(index, worker)` for indices 0..count-1 on up to `threads` threads, taking them in
// order; once `stop()` is true no further index is started. A thread that finds no index left
// runs `then(worker)` (unless stopped).
template <typename Job, typename Stop, typename Then>
void runInOrder(std::size_t count, int threads, Job job, Stop stop, Then then)
{
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        Worker worker;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (stop())
                return;
            if (i >= count)
                break;
            job(i, worker);
        }
        then(worker);
    };
    const int used = int(std::min<std::size_t>(count, std::size_t(std::max(threads, 1))));
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < used; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads: the ones started and this one do the work.
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

int defaultPackageThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
}

bool isCompressedMediaType(const QString &mediaType)
{
    return mediaType == QLatin1StringView("image/jpeg") || mediaType == QLatin1StringView("image/png")
        || mediaType == QLatin1StringView("image/webp") || mediaType == QLatin1StringView("image/heic");
}

RevisionArchiveResult writeRevisionArchive(const QString &path, const QByteArray &manifest,
                                           const std::vector<RevisionArchiveSource> &sources,
                                           const RevisionArchiveOptions &options)
{
    const int threads = options.threads > 0 ? options.threads : defaultPackageThreads();
    RevisionArchiveResult result;
    result.sources.resize(sources.size());
    std::vector<std::exception_ptr> failures(sources.size() + 1);
    std::atomic_bool failed = false;
    const auto record = [&](std::size_t slot) {
        failures[slot] = std::current_exception();
        failed = true;
    };

    std::vector<Entry> entries(sources.size() + 1);
    entries[0].name = QByteArray("manifest.json");
    entries[0].mode = 0644;
    entries[0].size = quint64(manifest.size());
    entries[0].crc = quint32(libdeflate_crc32(0, manifest.constData(), std::size_t(manifest.size())));
    entries[0].deflated = deflateBytes(manifest);
    entries[0].compressedSize = quint64(entries[0].deflated.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        Entry &entry = entries[i + 1];
        entry.name = sources[i].name;
        entry.source = &sources[i];
        if (sources[i].stored)
            entry.compressedSize = storedStreamBytes(quint64(sources[i].length));
        else
            entry.spillPath = path + QStringLiteral(".%1.deflate").arg(i);
    }

    MovableFileDescriptor archive(::open(QFile::encodeName(path).constData(),
                                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (archive.get() < 0) {
        result.writeFailure = std::make_exception_ptr(
            FileSystemException(QStringLiteral("Cannot create the revision file."), path, errno));
        return result;
    }

    const auto runSource = [&](std::size_t i, const auto &body) {
        try {
            result.sources[i] = body();
        } catch (const SourceChanged &) {
            result.sources[i].reset();
            failed = true;
        } catch (...) {
            record(i + 1);
        }
    };

    // Sources that are deflated go first, so that every entry's place is known.
    std::vector<std::size_t> spilled;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].stored)
            spilled.push_back(i);
    }
    runInOrder(
        spilled.size(), threads,
        [&](std::size_t k, Worker &worker) {
            const std::size_t i = spilled[k];
            runSource(i, [&] { return spillDeflated(entries[i + 1], worker, path); });
        },
        [&] { return failed.load(); }, [](Worker &) {});

    quint64 offset = 0;
    for (Entry &entry : entries) {
        entry.headerOffset = offset;
        offset = entry.dataOffset() + entry.compressedSize;
    }
    const auto time = dosTime(options.modifiedSeconds);
    // Past 4 GiB the plain ZIP records cannot say where things are; the file would exceed the
    // reader's limit anyway.
    if (offset > 0xFFFFFFFFull) {
        failures[0] = std::make_exception_ptr(
            FileSystemException(QStringLiteral("Cannot write the revision: the archive is too large."), path, EFBIG));
        failed = true;
    }

    std::vector<quint64> starts;
    std::vector<std::optional<StoredLayout>> stored;
    for (const Entry &entry : entries) {
        starts.push_back(entry.headerOffset);
        stored.push_back(entry.source && entry.source->stored
                             ? std::optional(StoredLayout{entry.dataOffset(), quint64(entry.source->length)})
                             : std::nullopt);
    }
    starts.push_back(offset);
    FollowingDigest digest(archive.get(), std::move(starts), std::move(stored));
    // One thread fewer than asked writes the entries: the hashing of the archive, which the write
    // waits for last, keeps a core of its own.
    runInOrder(
        entries.size(), std::max(1, threads - 1),
        [&](std::size_t i, Worker &worker) {
            Entry &entry = entries[i];
            bool hashed = false;
            if (i == 0) {
                try {
                    writeAt(archive.get(), entry.deflated.constData(), std::size_t(entry.deflated.size()),
                            entry.dataOffset(), path);
                } catch (...) {
                    record(0);
                }
            } else if (entry.source->stored) {
                hashed = digest.writerShouldHash(i);
                runSource(i - 1, [&] { return writeStored(entry, worker, archive.get(), path, hashed); });
            } else {
                try {
                    copySpill(entry, worker, archive.get(), path);
                } catch (...) {
                    record(i);
                }
            }
            if (!failures[i] && (i == 0 || result.sources[i - 1])) {
                try {
                    const QByteArray header = localHeader(entry, time);
                    writeAt(archive.get(), header.constData(), std::size_t(header.size()), entry.headerOffset, path);
                    digest.markDone(i, hashed);
                } catch (...) {
                    record(i);
                }
            }
        },
        [&] { return failed.load(); }, [&](Worker &worker) { digest.helpFromTheEnd(worker.output); });

    for (const Entry &entry : entries) {
        if (entry.spilled)
            ::unlink(QFile::encodeName(entry.spillPath).constData());
    }
    if (!failed) {
        try {
            const QByteArray directory = centralDirectory(entries, time, offset);
            writeAt(archive.get(), directory.constData(), std::size_t(directory.size()), offset, path);
            digest.finish(offset + quint64(directory.size()));
            result.sha256 = digest.result();
        } catch (...) {
            failures[0] = std::current_exception();
        }
    }
    digest.stop();
    // A stored source's SHA-256 is that of its bytes as written; one not hashed is left unknown.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].stored || !result.sources[i] || !result.sources[i]->sha256.isEmpty())
            continue;
        if (const std::optional<QString> &sha256 = digest.storedDigests()[i + 1])
            result.sources[i]->sha256 = *sha256;
        else
            result.sources[i].reset();
    }
    if (archive.close() != 0 && !failures[0]) {
        const int error = errno;
        failures[0] = std::make_exception_ptr(FileSystemException(
            QStringLiteral("Cannot write the revision: ") + QString::fromLocal8Bit(std::strerror(error)), path, error));
    }

    for (const std::exception_ptr &failure : failures) {
        if (failure) {
            result.writeFailure = failure;
            break;
        }
    }
    return result;
}
