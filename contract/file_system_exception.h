#pragma once

#include "contract/model_errors.h"

#include <QString>

#include <optional>

// A failed file-system operation: an English message for diagnostics, the path it concerned and the
// operating system's error number (errno) when the system reported one. Users see a text chosen by
// the error number, never the message or the path.
class FileSystemException : public ModelException
{
public:
    FileSystemException(QString message, QString path, std::optional<int> osErrorCode = std::nullopt)
        : ModelException(std::move(message))
        , m_path(std::move(path))
        , m_osErrorCode(osErrorCode)
    {
    }

    const QString &path() const noexcept { return m_path; }
    std::optional<int> osErrorCode() const noexcept { return m_osErrorCode; }

private:
    QString m_path;
    std::optional<int> m_osErrorCode;
};
