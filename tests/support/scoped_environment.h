#pragma once

// Environment settings a test changes for its own lifetime and puts back afterwards.

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_previous;
};

// The local time zone (TZ) for the lifetime of the object.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char *zone) : m_variable("TZ", zone) { tzset(); }

private:
    // Declared first, so destroyed last: the zone is read again once TZ is put back.
    struct RereadZone
    {
        ~RereadZone() { tzset(); }
    } m_reread;
    ScopedEnvironmentVariable m_variable;
};
