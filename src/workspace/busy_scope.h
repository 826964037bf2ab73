#pragma once

#include <memory>
#include <utility>

// Counts the long actions running on the page. The page is busy while any BusyScope it handed out
// is alive; a scope ends when its owner ends it or lets it go, and nobody else can end it. Scopes
// that lock editing also keep the editors from taking edits while they last.
class ViewerBusyCounter
{
public:
    bool busy() const { return m_owners > 0; }
    int owners() const { return m_owners; }
    bool editingLocked() const { return m_editLocks > 0; }

private:
    friend class BusyScope;
    int m_owners = 0;
    int m_editLocks = 0;
};

// One owner's share of the busy phase. It holds the counter weakly: a scope that outlives the page
// (a coroutine resumed after the release) ends without touching anything.
class BusyScope
{
public:
    BusyScope() = default;
    explicit BusyScope(const std::shared_ptr<ViewerBusyCounter> &counter, bool locksEditing = false)
        : m_counter(counter), m_locksEditing(counter && locksEditing)
    {
        if (counter) {
            ++counter->m_owners;
            if (m_locksEditing)
                ++counter->m_editLocks;
        }
    }
    BusyScope(BusyScope &&other) noexcept
        : m_counter(std::exchange(other.m_counter, {})), m_locksEditing(std::exchange(other.m_locksEditing, false))
    {
    }
    BusyScope &operator=(BusyScope &&other) noexcept
    {
        if (this != &other) {
            end();
            m_counter = std::exchange(other.m_counter, {});
            m_locksEditing = std::exchange(other.m_locksEditing, false);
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
        const bool locked = std::exchange(m_locksEditing, false);
        if (const auto counter = std::exchange(m_counter, {}).lock()) {
            --counter->m_owners;
            if (locked)
                --counter->m_editLocks;
        }
    }

private:
    std::weak_ptr<ViewerBusyCounter> m_counter;
    bool m_locksEditing = false;
};
