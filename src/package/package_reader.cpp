/*
 * Opens a package, a ZIP archive of a manifest and the photos it lists, and leaves its photos
 * extracted in a temporary folder owned by the resulting ViewerProjectPackage. openBlocking()
 * checks the file, starts WholeFileDigest on the open descriptor, makes the folder and calls
 * openExtracted(). That one checks the ZIP directory, the entry layout and the manifest, in that
 * order, before extractImages() writes a photo. Hashing and extraction run at the same time on one
 * descriptor; both read with pread() at explicit offsets, so neither disturbs the other's
 * position. The digest must be complete and the file's version unchanged before a package is
 * returned.
 */
#include "src/package/package_reader.h"

#include "contract/file_system_exception.h"
#include "src/package/manifest_parser.h"
#include "src/package/run_on_worker.h"
#include "src/package/read_ahead_block.h"
#include "src/package/sha256_digest.h"
#include "src/package/viewer_package_exception.h"
#include "src/package/zip_entry_layout.h"
#include "src/package/zorvel_package_format.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThreadPool>

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <libdeflate.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace {

using Json = nlohmann::ordered_json;
namespace format = zorvel_package;

// 1,048,576 bytes, the size of each digest block and of an extractor's input and output buffers:
// eight extraction threads hold 16 MiB, the digest's four blocks 4 MiB.
constexpr qint64 kBlockBytes = 1 << 20;
// Deflated entries whose data and content both fit in one block are inflated in one call.
constexpr quint64 kWholeBufferBytes = quint64(kBlockBytes);
// Extraction threads of one open; each holds two blocks.
constexpr int kMaxExtractionThreads = 8;

[[noreturn]] void fail(ViewerPackageFailure failure, const char *message)
{
    throw ViewerPackageException(failure, QString::fromUtf8(message));
}

// The caller passes the error number as a value, so the text and the exception's code agree even
// if building the strings changes errno.
[[noreturn]] void failFileSystem(const QString &message, const QString &path, int error)
{
    throw FileSystemException(message + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path,
                              error);
}

// The cast looks at the dynamic type: a ModelException caught as std::exception still gives its
// own message, and other exceptions give what() read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *model = dynamic_cast<const ModelException *>(&error))
        return model->message();
    return QString::fromUtf8(error.what());
}

// Owns one descriptor and closes it on every way out of a scope. Copying is forbidden because two
// owners would close the same number twice, the second time perhaps after the kernel gave it to
// another file.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// What can tell a change of the file's bytes while the package is read; metadata such as
// permissions is left out.
struct FileVersion
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    // A failed fstat() gives the default value with size 0. It differs from the version of a file
    // that holds bytes, so failing on the second look counts as a change.
    static FileVersion of(int fd)
    {
        struct stat info{};
        if (::fstat(fd, &info) != 0)
            return {};
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
    }
    // The modification time is compared down to the nanoseconds: a rewrite in place can keep
    // device, inode and size, and then the time is what tells the two apart.
    bool operator==(const FileVersion &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// The SHA-256 of the whole file, computed on a thread of its own while the entries are extracted.
// Another thread reads the file ahead in large blocks, so the hashing, which bounds the open,
// never waits for a copy. A read failure is kept and rethrown by result().
class WholeFileDigest
{
public:
    WholeFileDigest(int fd, QString path) : m_fd(fd), m_path(std::move(path))
    {
        // Sized before a thread starts: fill() reads up to bytes.size(), so a block still empty
        // would look like the end of the file.
        for (Block &block : m_blocks)
            block.bytes.resize(std::size_t(kDigestBlockBytes));
        // The hashing thread starts before it is known whether a reading thread can be had, so
        // hash() first waits to learn which of the two ways applies.
        m_thread = std::thread([this] { hash(); });
        try {
            m_readThread = std::thread([this] { read(); });
        } catch (const std::system_error &) {
            // No second thread: the hashing thread reads for itself.
            const std::lock_guard lock(m_mutex);
            // Set under the mutex, so hash() cannot miss it between testing its condition and
            // going to sleep.
            m_readInline = true;
            m_changed.notify_all();
        }
    }
    // The threads use the members and the borrowed descriptor, so they are joined before either
    // goes. In openBlocking() the digest is declared after the descriptor's owner and is therefore
    // destroyed first.
    ~WholeFileDigest() { wait(); }
    WholeFileDigest(const WholeFileDigest &) = delete;
    WholeFileDigest &operator=(const WholeFileDigest &) = delete;

    // After the join no thread writes m_error or m_hex, so they are read without the mutex. A kept
    // error is thrown again on each call: when openExtracted() meets it here, openBlocking()'s
    // handler calls once more and gets the same error.
    QString result()
    {
        wait();
        if (m_error)
            std::rethrow_exception(m_error);
        return m_hex;
    }

private:
    // The blocks form a ring used in the order 0, 1, 2, 3, 0, so the reader can be up to four
    // blocks ahead of the hash.
    static constexpr qint64 kDigestBlockBytes = kBlockBytes;
    static constexpr std::size_t kBlocks = 4;

    // A full block of length 0 ends the file.
    using Block = ReadAheadBlock;

    void wait() { joinReadAhead(m_readThread, m_thread); }

    // Fills `block` from `offset`: up to its size, fewer only at the end of the file.
    std::size_t fill(Block &block, off_t offset)
    {
        // pread() may return fewer bytes than asked for, so the loop goes on until the block is
        // full or a read gives 0. A short result thus means the end of the file, not a slow disk.
        std::size_t done = 0;
        while (done < block.bytes.size()) {
            const ssize_t got = ::pread(m_fd, block.bytes.data() + done, block.bytes.size() - done, offset + off_t(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failFileSystem(QStringLiteral("Cannot read the package"), m_path, errno);
            if (got == 0)
                break;
            done += std::size_t(got);
        }
        return done;
    }

    // The producer of the ring. A file of 2.5 MiB fills blocks 0 and 1 whole, block 2 with 524,288
    // bytes and block 3 with length 0, and that last one tells hash() that nothing follows.
    void read()
    {
        off_t offset = 0;
        try {
            ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            for (std::size_t next = 0;; next = (next + 1) % kBlocks) {
                Block &block = m_blocks[next];
                {
                    std::unique_lock lock(m_mutex);
                    // A block still full has not been hashed yet and must not be overwritten.
                    // m_stopped ends the wait when hashing failed; without it the reader would
                    // wait for a block nobody frees, and wait() would never return.
                    m_changed.wait(lock, [&] { return !block.full || m_stopped; });
                    if (m_stopped)
                        return;
                }
                // Read without holding the mutex: while full is false the block is the reader's
                // alone, and hash() can work on another block meanwhile.
                const std::size_t length = fill(block, offset);
                offset += off_t(length);
                const std::lock_guard lock(m_mutex);
                // The length and the flag change under one lock, so once hash() sees full it also
                // sees the length and the bytes that belong to it.
                block.length = length;
                block.full = true;
                m_changed.notify_all();
                if (length == 0)
                    return;
            }
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it is kept for
            // hash() to rethrow on its side.
            const std::lock_guard lock(m_mutex);
            m_readError = std::current_exception();
            m_changed.notify_all();
        }
    }

    // The consumer of the ring, or reader and hasher in one when no reading thread could be
    // started. What it throws is kept for result().
    void hash()
    {
        try {
            Sha256Digest digest;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_readInline || m_blocks[0].full || m_readError; });
            }
            // The flag no longer changes once the wait is over: a full first block or a read error
            // proves that the reading thread exists, and then the constructor does not set it.
            if (m_readInline) {
                ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
                off_t offset = 0;
                // Block 0 alone serves as the buffer here; fill() returning 0 at the end of the
                // file ends the loop.
                while (const std::size_t length = fill(m_blocks[0], offset)) {
                    digest.update(m_blocks[0].bytes.data(), length);
                    offset += off_t(length);
                }
            } else {
                for (std::size_t next = 0;; next = (next + 1) % kBlocks) {
                    Block &block = m_blocks[next];
                    {
                        std::unique_lock lock(m_mutex);
                        m_changed.wait(lock, [&] { return block.full || m_readError; });
                        // The block is looked at before the error, so blocks filled before a
                        // failed read are still hashed, and the error is thrown at the first block
                        // that could not be filled.
                        if (!block.full)
                            std::rethrow_exception(m_readError);
                    }
                    // Handing the block back is left to this call: no line of this class sets full
                    // to false again, and read() waits for that when it comes round to the same
                    // block.
                    if (!hashReadAhead(block, digest, m_mutex, m_changed))
                        break;
                }
            }
            m_hex = digest.finishHex();
        } catch (...) {
            // Needs no lock, as result() reads it after the join. m_stopped does need it, because
            // read() may be testing it in its wait at this moment.
            m_error = std::current_exception();
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_changed.notify_all();
        }
    }

    // Borrowed: the descriptor must stay open until both threads have been joined.
    int m_fd;
    QString m_path;
    QString m_hex;
    // Carries a failure from the hashing thread to the caller of result(), whereas m_readError
    // carries one from the reading thread to the hashing thread.
    std::exception_ptr m_error;
    std::array<Block, kBlocks> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::exception_ptr m_readError;
    bool m_readInline = false;
    bool m_stopped = false;
    std::thread m_thread;
    std::thread m_readThread;
};

// Decompressed content goes to a file through this output: every block reserves its length
// first, so an entry that inflates past its limit stops at the limit.
class LimitedOutputStream
{
public:
    // The descriptor stays the caller's. The limit is the manifest's byte length for a photo and
    // kMaxManifestBytes for the manifest itself.
    LimitedOutputStream(int fd, qint64 limit) : m_fd(fd), m_limit(limit) {}

    void write(const char *data, qint64 length)
    {
        // Reserved before the first byte is written, so a block that would pass the limit leaves
        // nothing of itself in the file.
        reserve(length);
        while (length > 0) {
            const ssize_t written = ::write(m_fd, data, std::size_t(length));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                // The path stays empty because this class knows only the descriptor;
                // EntryExtractor::extract() keeps just the message for its own exception.
                throw FileSystemException(QString::fromLocal8Bit(std::strerror(errno)), QString(), errno);
            }
            // write() may take only part of the block, and the digest gets exactly that part. Of
            // 1,000 bytes with 600 taken, 600 are hashed now and the other 400 on the next rounds,
            // so no byte counts twice.
            m_digest.update(data, std::size_t(written));
            data += written;
            length -= written;
        }
    }
    qint64 accepted() const { return m_accepted; }
    QString finishHex() { return m_digest.finishHex(); }

private:
    void reserve(qint64 length)
    {
        // With a limit of 100 and 90 bytes accepted, a block of 20 would make 110 and is refused,
        // while one of 10 just fits.
        if (length < 0 || m_accepted + length > m_limit)
            fail(ViewerPackageFailure::limitsExceeded, "A package entry expanded beyond its declared size.");
        m_accepted += length;
    }

    int m_fd;
    qint64 m_limit;
    qint64 m_accepted = 0;
    Sha256Digest m_digest;
};

// Measured on the bytes really written, not copied from a header, so extractImage() can hold it
// against the manifest.
struct ExtractedEntry
{
    qint64 bytesWritten = 0;
    QString sha256;
};

// The text can belong to the error object, so it is copied into the QString before
// zip_error_fini() frees that object's memory.
QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// A plain runtime_error on purpose of the path it takes: extract() catches it and adds that a
// package entry could not be extracted, with the kind invalidFile.
[[noreturn]] void failZip(int code)
{
    throw std::runtime_error(zipErrorText(code).toStdString());
}

// Where an entry's data lies in the file and what the central directory declares for it.
struct EntryData
{
    // Counted from the start of the file and past the entry's local header, ready for pread().
    quint64 offset = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    // Stays 0 when the directory gives no checksum; finish() then accepts only content whose
    // CRC-32 is 0, such as empty content.
    quint32 crc = 0;
    bool deflated = false;
};

struct InflaterDeleter
{
    void operator()(libdeflate_decompressor *inflater) const { libdeflate_free_decompressor(inflater); }
};

// Extracts entries of one open file; one per thread, its buffers reused from entry to entry.
class EntryExtractor
{
public:
    // A null decompressor is allowed: inflateWhole() then returns none and the stream inflater
    // does the work. The buffers and the decompressor are overwritten by each entry, so two
    // threads must not share one extractor.
    explicit EntryExtractor(int fd)
        : m_fd(fd), m_input(std::size_t(kBlockBytes)), m_output(std::size_t(kBlockBytes)),
          m_inflater(libdeflate_alloc_decompressor())
    {
    }

    ExtractedEntry extract(const EntryData &entry, const QString &target, qint64 limit)
    {
        // O_NOFOLLOW refuses a symbolic link in the target's place, O_TRUNC drops older content,
        // and mode 0600 keeps the file to the current user.
        FileDescriptor out(::open(QFile::encodeName(target).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        try {
            if (out.get() < 0)
                throw FileSystemException(QString::fromLocal8Bit(std::strerror(errno)), target, errno);
            std::optional<ExtractedEntry> extracted;
            // Both declared sizes must fit. 300,000 compressed bytes declared to give 900,000 go
            // this way; the same bytes declared to give 3,000,000 go to the stream inflater.
            if (entry.deflated && entry.compressedSize <= kWholeBufferBytes && entry.size <= kWholeBufferBytes)
                extracted = inflateWhole(entry, out.get(), limit);
            // Reached for stored and large entries and when inflateWhole() returned none. An entry
            // that declares 1,000 bytes but holds more than a block thus reaches the stream
            // inflater, whose output stops it once the limit is passed.
            if (!extracted)
                extracted = entry.deflated ? inflateStream(entry, out.get(), limit) : copyStored(entry, out.get(), limit);
            return *extracted;
        } catch (const ViewerPackageException &) {
            // Passing the limit keeps its own kind, limitsExceeded; the other errors raised here
            // become invalidFile.
            throw;
        } catch (const std::exception &error) {
            throw ViewerPackageException(ViewerPackageFailure::invalidFile,
                                         QStringLiteral("A package entry could not be extracted: ") + describe(error));
        }
    }

private:
    // Reads `length` bytes of entry data at `offset` into the input buffer.
    void readInput(quint64 offset, std::size_t length)
    {
        // The length must not exceed the input buffer. The streaming callers cut it to the
        // buffer's size, and inflateWhole() runs only for entries of at most one block.
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(m_fd, m_input.data() + done, length - done, off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw std::runtime_error(std::strerror(errno));
            // An end of file inside the entry's data is an error, as the callers count on the
            // buffer holding the full length.
            if (got == 0)
                failZip(ZIP_ER_EOF);
            done += std::size_t(got);
        }
    }

    // The checks of a finished entry: its CRC-32, then its length, both as declared.
    static ExtractedEntry finish(const EntryData &entry, LimitedOutputStream &output, quint32 crc)
    {
        // Checks the content against the ZIP directory only; for photos extractImage() then checks
        // length and SHA-256 against the manifest.
        if (crc != entry.crc)
            failZip(ZIP_ER_CRC);
        if (quint64(output.accepted()) != entry.size)
            failZip(ZIP_ER_INCONS);
        return ExtractedEntry{output.accepted(), output.finishHex()};
    }

    // A stored entry's compressed size is its length. 2,500,000 bytes go in pieces of 1,048,576,
    // 1,048,576 and 402,848, and finish() refuses the entry if the directory declares another
    // uncompressed size.
    ExtractedEntry copyStored(const EntryData &entry, int out, qint64 limit)
    {
        LimitedOutputStream output(out, limit);
        quint32 crc = 0;
        for (quint64 done = 0; done < entry.compressedSize;) {
            const std::size_t length = std::size_t(std::min<quint64>(entry.compressedSize - done, m_input.size()));
            readInput(entry.offset + done, length);
            output.write(m_input.data(), qint64(length));
            crc = quint32(libdeflate_crc32(crc, m_input.data(), length));
            done += length;
        }
        return finish(entry, output, crc);
    }

    // None when the content does not fit the output buffer; the stream inflater then starts over.
    std::optional<ExtractedEntry> inflateWhole(const EntryData &entry, int out, qint64 limit)
    {
        if (!m_inflater)
            return std::nullopt;
        readInput(entry.offset, std::size_t(entry.compressedSize));
        std::size_t produced = 0;
        // Asking for the produced length lets the content be shorter than the buffer; with a null
        // pointer there, libdeflate succeeds only when the output is filled exactly.
        const libdeflate_result result
            = libdeflate_deflate_decompress_ex(m_inflater.get(), m_input.data(), std::size_t(entry.compressedSize),
                                               m_output.data(), m_output.size(), nullptr, &produced);
        // Nothing has gone to the file at this point, since writing starts after a complete
        // success.
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            return std::nullopt;
        if (result != LIBDEFLATE_SUCCESS)
            failZip(ZIP_ER_COMPRESSED_DATA);
        LimitedOutputStream output(out, limit);
        output.write(m_output.data(), qint64(produced));
        return finish(entry, output, quint32(libdeflate_crc32(0, m_output.data(), produced)));
    }

    ExtractedEntry inflateStream(const EntryData &entry, int out, qint64 limit)
    {
        // Starts from an empty file at position 0. Truncating alone would leave the position where
        // it was, and the next write would put a gap of zeros before the content.
        if (::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) != 0)
            throw std::runtime_error(std::strerror(errno));
        z_stream stream{};
        // The negative window size selects raw deflate data: ZIP entries carry neither the zlib
        // header nor its trailer.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            failZip(ZIP_ER_ZLIB);
        // Reading, writing and the checks can throw, and this frees zlib's state on those ways out
        // too. It is declared after inflateInit2() succeeded, so there is always a state to free.
        struct StreamEnd
        {
            z_stream *stream;
            ~StreamEnd() { inflateEnd(stream); }
        } end{&stream};

        LimitedOutputStream output(out, limit);
        quint32 crc = 0;
        quint64 read = 0;
        // Running out of input does not end the loop, as zlib may still hold output: a few
        // thousand bytes can expand to several full buffers. It ends with the stream, or when a
        // round yields nothing and no input is left.
        for (;;) {
            // Refilled only once zlib has used up the buffer, because next_in points into it and a
            // new read would overwrite bytes not yet inflated.
            if (stream.avail_in == 0 && read < entry.compressedSize) {
                const std::size_t length = std::size_t(std::min<quint64>(entry.compressedSize - read, m_input.size()));
                readInput(entry.offset + read, length);
                read += length;
                stream.next_in = reinterpret_cast<Bytef *>(m_input.data());
                stream.avail_in = uInt(length);
            }
            // The output buffer is offered whole on each round, which is why the bytes produced
            // are its size less what is left of it.
            stream.next_out = reinterpret_cast<Bytef *>(m_output.data());
            stream.avail_out = uInt(m_output.size());
            const int status = ::inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = m_output.size() - stream.avail_out;
            // Z_BUF_ERROR only says that this call could make no progress; whether the data is at
            // its end is decided below.
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                failZip(ZIP_ER_COMPRESSED_DATA);
            if (produced > 0) {
                output.write(m_output.data(), qint64(produced));
                crc = quint32(libdeflate_crc32(crc, m_output.data(), produced));
            }
            // A stream cut short ends with its data; the checks below refuse it.
            if (status == Z_STREAM_END || (produced == 0 && stream.avail_in == 0 && read == entry.compressedSize))
                break;
        }
        return finish(entry, output, crc);
    }

    int m_fd;
    std::vector<char> m_input;
    std::vector<char> m_output;
    std::unique_ptr<libdeflate_decompressor, InflaterDeleter> m_inflater;
};

// Discarding closes the archive without writing anything back, which suits one opened for reading.
struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(int fd)
{
    // zip_fdopen() takes over the descriptor when it succeeds and closing the archive closes it,
    // so libzip gets a copy and the caller's stays open. When it fails the copy is still ours and
    // is closed below.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int error = 0;
    zip_t *archive = copy >= 0 ? zip_fdopen(copy, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        QString reason;
        if (copy < 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            ::close(copy);
            zip_error_t zipError;
            zip_error_init_with_code(&zipError, error);
            reason = QString::fromUtf8(zip_error_strerror(&zipError));
            zip_error_fini(&zipError);
        }
        throw ViewerPackageException(ViewerPackageFailure::invalidFile,
                                     QStringLiteral("The ZIP container could not be decoded: ") + reason);
    }
    return Archive(archive);
}

// Names and declared sizes of the archive's entries, after the safety checks.
QHash<QString, qint64> validateArchiveHeaders(zip_t *archive, QHash<QString, zip_int64_t> &indexByName)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // Tested before the loops, so the count bounds their work; an archive with no entries is
    // refused here as well.
    if (count < 1 || count > format::kMaxEntries)
        fail(ViewerPackageFailure::limitsExceeded, "The package contains an unsupported number of entries.");

    QHash<QString, qint64> sizes;
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)
            || !(stat.valid & ZIP_STAT_SIZE))
            fail(ViewerPackageFailure::unsafeArchive, "The package contains an unsafe or duplicate path.");
        const QString name = QString::fromUtf8(stat.name);
        // Names are compared after decoding, so two entries whose bytes differ but decode to the
        // same text count as duplicates.
        if (!format::isSafeEntryName(name) || sizes.contains(name))
            fail(ViewerPackageFailure::unsafeArchive, "The package contains an unsafe or duplicate path.");
        const bool encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
        // The two methods EntryExtractor can handle, copying and inflating; an entry without a
        // known method is refused too.
        const bool supported = (stat.valid & ZIP_STAT_COMP_METHOD)
            && (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
        if (encrypted || !supported)
            fail(ViewerPackageFailure::unsafeArchive, "Encrypted or unsupported ZIP entries are not accepted.");
        // Compared while still unsigned: a size of 2^63 or more would turn negative as qint64 and
        // lower the total below.
        if (stat.size > zip_uint64_t(format::kMaxEntryBytes))
            fail(ViewerPackageFailure::limitsExceeded, "A package entry exceeds the supported size limit.");
        // The earlier total and this size are each within their limits, and the sum is tested at
        // once, so it does not build up over many entries.
        total += qint64(stat.size);
        if (total > format::kMaxTotalBytes)
            fail(ViewerPackageFailure::limitsExceeded, "The package expands beyond the 2 GB safety limit.");
        sizes.insert(name, qint64(stat.size));
        indexByName.insert(name, i);
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &system, &attributes);
        // The upper 16 bits hold the Unix mode: attributes of 0xA1FF0000 give 0xA1FF, octal
        // 120777, a symbolic link.
        const mode_t mode = mode_t(attributes >> 16);
        const bool unixLink = system == ZIP_OPSYS_UNIX && S_ISLNK(mode);
        const bool unixDirectory = system == ZIP_OPSYS_UNIX && S_ISDIR(mode);
        // The DOS directory bit is tested whatever system the entry names, as archives made on
        // Unix may set it too.
        const bool dosDirectory = (attributes & 0x10) != 0;
        if (name.endsWith(u'/') || unixLink || unixDirectory || dosDirectory || !sizes.contains(name))
            fail(ViewerPackageFailure::unsafeArchive,
                 "The package contains duplicate, directory, or symbolic-link entries.");
    }
    return sizes;
}

// Every entry's local header and data lie apart from the others' and before the central directory,
// as the archive's own reading of the directory sees them: entries that share data would expand it
// once per entry. Returns where each entry's data lies, by directory index.
std::vector<EntryData> checkEntryLayout(zip_t *archive, int fd, qint64 fileSize)
{
    // Reads the directory a second time, independently of libzip, and accepts the archive only if
    // both readings agree. Extraction uses positions from this reading and names and sizes from
    // libzip's, so a difference would mix up entries.
    const std::optional<ZipArchiveLayout> layout = readZipArchiveLayout(fd, quint64(fileSize), format::kMaxEntries);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The order matters: the layout must exist before it is used, and the equal counts keep the
    // index in the loop below within its entries.
    bool matches = layout && hasDisjointEntries(*layout) && qint64(layout->entries.size()) == count;
    std::vector<EntryData> data;
    for (zip_int64_t i = 0; matches && i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // The raw bytes of the name, without libzip's conversion of character sets, as the
        // layout's name is compared byte for byte.
        const char *rawName = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        const ZipEntryLayout &entry = layout->entries[std::size_t(i)];
        matches = rawName && entry.name == QByteArray(rawName)
            && zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE)
            && stat.comp_size == entry.compressedSize;
        // The data is the last part of an entry: one that ends at 5,000 with 1,200 compressed
        // bytes starts at 3,800.
        if (matches)
            data.push_back({.offset = entry.end - entry.compressedSize,
                            .compressedSize = entry.compressedSize,
                            .size = stat.size,
                            .crc = (stat.valid & ZIP_STAT_CRC) ? stat.crc : 0,
                            .deflated = stat.comp_method == ZIP_CM_DEFLATE});
    }
    if (!matches)
        fail(ViewerPackageFailure::unsafeArchive, "The package contains an unsafe or duplicate path.");
    return data;
}

// Loads the whole file into memory, so the caller must have bounded its size; the manifest was
// extracted under kMaxManifestBytes.
QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(file.errorString(), path, errno);
    return file.readAll();
}

// Strict UTF-8 JSON whose root is an object, with bounded nesting, parsed in linear time.
Json decodeManifest(const QByteArray &bytes)
{
    return decodeManifestBytes(bytes);
}

// One capture's image: where its data lies, where it goes and what it must be.
struct ImageJob
{
    EntryData data;
    QString target;
    // Points into the parsed manifest's list, which must stay alive and unchanged until
    // extractImages() has returned.
    const ParsedManifestCapture *capture = nullptr;
};

void extractImage(EntryExtractor &extractor, const ImageJob &job)
{
    const ParsedManifestCapture &entry = *job.capture;
    // The manifest's length is the limit here. With 1,000 declared there, the 1,001st byte ends in
    // limitsExceeded, while 999 bytes that satisfy the ZIP directory end in integrityMismatch
    // below.
    const ExtractedEntry extracted = extractor.extract(job.data, job.target, entry.byteLength);
    if (extracted.bytesWritten != entry.byteLength || QFileInfo(job.target).size() != entry.byteLength)
        fail(ViewerPackageFailure::integrityMismatch, "A source photo byte length does not match its manifest.");
    if (extracted.sha256 != entry.sha256)
        fail(ViewerPackageFailure::integrityMismatch, "A source photo SHA-256 does not match its manifest.");
}

// Extracts the images on up to kMaxExtractionThreads threads of this open, each taking the next
// image in manifest order. The failure thrown is the one of the first image in that order that
// fails, as if they had been extracted one after another; images after it are not started.
void extractImages(int fd, const std::vector<ImageJob> &jobs)
{
    const qsizetype count = qsizetype(jobs.size());
    // One slot per image, made before the threads start: each index is taken by one thread, so the
    // slots are written without a lock.
    std::vector<std::exception_ptr> failures(jobs.size());
    std::atomic<qsizetype> next = 0;
    // The value count stands for no failure, being one past the last index.
    std::atomic<qsizetype> firstFailure = count;
    const auto work = [&] {
        // Made inside the work function, so each thread has buffers and a decompressor of its own.
        EntryExtractor extractor(fd);
        for (;;) {
            const qsizetype i = next.fetch_add(1);
            // Indexes are given out in rising order, so when image 5 fails, images 0 to 4 have
            // been taken and run to their end. If image 3 then fails too, it replaces 5 as the
            // first failure.
            if (i >= count || i > firstFailure.load())
                return;
            try {
                extractImage(extractor, jobs[std::size_t(i)]);
            } catch (...) {
                failures[std::size_t(i)] = std::current_exception();
                qsizetype seen = firstFailure.load();
                // Keeps the smallest index. A failed exchange reloads seen, so the loop ends when
                // this index is stored or another thread has stored a smaller one.
                while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                }
            }
        }
    };

    // With 16 processors, 100 images get 8 threads and 3 images get 3. Without images it is 0: no
    // helper starts, and the work() below returns at once.
    const int threads = int(std::min<qsizetype>(count, std::clamp(QThread::idealThreadCount(), 1, kMaxExtractionThreads)));
    std::vector<std::thread> helpers;
    try {
        // Counts from 1 because the calling thread is one of them.
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads than wished: the ones started and this one do the work.
    }
    work();
    // The helpers use this function's local variables, so they are joined before a failure is
    // thrown.
    for (std::thread &helper : helpers)
        helper.join();
    if (firstFailure.load() < count)
        std::rethrow_exception(failures[std::size_t(firstFailure.load())]);
}

// The folder's ownership passes to the package only in the last statement; a failure before that
// leaves it with openBlocking(), whose pointer deletes the folder.
std::shared_ptr<ViewerProjectPackage> openExtracted(const QString &path, int fd, qint64 fileSize,
                                                     WholeFileDigest &digest,
                                                     std::unique_ptr<OwnedTemporaryFolder> &ownership)
{
    const QDir folder(ownership->directory());
    Archive archive = openArchive(fd);
    QHash<QString, zip_int64_t> indexByName;
    const QHash<QString, qint64> sizes = validateArchiveHeaders(archive.get(), indexByName);
    const std::vector<EntryData> entryData = checkEntryLayout(archive.get(), fd, fileSize);
    // The positions and sizes now known are enough, so libzip's copy of the descriptor is closed
    // before extraction starts.
    archive.reset();
    // For an unknown name value() gives 0, the first entry's index, so a name must be known to be
    // in the archive before it is looked up; the checks below see to that.
    const auto dataOf = [&](const QString &name) { return entryData[std::size_t(indexByName.value(name))]; };

    const QString manifestName = QString::fromLatin1(format::kManifestEntryName.data());
    if (!sizes.contains(manifestName) || sizes.value(manifestName) > format::kMaxManifestBytes)
        fail(ViewerPackageFailure::invalidFile, "The manifest is missing or exceeds the 1 MB safety limit.");
    const QString manifestPath = folder.filePath(manifestName);
    // The declared size was tested above; this limit holds for the bytes that really come out.
    EntryExtractor(fd).extract(dataOf(manifestName), manifestPath, format::kMaxManifestBytes);
    const Json manifest = decodeManifest(readSmallFile(manifestPath));

    const ParsedManifest parsed = parseManifest(manifest, sizes);

    QSet<QString> expected{manifestName};
    for (const ParsedManifestCapture &capture : parsed.captures)
        expected.insert(capture.path);
    // Equal counts and each expected name present make the two sets the same. A manifest with
    // three photos expects four entries, so a fifth, unlisted one is refused by the count alone.
    if (expected.size() != sizes.size()
        || std::any_of(expected.cbegin(), expected.cend(), [&](const QString &name) { return !sizes.contains(name); }))
        fail(ViewerPackageFailure::unsafeArchive, "The package contains missing or unlisted entries.");

    std::vector<ImageJob> jobs;
    jobs.reserve(std::size_t(parsed.captures.size()));
    for (qsizetype i = 0; i < parsed.captures.size(); ++i) {
        const ParsedManifestCapture &entry = parsed.captures[i];
        // The file is named after the capture's index, so the third one becomes source-2 with its
        // path's extension. The entry's own name never becomes a path on disk, and no two captures
        // share a target.
        jobs.push_back({.data = dataOf(entry.path),
                        .target = folder.filePath(QStringLiteral("source-%1.%2").arg(i).arg(format::pathExtension(entry.path))),
                        .capture = &entry});
    }
    extractImages(fd, jobs);

    QList<ViewerCapture> captures;
    captures.reserve(parsed.captures.size());
    for (qsizetype i = 0; i < parsed.captures.size(); ++i) {
        const ParsedManifestCapture &entry = parsed.captures[i];
        // The project's id is filled in here because a parsed capture has no such field.
        ZorvelCapture capture{
            .id = entry.id,
            .projectId = parsed.project.id,
            .folderId = entry.folderId,
            .spaceId = entry.spaceId,
            .floorLevelId = entry.floorLevelId,
            .roomName = entry.roomName,
            .photoName = entry.photoName,
            .sortOrder = entry.sortOrder,
            .kind = entry.kind,
            .imageAssetName = entry.path,
            .originalFileName = entry.originalFileName,
            .imageWidth = entry.imageWidth,
            .imageHeight = entry.imageHeight,
            .sourceImageAssetName = std::nullopt,
            .perspectiveCorrection = entry.perspectiveCorrection,
            .location = entry.location,
            .document = entry.document,
            .createdAt = entry.createdAt,
            .updatedAt = entry.updatedAt,
        };
        // The jobs were made in the order of the captures, so the same index gives this capture's
        // extracted file.
        captures.append(ViewerCapture{.capture = std::move(capture),
                                      .sourcePath = jobs[std::size_t(i)].target,
                                      .mediaType = entry.mediaType,
                                      .byteLength = entry.byteLength,
                                      .sha256 = entry.sha256});
    }

    // result() waits for the hash of the whole file and throws if it could not be read. The
    // ownership is moved out only inside the constructor, after the arguments are evaluated, so a
    // throw here leaves it with the caller.
    return std::make_shared<ViewerProjectPackage>(QFileInfo(path).absoluteFilePath(), digest.result(),
                                                  std::move(ownership), parsed.project, parsed.folders, parsed.spaces,
                                                  std::move(captures));
}

// Opens run in a pool of their own without a small cap, so they never queue behind other work.
// The pool is drained before the application object goes.
QThreadPool *packageOpenPool()
{
    static QThreadPool *const pool = [] {
        auto *created = new QThreadPool;
        created->setMaxThreadCount(std::numeric_limits<int>::max());
        // The routine looks the pool up when it runs, long after the static is set; calling
        // packageOpenPool() directly in here would re-enter its own initialisation.
        qAddPostRoutine([] { packageOpenPool()->waitForDone(); });
        return created;
    }();
    return pool;
}

} // namespace

bool ZorvelViewerPackageReader::waitForOpens()
{
    QThreadPool *pool = packageOpenPool();
    // Noted before the wait, since afterwards no thread would be active; the result tells whether
    // an open was running when this was called.
    const bool running = pool->activeThreadCount() > 0;
    pool->waitForDone();
    return running;
}

std::shared_ptr<const ViewerProjectPackage> ZorvelViewerPackageReader::openBlocking(const QString &path)
{
    return openBlocking(path, {});
}

// The callback runs once hashing and extraction are done but before the file's version is
// compared, so a change it makes to the file is still noticed.
std::shared_ptr<const ViewerProjectPackage>
ZorvelViewerPackageReader::openBlocking(const QString &path, const std::function<void()> &afterHashing)
{
    // Compared in lower case, so an extension in capitals is accepted too.
    if (!path.toLower().endsWith(QLatin1StringView(format::kPackageExtension.data())))
        fail(ViewerPackageFailure::unsupportedFormat, "The selected file must use the .zorvel extension.");

    // Only a regular file is read. A FIFO or device is not even opened when it is seen first, and
    // the open does not block: opening a FIFO for reading waits for a writer.
    const QByteArray encodedPath = QFile::encodeName(path);
    struct stat info{};
    // A failing stat() is passed over here: the open below fails in its turn, and its errno
    // decides which error is reported.
    if (::stat(encodedPath.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        fail(ViewerPackageFailure::invalidFile, "The selected package does not exist.");
    FileDescriptor fd(::open(encodedPath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    // Checked again on the descriptor, because the name may have come to stand for something else
    // since stat(). This also refreshes info, whose size is used from here on.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // These three codes count as a missing file; others, such as a refused permission, are
        // reported as the file system's own error.
        if (fd.get() < 0 && errno != ENOENT && errno != ENOTDIR && errno != ENXIO)
            failFileSystem(QStringLiteral("Cannot open the package"), path, errno);
        fail(ViewerPackageFailure::invalidFile, "The selected package does not exist.");
    }
    // Non-blocking mode was wanted for the open alone; the other flags are kept as they are.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        failFileSystem(QStringLiteral("Cannot open the package"), path, errno);
    if (info.st_size < 1)
        fail(ViewerPackageFailure::invalidFile, "The selected package is empty.");
    if (info.st_size > format::kMaxPackageBytes)
        fail(ViewerPackageFailure::limitsExceeded, "The selected package exceeds the 1 GB safety limit.");

    // The digest and the extracted bytes come from this one open file; a change while it is read
    // is refused rather than reported under a digest of other bytes. The whole file is hashed while
    // the entries are extracted; a failure to read it comes first, as the hash is the first step.
    const FileVersion before = FileVersion::of(fd.get());
    WholeFileDigest digest(fd.get(), path);
    // Declared outside the try block so that the handlers can tell whether the folder had been
    // made.
    std::unique_ptr<OwnedTemporaryFolder> ownership;
    std::shared_ptr<ViewerProjectPackage> package;
    try {
        ownership = OwnedTemporaryFolder::create(QStringLiteral("zorvel-viewer-"));
        package = openExtracted(path, fd.get(), info.st_size, digest, ownership);
    } catch (const FileSystemException &error) {
        // Waits for the hash and, if reading the file failed, throws that error in place of the
        // one just caught. A damaged disk is thus reported as such, not as an invalid package.
        digest.result();
        if (!ownership)
            throw; // no folder yet: the file system's own error
        throw ViewerPackageException(ViewerPackageFailure::invalidFile,
                                     QStringLiteral("The package is invalid: ") + describe(error));
    } catch (const ViewerPackageException &) {
        digest.result();
        throw; // the ownership, if still held, deletes the folder
    } catch (const std::exception &error) {
        // Other errors, such as a value of the wrong JSON kind in the manifest, end here as
        // invalidFile with their own text.
        digest.result();
        throw ViewerPackageException(ViewerPackageFailure::invalidFile,
                                     QStringLiteral("The package is invalid: ") + describe(error));
    }
    if (afterHashing)
        afterHashing();
    // Throwing here drops the finished package together with the folder ownership moved into it,
    // so the caller never gets photos under a digest of other bytes.
    if (!(FileVersion::of(fd.get()) == before))
        fail(ViewerPackageFailure::integrityMismatch, "The package changed while it was being read.");
    return package;
}

// The path is taken by value and copied into the work, because the coroutine may still be waiting
// when the caller's string is gone.
QCoro::Task<std::shared_ptr<const ViewerProjectPackage>> ZorvelViewerPackageReader::open(QString path) const
{
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
    auto opening = runOnWorker(packageOpenPool(), [path] { return openBlocking(path); });
    co_return co_await opening;
}
