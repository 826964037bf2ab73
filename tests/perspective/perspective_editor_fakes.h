/*
 * Stands in for the editor's three services with coroutines that stop until the test settles them.
 * A service method records its arguments, takes a slot from its HeldCalls and suspends; release()
 * or fail() fills that slot and resumes the method, which then returns or throws to its caller.
 * Calls are addressed by the order in which they were made, so a test can answer them out of
 * order. Services ties the fakes to the editor's arguments and ends what is still held when it is
 * destroyed.
 */
#pragma once

// Services for the perspective editor's state whose answers the test hands over when it chooses.
// A held call resumes its caller synchronously inside release() or fail().

#include "perspective/photo_edge_guide_service.h"
#include "perspective/photo_perspective_auto_detector.h"
#include "perspective/photo_perspective_corrector.h"
#include "perspective/viewer_perspective_editor_state.h"

#include <QList>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fakes {

// Slots are only appended and never removed, so an index stays valid for the life of the object,
// and settled calls still count.
template <typename T> class HeldCalls
{
public:
    // A slot ends with either a value or an error. Settling it clears the waiter, so a coroutine
    // handle is never resumed twice.
    struct Slot
    {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

    struct Awaiter
    {
        // Shared with m_slots, so the slot outlives the suspension whichever side goes away first.
        std::shared_ptr<Slot> slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { slot->waiter = waiter; }
        T await_resume()
        {
            // A set error is what marks failure, so it is tested before the value, which is empty
            // in that case.
            if (slot->error)
                std::rethrow_exception(slot->error);
            // Moves the value out, so a slot can be awaited for its result only once.
            return std::move(*slot->value);
        }
    };

    Awaiter hold()
    {
        m_slots.append(std::make_shared<Slot>());
        return Awaiter { m_slots.back() };
    }

    qsizetype count() const { return m_slots.size(); }

    void release(qsizetype index, T value)
    {
        // The reference stays valid even if the resumed caller starts another call and the list
        // grows, because the list holds pointers and the slot itself does not move.
        Slot &slot = *m_slots.at(index);
        slot.value = std::move(value);
        finish(slot);
    }

    // The error must not be a null pointer: await_resume would take that for success and read a
    // value that was never set.
    void fail(qsizetype index, std::exception_ptr error)
    {
        Slot &slot = *m_slots.at(index);
        slot.error = std::move(error);
        finish(slot);
    }

    // Ends every call still held, so that no suspended caller is left behind.
    void abandonAll()
    {
        // Works on a copy because finish() may run code that calls hold() and appends to m_slots
        // during the loop.
        const QList<std::shared_ptr<Slot>> slots = m_slots;
        for (const std::shared_ptr<Slot> &slot : slots) {
            if (!slot->done) {
                slot->error = std::make_exception_ptr(std::runtime_error("abandoned"));
                finish(*slot);
            }
        }
    }

private:
    static void finish(Slot &slot)
    {
        // Set before resuming, so code that runs inside resume() already sees this slot as
        // settled.
        slot.done = true;
        // The handle is taken out before the resume, since the coroutine may run to its end and be
        // destroyed in there.
        if (slot.waiter)
            std::exchange(slot.waiter, {}).resume();
    }

    QList<std::shared_ptr<Slot>> m_slots;
};

struct AutoDetectCall
{
    PhotoPerspectiveAutoMode mode;
    QByteArray photoBytes;
    bool ultraWideHint;
};

class AutoDetector : public PhotoPerspectiveAutoDetector
{
public:
    QCoro::Task<std::optional<PhotoPerspectiveSuggestion>> detect(
        PhotoPerspectiveAutoMode mode, QByteArray photoBytes, bool ultraWideHint) const override
    {
        // QCoro tasks start at once, so the call is recorded before detect() returns to its
        // caller, and calls[i] belongs to slot i of held.
        calls.append({ mode, photoBytes, ultraWideHint });
        co_return co_await held.hold();
    }

    // Mutable because the overridden method is const but has to record.
    mutable QList<AutoDetectCall> calls;
    mutable HeldCalls<std::optional<PhotoPerspectiveSuggestion>> held;
};

class EdgeGuideDetector : public PhotoEdgeGuideDetector
{
public:
    // The photo bytes are not recorded, so tests can only check the guide that was passed.
    QCoro::Task<std::optional<PhotoEdgeGuide>> detect(PhotoEdgeGuide guide, QByteArray) const override
    {
        calls.append(guide);
        co_return co_await held.hold();
    }

    mutable QList<PhotoEdgeGuide> calls;
    mutable HeldCalls<std::optional<PhotoEdgeGuide>> held;
};

struct CorrectCall
{
    PhotoPerspectiveCorrection correction;
    std::optional<int> maximumDimension;
};

class Corrector : public PhotoPerspectiveCorrector
{
public:
    QCoro::Task<PhotoPerspectiveRenderResult> correct(
        PhotoPerspectiveCorrection correction, QByteArray, std::optional<int> maximumDimension) const override
    {
        calls.append({ correction, maximumDimension });
        co_return co_await held.hold();
    }

    mutable QList<CorrectCall> calls;
    mutable HeldCalls<PhotoPerspectiveRenderResult> held;
};

// The three services and the arguments of an editor over a photo of 4000 × 3000 pixels. The photo
// bytes stay empty unless a test sets them, so no magnifier decode runs.
struct Services
{
    std::shared_ptr<AutoDetector> autoDetector = std::make_shared<AutoDetector>();
    std::shared_ptr<EdgeGuideDetector> edgeGuideDetector = std::make_shared<EdgeGuideDetector>();
    std::shared_ptr<Corrector> corrector = std::make_shared<Corrector>();

    // Resumes the suspended callers with an error while the fakes still exist. Whatever those
    // callers touch on failure has to be alive at this point too.
    ~Services()
    {
        autoDetector->held.abandonAll();
        edgeGuideDetector->held.abandonAll();
        corrector->held.abandonAll();
    }

    ViewerPerspectiveEditorArguments arguments(MeasurementDocument document,
        std::optional<QString> selectedLineId = std::nullopt, QSet<QString> hiddenLineIds = {}) const
    {
        ViewerPerspectiveEditorArguments result;
        result.imageWidth = 4000;
        result.imageHeight = 3000;
        result.document = std::move(document);
        result.selectedLineId = std::move(selectedLineId);
        result.hiddenLineIds = std::move(hiddenLineIds);
        // The editor shares ownership of the fakes, so the test can go on settling calls through
        // the same objects.
        result.edgeGuideDetector = edgeGuideDetector;
        result.autoDetector = autoDetector;
        result.perspectiveService = corrector;
        return result;
    }
};

} // namespace fakes
