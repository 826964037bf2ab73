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
    m_flag->store(true, std::memory_order_relaxed);
}

bool CancellationToken::isCancelled() const noexcept
{
    return m_flag->load(std::memory_order_relaxed) || g_quitting.load(std::memory_order_relaxed);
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
