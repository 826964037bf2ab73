#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// The per-user key of the sealed store and the AES-256-GCM sealing done with it. A sealed blob is
// "ZVS1" | 12-byte nonce | ciphertext | 16-byte tag, authenticated together with the caller's
// associated data. Blocking; any thread.
//
// The key file holds exactly 32 random bytes. It appears complete or not at all (written to a
// temporary file, then linked into place), and one that is a symbolic link, not a regular file,
// owned by another user, open to group or others, or not 32 bytes long is never used and never
// replaced.
class ViewerSealingKey
{
public:
    ~ViewerSealingKey();
    ViewerSealingKey(const ViewerSealingKey &) = delete;
    ViewerSealingKey &operator=(const ViewerSealingKey &) = delete;
    ViewerSealingKey(ViewerSealingKey &&other) noexcept;
    ViewerSealingKey &operator=(ViewerSealingKey &&) = delete;

    // "$XDG_CONFIG_HOME/Merovan/ZorvelViewer/secure-store.key"; empty when no configuration folder is known.
    static QString defaultFilePath();

    // The key in `filePath`. A missing file is created (its folder 0700, the file 0600) when
    // `createWhenMissing`; otherwise, and for a file that may not be used, throws StateError or
    // FileSystemException. The messages name the path, never key material.
    static ViewerSealingKey load(const QString &filePath, bool createWhenMissing);

    // Throws StateError when the cipher fails, ArgumentError for more than largestPlainSize bytes.
    QByteArray seal(const QByteArray &plain, const QByteArray &associatedData) const;
    // None for anything that is not a blob sealed with this key and this associated data (also for
    // a blob or associated data longer than largestPlainSize allows).
    std::optional<QByteArray> open(const QByteArray &blob, const QByteArray &associatedData) const;

    static constexpr int keySize = 32;
    static constexpr int nonceSize = 12;
    static constexpr int tagSize = 16;
    static constexpr char magic[] = "ZVS1";
    // What sealing adds to the plain bytes: magic, nonce and tag.
    static constexpr int overheadSize = 4 + nonceSize + tagSize;
    // The longest plain text sealed or opened (the cipher counts in int); longer input is refused.
    static constexpr qsizetype largestPlainSize = qsizetype(64) * 1024 * 1024;

private:
    ViewerSealingKey() = default;

    std::array<unsigned char, keySize> m_bytes {};
};
