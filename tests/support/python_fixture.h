#pragma once

// Files made by the tools users use, through a Python script of tests/support (matplotlib, cairo,
// ezdxf from Debian's packages): the script writes the file at `path`, its last argument.

#include "tests/support/build_paths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// Debian's own interpreter first: the packages are installed for it.
inline QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3");
}

// Runs tests/support/`script` with `arguments` and then `path`; the file's bytes, empty when Python,
// its package or the script fails.
inline QByteArray pythonFixture(const QString &script, const QStringList &arguments, const QString &path)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(systemPython(),
        QStringList { builtSourceRoot() + QStringLiteral("/tests/support/") + script } + arguments + QStringList { path });
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
