/*
 * Cancelling sets a shared atomic flag that nothing here ever clears, and work polls for it
 * through isCancelled, which checks the token's own flag, the process-wide one and those of its
 * ancestors.
 */
#include "contract/cancellation_token.h"

namespace {

std::atomic_bool g_quitting { false };

} // namespace

CancellationToken::CancellationToken()
    : m_flag(std::make_shared<std::atomic_bool>(false))
{
}

void CancellationToken::cancel() const noexcept
{
    // Relaxed order is enough for a bare stop signal; it publishes no other data to the polling
    // thread.
    m_flag->store(true, std::memory_order_relaxed);
}

// The parent list is flat: a grandchild holds both ancestors' flags directly. Cancelling a child
// leaves its parent running.
CancellationToken CancellationToken::child() const
{
    CancellationToken token;
    token.m_parents.reserve(m_parents.size() + 1);
    token.m_parents.push_back(m_flag);
    token.m_parents.insert(token.m_parents.end(), m_parents.begin(), m_parents.end());
    return token;
}

bool CancellationToken::isCancelled() const noexcept
{
    if (m_flag->load(std::memory_order_relaxed) || g_quitting.load(std::memory_order_relaxed))
        return true;
    for (const std::shared_ptr<std::atomic_bool> &parent : m_parents) {
        if (parent->load(std::memory_order_relaxed))
            return true;
    }
    return false;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw OperationCancelledException();
}

void cancelLongWork() noexcept
{
    g_quitting.store(true, std::memory_order_relaxed);
}

bool isLongWorkCancelled() noexcept
{
    return g_quitting.load(std::memory_order_relaxed);
}
