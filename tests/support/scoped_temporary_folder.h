#pragma once

// Points TMPDIR at a fresh folder for the lifetime of the object, so that temporary folders a test
// leaves behind are easy to find.

#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QTemporaryDir>

class ScopedTemporaryFolder
{
public:
    ScopedTemporaryFolder() = default;
    ScopedTemporaryFolder(const ScopedTemporaryFolder &) = delete;
    ScopedTemporaryFolder &operator=(const ScopedTemporaryFolder &) = delete;

    QString path() const { return m_folder.path(); }
    QStringList folders(const QString &pattern) const
    {
        return QDir(m_folder.path()).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_folder;
    ScopedEnvironmentVariable m_tmpdir{"TMPDIR", m_folder.path().toLocal8Bit()};
};
