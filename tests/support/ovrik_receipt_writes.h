#pragma once

// Counts the Ovrik receipts written into a requests folder: each one is renamed into place once.

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/inotify.h>
#include <unistd.h>

struct ReceiptWrites
{
    explicit ReceiptWrites(const QString &folder)
        : descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (descriptor >= 0)
            // The moves from the temporary files too: two unread moves to the same name in a row
            // would be merged into one event.
            watching
                = ::inotify_add_watch(descriptor, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_MOVED_FROM) >= 0;
    }
    ~ReceiptWrites()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    ReceiptWrites(const ReceiptWrites &) = delete;
    ReceiptWrites &operator=(const ReceiptWrites &) = delete;

    // The receipts of `requestId` written so far.
    int of(const QString &requestId)
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t length = 0; (length = ::read(descriptor, buffer, sizeof(buffer))) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                if (event->len > 0 && (event->mask & IN_MOVED_TO) != 0)
                    names.append(QString::fromUtf8(event->name));
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return int(names.count(requestId + QStringLiteral(".receipt.json")));
    }

    int descriptor = -1;
    bool watching = false;
    QStringList names;
};
