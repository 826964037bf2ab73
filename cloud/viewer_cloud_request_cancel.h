#pragma once

// A cancel hook for requests of the cloud data client. Its owner calls `cancel` once: every request
// that was handed the hook and still runs is aborted on the wire and fails with
// ViewerCloudRequestCancelledException; a request handed the hook afterwards fails at once without
// being sent. UI thread only; shared by the owner and the requests that hold it.

#include "contract/model_errors.h"

#include <QObject>

class ViewerCloudRequestCancel : public QObject
{
    Q_OBJECT

public:
    bool isCancelled() const noexcept { return m_cancelled; }

    // Later calls do nothing.
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// A request ended by its cancel hook; no answer of the back end is behind it.
class ViewerCloudRequestCancelledException : public ModelException
{
public:
    ViewerCloudRequestCancelledException()
        : ModelException(QStringLiteral("The cloud request was cancelled."))
    {
    }
};
