#pragma once

// A dense one-page vector PDF as a plotting library makes it (matplotlib, Debian's python3-matplotlib):
// an A3 grid of apartments with walls, door arcs, texts and hatches. Made by
// tests/support/apartment_plan_pdf.py in `folder`; empty when Python or matplotlib is missing.

#include "tests/support/build_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

// Debian's own interpreter first: matplotlib is installed for it.
inline QString systemPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                  : QStringLiteral("python3");
}

// The plan with `apartmentsPerSide` squared apartments (30 makes a page of about 115 KB).
inline QByteArray apartmentPlanPdf(int apartmentsPerSide, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("stanovanja-%1.pdf").arg(apartmentsPerSide));
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(systemPython(),
        { builtSourceRoot() + QStringLiteral("/tests/support/apartment_plan_pdf.py"), QString::number(apartmentsPerSide),
            path });
    if (!python.waitForFinished(300000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
