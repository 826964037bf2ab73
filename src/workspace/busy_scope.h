#pragma once

#include <QObject>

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

class BusyScope
{
public:
    BusyScope() = default;
    explicit BusyScope(ViewerBusyCounter &counter) : m_counter(&counter) { ++counter.m_owners; }
    BusyScope(BusyScope &&other) noexcept : m_counter(std::exchange(other.m_counter, nullptr)) {}
    BusyScope &operator=(BusyScope &&other) noexcept
    {
        if (this != &other) {
            end();
            m_counter = std::exchange(other.m_counter, nullptr);
        }
        return *this;
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;
    ~BusyScope() { end(); }

    bool active() const { return m_counter != nullptr; }
    // Ends this owner's share of the busy phase; a second call does nothing.
    void end()
    {
        if (m_counter)
            --std::exchange(m_counter, nullptr)->m_owners;
    }

private:
    ViewerBusyCounter *m_counter = nullptr;
};
