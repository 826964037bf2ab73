#pragma once

// Small helpers the workspace tests share.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QFile>
#include <QString>
#include <QWidget>

// Runs the event loop a few rounds, deleting what was deleted later.
inline void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

inline QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lowercase hex SHA-256 of the file's bytes.
inline QString fileSha256(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// The creation and change time of the folders and spaces the tests write into manifests.
inline constexpr const char *kTime = "2024-03-05T07:08:09.000Z";

// The shown widgets named `key` below `root`, in creation order.
inline QList<QWidget *> shownWidgets(QWidget &root, const QString &key)
{
    QList<QWidget *> shown;
    for (QWidget *widget : root.findChildren<QWidget *>(key))
        if (widget->isVisible())
            shown.append(widget);
    return shown;
}
