#pragma once

// Loads keyed by a string that overlapping callers share: the first caller runs the load and every
// later caller awaits its future (a task can be awaited once only). A finished load is forgotten, so
// the next call starts anew. The loads outlive their owner while callers still await them.

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <qcorofuture.h>
#include <qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

template <typename T> class ViewerCloudSharedLoads
{
public:
    // The running load of `key`, or the one `start` begins.
    QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> start) const
    {
        return runShared(m_state, std::move(key), std::move(start));
    }

    int size() const { return int(m_state->inFlight.size()); }
    bool contains(const QString &key) const { return m_state->inFlight.contains(key); }

private:
    struct State
    {
        struct InFlight
        {
            quint64 id = 0;
            QFuture<T> result;
        };
        QHash<QString, InFlight> inFlight;
        quint64 nextId = 0;
    };

    static QCoro::Task<T> runShared(std::shared_ptr<State> state, QString key, std::function<QCoro::Task<T>()> start)
    {
        if (const auto running = state->inFlight.constFind(key); running != state->inFlight.constEnd()) {
            QFuture<T> joined = running->result;
            T shared = co_await joined;
            co_return shared;
        }
        QPromise<T> promise;
        promise.start();
        const quint64 id = ++state->nextId;
        QFuture<T> result = promise.future();
        state->inFlight.insert(key, typename State::InFlight { id, result });
        try {
            QCoro::Task<T> loading = start();
            promise.addResult(co_await loading);
        } catch (...) {
            promise.setException(std::current_exception());
        }
        promise.finish();
        if (const auto entry = state->inFlight.constFind(key); entry != state->inFlight.constEnd() && entry->id == id)
            state->inFlight.erase(entry);
        T loaded = result.result();
        co_return loaded;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
