#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failures the model throws. Each carries the English message callers map to user texts.
class ModelException : public std::exception
{
public:
    explicit ModelException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Content that breaks a format or a validation rule.
class FormatException : public ModelException
{
public:
    using ModelException::ModelException;
};

// A value of the wrong JSON kind met by a record reader (a number where text is required).
class TypeError : public ModelException
{
public:
    using ModelException::ModelException;
};

// A call made with arguments that break its contract (a programming error of the caller).
class ArgumentError : public ModelException
{
public:
    using ModelException::ModelException;
};

// An operation asked of an object in a state that does not allow it.
class StateError : public ModelException
{
public:
    using ModelException::ModelException;
};
