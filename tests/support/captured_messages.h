#pragma once

// Every Qt message printed while an instance lives (debug output of the cloud categories included),
// so that a test can show that no secret reached the log, or that a road printed no warning. Warnings
// also go on to the handler before (the tests' main fails a test on some of them).

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

class CapturedMessages
{
public:
    CapturedMessages()
    {
        QMutexLocker lock(&mutex());
        texts().clear();
        m_previous = qInstallMessageHandler(capture);
        passOn() = m_previous;
        QLoggingCategory::setFilterRules(QStringLiteral("zorvel.*.debug=true"));
    }
    ~CapturedMessages()
    {
        qInstallMessageHandler(m_previous);
        {
            QMutexLocker lock(&mutex());
            passOn() = nullptr;
        }
        QLoggingCategory::setFilterRules(QString());
    }
    CapturedMessages(const CapturedMessages &) = delete;
    CapturedMessages &operator=(const CapturedMessages &) = delete;

    QStringList all() const
    {
        QMutexLocker lock(&mutex());
        return texts();
    }

private:
    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QStringList &texts()
    {
        static QStringList list;
        return list;
    }
    static QtMessageHandler &passOn()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            texts().append(text);
            if (type != QtDebugMsg && type != QtInfoMsg)
                next = passOn();
        }
        if (next)
            next(type, context, text);
    }

    QtMessageHandler m_previous = nullptr;
};
