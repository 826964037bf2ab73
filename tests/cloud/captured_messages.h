#pragma once

// Every Qt message printed while an instance lives (debug output of the cloud categories included),
// so that a test can show that no secret reached the log.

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
        QLoggingCategory::setFilterRules(QStringLiteral("zorvel.*.debug=true"));
    }
    ~CapturedMessages()
    {
        qInstallMessageHandler(m_previous);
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
    static void capture(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&mutex());
        texts().append(text);
    }

    QtMessageHandler m_previous = nullptr;
};
