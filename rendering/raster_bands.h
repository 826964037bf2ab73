#pragma once

#include <QList>
#include <QRect>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class QImage;
class QPainter;
class QRectF;

// Drawing onto a raster device on the thread pool: bands of rows or shares of parts drawn side by
// side by painters of their own onto the same pixels, while the caller waits.

// Qt's raster engine splits every large antialiased fill among the threads of the global pool and
// waits for them, unless it already runs on one of them. The pool to draw on when that is worth one
// hop to a pool thread, else none.
QThreadPool *rasterFillPool(const QPainter &painter, const QRectF &imageRect);

// Where the first band of a drawing in bands runs: shape fills made on a thread outside the pool are
// split by Qt among the pool's threads, so only plain blending runs on the caller.
enum class FirstBand { onCaller, onPool };
// What the caller does once its own work is done: draws the bands no pool thread has taken yet, or,
// when it is not a thread of the pool, only waits (its shape fills would be split among the pool).
enum class Leftovers { drawn, awaited };

// Runs `job(index)` for every index below `count`, each offered to a reserved thread of the pool but
// the first as `first` says. Meanwhile the caller does `callerWork`, then runs every job no pool thread
// has taken yet (unless `leftovers` says to wait) and waits for the others: a caller that is itself a
// pool thread never waits on a queue its own thread would have to serve. The first failure is thrown
// again here.
template <typename Job, typename CallerWork>
void runSideBySide(QThreadPool &pool, int count, FirstBand first, const Job &job, const CallerWork &callerWork,
                   Leftovers leftovers = Leftovers::drawn)
{
    // Outlives the call for offers that start after it: they find their band taken and do nothing.
    struct Offers {
        explicit Offers(int count)
            : taken(new std::atomic<bool>[std::size_t(count)])
        {
            for (int band = 0; band < count; ++band)
                taken[std::size_t(band)].store(false, std::memory_order_relaxed);
        }
        std::unique_ptr<std::atomic<bool>[]> taken;
        QSemaphore done;
    };
    const auto offers = std::make_shared<Offers>(count);
    std::vector<std::exception_ptr> failures(std::size_t(count) + 1, nullptr);
    const auto run = [&](int band) {
        try {
            job(band);
        } catch (...) {
            failures[std::size_t(band)] = std::current_exception();
        }
    };
    const std::function<void(int)> runBand = run;
    const int onCaller = first == FirstBand::onCaller ? 1 : 0;
    for (int band = onCaller; band < count; ++band) {
        pool.reserveThread();
        // `runBand` is touched only by a thread that took its band; the caller waits for those.
        pool.startOnReservedThread([offers, band, runBand = &runBand] {
            if (offers->taken[std::size_t(band)].exchange(true))
                return;
            (*runBand)(band);
            offers->done.release();
        });
    }
    try {
        callerWork();
    } catch (...) {
        failures.back() = std::current_exception();
    }
    if (onCaller)
        run(0);
    int takenByPool = 0;
    if (leftovers == Leftovers::awaited && !pool.contains(QThread::currentThread())) {
        // Reserved threads always start: every offer is taken.
        takenByPool = count - onCaller;
    } else {
        for (int band = count - 1; band >= onCaller; --band) {
            if (offers->taken[std::size_t(band)].exchange(true))
                ++takenByPool;
            else
                run(band);
        }
    }
    offers->done.acquire(takenByPool);
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

// Runs `drawBand(top, bottom)` for `count` bands of the rows of `area` side by side, as runSideBySide().
template <typename DrawBand, typename CallerWork>
void runInBands(QThreadPool &pool, const QRect &area, int count, FirstBand first, const DrawBand &drawBand,
                const CallerWork &callerWork)
{
    const auto drawRows = [&](int band) {
        drawBand(area.top() + area.height() * band / count, area.top() + area.height() * (band + 1) / count);
    };
    runSideBySide(pool, count, first, drawRows, callerWork);
}

// How many bands of rows a drawing of `area` onto a QImage through no clip is split into; below 2
// it is drawn in one piece.
int bandCountFor(const QPainter &painter, const QRect &area, int mostBands);

// The rows [top, bottom) of the image a painter paints, sharing its pixels: written without
// detaching the image from the painter.
QImage rowsOf(const QImage &image, int top, int bottom);

// Composes a kept drawing of `area` onto the painter's device, pixel for pixel; a large one in bands
// of rows side by side.
void composeLayer(QPainter &painter, const QImage &layer, const QRect &area);

// `parts` (device pixels, `area` in all) dealt into at most `most` shares of about equal area: largest
// first, each to the share with the least area so far. A part is not cut: each step reaching it would
// be set up again for every piece. Fewer than two shares when the parts are too few or small to share.
std::vector<QList<QRect>> shareParts(const QList<QRect> &parts, double area, int most);
