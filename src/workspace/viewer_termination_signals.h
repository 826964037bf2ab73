#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGINT, SIGTERM and SIGHUP into a call on the UI thread, so that a terminated viewer ends
// through its normal release (its tabs' temporary folders deleted) rather than mid-flight. The
// handler only writes a byte to a pipe; the call runs from the event loop. One instance per process.
class ViewerTerminationSignals : public QObject
{
public:
    explicit ViewerTerminationSignals(std::function<void(int signal)> onSignal, QObject *parent = nullptr);
    ~ViewerTerminationSignals() override;

private:
    void readSignals();

    std::function<void(int)> m_onSignal;
    QSocketNotifier *m_notifier = nullptr;
};
