#pragma once

#include <memory>
#include <utility>

// Counts the long actions running on the page. The page is busy while any BusyScope it handed out
// is alive; a scope ends when its owner ends it or lets it go, and nobody else can end it.
class ViewerBusyCounter
{
public:
    bool busy() const { return m_owners > 0; }
    int owners() const { return m_owners; }

private:
    friend class BusyScope;
    int m_owners = 0;
};

// One owner's share of the busy phase. It holds the counter weakly: a scope that outlives the page
// (a coroutine resumed after the release) ends without touching anything.
class BusyScope
{
public:
    BusyScope() = default;
    explicit BusyScope(const std::shared_ptr<ViewerBusyCounter> &counter) : m_counter(counter)
    {
        if (counter)
            ++counter->m_owners;
    }
    BusyScope(BusyScope &&other) noexcept : m_counter(std::exchange(other.m_counter, {})) {}
    BusyScope &operator=(BusyScope &&other) noexcept
    {
        if (this != &other) {
            end();
            m_counter = std::exchange(other.m_counter, {});
        }
        return *this;
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
    ~BusyScope() { end(); }

    bool active() const { return !m_counter.expired(); }
    // Ends this owner's share of the busy phase; a second call does nothing.
    void end()
    {
        if (const auto counter = std::exchange(m_counter, {}).lock())
            --counter->m_owners;
    }

private:
    std::weak_ptr<ViewerBusyCounter> m_counter;
};
