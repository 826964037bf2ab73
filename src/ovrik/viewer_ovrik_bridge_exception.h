#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure of the Ovrik bridge that it recognises: a snake_case code and the Slovenian message that
// users see and that receipts carry.
class ViewerOvrikBridgeException : public std::exception
{
public:
    ViewerOvrikBridgeException(QString code, QString message)
        : m_code(std::move(code))
        , m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    const QString &code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_code;
    QString m_message;
    QByteArray m_utf8;
};
