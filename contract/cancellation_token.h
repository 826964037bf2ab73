#pragma once

// Stopping long background work (floor-plan drawings, photo corrections, exports and reports): the
// work checks a token between its steps and stops with OperationCancelledException once it is set.
// Whoever started the work cancels it when its result can no longer be used (a page that closes);
// quitting cancels every token at once, so the process never waits for such work to run out.
// Thread-safe.

#include "contract/model_errors.h"

#include <atomic>
#include <memory>
#include <vector>

class CancellationToken
{
public:
    CancellationToken();

    // Copies share one flag: cancelling any of them cancels all.
    void cancel() const noexcept;
    // A token of its own that is also cancelled with this one (and with every token this one follows):
    // work that can be stopped by itself and still stops with its page.
    CancellationToken child() const;
    // Whether this token or the whole process (cancelLongWork) was cancelled.
    bool isCancelled() const noexcept;
    // Throws OperationCancelledException when isCancelled.
    void throwIfCancelled() const;

private:
    std::shared_ptr<std::atomic_bool> m_flag;
    // The flags of the tokens this one follows, nearest first.
    std::vector<std::shared_ptr<std::atomic_bool>> m_parents;
};

// Cancels every token of the process, for good: called when the application quits.
void cancelLongWork() noexcept;
bool isLongWorkCancelled() noexcept;

// Work that stopped because its token was cancelled; nobody waits for its result.
class OperationCancelledException : public ModelException
{
public:
    OperationCancelledException()
        : ModelException(QStringLiteral("The operation was cancelled."))
    {
    }
};
