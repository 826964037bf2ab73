#pragma once

#include <qcorotask.h>

#include <memory>
#include <utility>

// Owns a built artifact or an opened package until it is released: release() awaits its dispose();
// a guard left without release (a failure, an early end) starts the dispose as it goes and lets it
// finish on its own, holding the object until then.
template <typename T> class OvrikReleaseGuard
{
public:
    explicit OvrikReleaseGuard(std::shared_ptr<const T> held)
        : m_held(std::move(held))
    {
    }
    OvrikReleaseGuard(const OvrikReleaseGuard &) = delete;
    OvrikReleaseGuard &operator=(const OvrikReleaseGuard &) = delete;
    ~OvrikReleaseGuard()
    {
        if (m_held) {
            [[maybe_unused]] QCoro::Task<> releasing = disposeOf(std::exchange(m_held, nullptr));
        }
    }

    const T &operator*() const { return *m_held; }
    const T *operator->() const { return m_held.get(); }
    const std::shared_ptr<const T> &get() const { return m_held; }

    QCoro::Task<> release()
    {
        if (std::shared_ptr<const T> held = std::exchange(m_held, nullptr)) {
            QCoro::Task<> disposing = disposeOf(std::move(held));
            co_await disposing;
        }
    }

private:
    static QCoro::Task<> disposeOf(std::shared_ptr<const T> held)
    {
        QCoro::Task<> disposing = held->dispose();
        co_await disposing;
    }

    std::shared_ptr<const T> m_held;
};
