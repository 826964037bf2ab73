#include "src/floor_plan/pdf_page_worker.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <qcorosignal.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kMagic = "ZPW1";
// A PNG of at most 3200 x 3200 pixels with its line, with room to spare.
constexpr qsizetype kLargestAnswer = qsizetype(64) * 1024 * 1024;

ViewerPdfWorkerSettings &settings()
{
    static ViewerPdfWorkerSettings current;
    return current;
}

// What the PDF library writes to standard error as it aborts for want of memory, and how much of the
// worker's standard error is kept to find it.
constexpr QByteArrayView kOutOfMemory = "Out of memory";
constexpr qsizetype kKeptComplaint = 4096;

// How often a running worker's token is looked at.
constexpr int kStopCheckMilliseconds = 50;

int &startedWorkers()
{
    static int count = 0;
    return count;
}

// The workers that run now, killed when the application quits.
std::set<QProcess *> &running()
{
    static std::set<QProcess *> processes;
    return processes;
}

void killRunningWorkersOnQuit()
{
    static bool connected = false;
    if (connected || QCoreApplication::instance() == nullptr)
        return;
    connected = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &killRunningViewerPdfWorkers);
}

[[noreturn]] void cannotRead(const QString &reason)
{
    throw FloorPlanImportException(
        FloorPlanImportFailure::unreadableFile, QStringLiteral("PDF-ja ni bilo mogoče odpreti: ") + reason);
}

// The answer of a worker that ended well: the plan, or the failure it reported.
PreparedFloorPlan readAnswer(const QByteArray &answer)
{
    const qsizetype lineEnd = answer.indexOf('\n');
    if (lineEnd < 0 || lineEnd > 512)
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    const QList<QByteArray> fields = answer.left(lineEnd).split(' ');
    if (fields.size() < 2 || fields[0] != kMagic)
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    if (fields[1] == "fail" && fields.size() == 4) {
        std::optional<FloorPlanImportFailure> kind;
        for (const FloorPlanImportFailure candidate : enumValues<FloorPlanImportFailure>()) {
            if (enumNameView(candidate) == std::string_view(fields[2].constData(), std::size_t(fields[2].size())))
                kind = candidate;
        }
        const auto message = QByteArray::fromBase64Encoding(fields[3], QByteArray::AbortOnBase64DecodingErrors);
        if (kind && message)
            throw FloorPlanImportException(*kind, QString::fromUtf8(message.decoded));
    } else if (fields[1] == "ok" && fields.size() == 7) {
        bool ok[5] {};
        const int page = fields[2].toInt(&ok[0]);
        const int count = fields[3].toInt(&ok[1]);
        const int width = fields[4].toInt(&ok[2]);
        const int height = fields[5].toInt(&ok[3]);
        const qsizetype length = fields[6].toLongLong(&ok[4]);
        if (std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }) && page >= 1 && page <= count
            && width >= 1 && height >= 1 && length == answer.size() - lineEnd - 1)
            return PreparedFloorPlan { answer.mid(lineEnd + 1), width, height, FloorPlanSourceFormat::pdf, page, count };
    }
    cannotRead(QStringLiteral("the PDF worker gave no answer."));
}

// One worker run: owns the process and tells when it ended, by itself or killed.
class WorkerRun : public QObject
{
    Q_OBJECT

public:
    WorkerRun(const ViewerPdfWorkerSettings &limits, const QString &request, CancellationToken cancellation)
        : m_cancellation(std::move(cancellation))
    {
        m_process.setProgram(limits.program.isEmpty()
                ? QCoreApplication::applicationDirPath() + QStringLiteral("/zorvel-viewer-pdf-worker")
                : limits.program);
        m_process.setArguments({ request });
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        const rlim_t memory = rlim_t(limits.memoryLimitBytes);
        const rlim_t cpuSeconds = rlim_t(std::max<qint64>(1, (limits.timeLimit.count() + 999) / 1000));
        // Runs in the child between fork and exec: only calls that are safe there.
        m_process.setChildProcessModifier([memory, cpuSeconds] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if constexpr (kViewerPdfWorkerLimitsMemory) {
                const rlimit space { memory, memory };
                ::setrlimit(RLIMIT_AS, &space);
            }
            const rlimit cpu { cpuSeconds, cpuSeconds + 1 };
            ::setrlimit(RLIMIT_CPU, &cpu);
            const rlimit noCore { 0, 0 };
            ::setrlimit(RLIMIT_CORE, &noCore);
        });
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            m_answer += m_process.readAllStandardOutput();
            if (m_answer.size() > kLargestAnswer)
                stop(QStringLiteral("the PDF worker's answer is too large."));
        });
        // Only the last words matter: whether the PDF library ran out of memory.
        connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
            m_complaint = (m_complaint + m_process.readAllStandardError()).right(kKeptComplaint);
        });
        connect(&m_process, &QProcess::finished, this, [this] { end(); });
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                m_failure = QStringLiteral("the PDF worker could not be started.");
                end();
            }
        });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(limits.timeLimit);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            m_outOfTime = true;
            stop(QStringLiteral("the PDF worker did not finish in time."));
        });
        // The token has no signal of its own: it is looked at while the worker runs.
        m_stopCheck.setInterval(kStopCheckMilliseconds);
        connect(&m_stopCheck, &QTimer::timeout, this, [this] {
            if (!m_cancellation.isCancelled())
                return;
            m_cancelled = true;
            stop(QStringLiteral("the PDF worker was stopped."));
        });
    }

    ~WorkerRun() override
    {
        running().erase(&m_process);
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

    void start(const QByteArray &bytes)
    {
        ++startedWorkers();
        running().insert(&m_process);
        m_deadline.start();
        m_stopCheck.start();
        m_process.start();
        m_process.write(bytes);
        m_process.closeWriteChannel();
    }

    bool ended() const { return m_ended; }
    // Stopped through its token.
    bool cancelled() const { return m_cancelled; }
    const QString &failure() const { return m_failure; }
    const QByteArray &answer() const { return m_answer; }
    // Stopped at its wall-clock limit, or by the system at its CPU-time limit.
    bool outOfTime() const
    {
        return m_outOfTime || (m_process.exitStatus() == QProcess::CrashExit && m_process.exitCode() == SIGXCPU);
    }
    // Reached its memory limit: the PDF library's allocator says so, and then aborts or leaves out
    // what it could not draw.
    bool outOfMemory() const { return m_complaint.contains(kOutOfMemory); }
    bool endedWell() const
    {
        return m_failure.isEmpty() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

Q_SIGNALS:
    void done();

private:
    void stop(const QString &reason)
    {
        if (m_failure.isEmpty())
            m_failure = reason;
        m_process.kill();
    }
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_deadline.stop();
        m_stopCheck.stop();
        running().erase(&m_process);
        if (m_failure.isEmpty() && m_process.exitStatus() == QProcess::CrashExit)
            m_failure = QStringLiteral("the PDF worker stopped (a limit of time or memory, or a crash).");
        m_answer += m_process.readAllStandardOutput();
        m_complaint = (m_complaint + m_process.readAllStandardError()).right(kKeptComplaint);
        Q_EMIT done();
    }

    QProcess m_process;
    QTimer m_deadline;
    QTimer m_stopCheck;
    CancellationToken m_cancellation;
    QByteArray m_answer;
    QByteArray m_complaint;
    QString m_failure;
    bool m_ended = false;
    bool m_outOfTime = false;
    bool m_cancelled = false;
};

// Everything on standard input up to its end; nothing when it holds more than `limit` bytes or
// cannot be read. A pipe hands over what has arrived so far on each read, so one read is not enough.
std::optional<QByteArray> readStandardInput(qint64 limit)
{
    QByteArray bytes;
    qint64 length = 0;
    for (;;) {
        if (length == bytes.size())
            bytes.resize(std::min<qint64>(std::max<qint64>(length * 2, 1 << 16), limit + 1));
        const ssize_t read = ::read(STDIN_FILENO, bytes.data() + length, std::size_t(bytes.size() - length));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        length += read;
        if (length > limit)
            return std::nullopt;
    }
    bytes.truncate(length);
    return bytes;
}

} // namespace

void setViewerPdfWorkerSettings(ViewerPdfWorkerSettings value)
{
    settings() = std::move(value);
}

ViewerPdfWorkerSettings viewerPdfWorkerSettings()
{
    return settings();
}

int runningViewerPdfWorkers()
{
    return int(running().size());
}

int startedViewerPdfWorkers()
{
    return startedWorkers();
}

void killRunningViewerPdfWorkers()
{
    // A copy: a process that ends at once leaves the set while it is walked.
    const std::set<QProcess *> processes = running();
    for (QProcess *process : processes)
        process->kill();
}

namespace {

// How a worker run ended: what it answered, and whether it ended well or at a limit of time or
// memory (the page or the file is too heavy).
struct WorkerEnd
{
    QByteArray answer;
    bool tooHeavy = false;
};

// Runs a worker for `request` until it ends; `step` is the import's step it runs. A run stopped
// through `cancellation`: OperationCancelledException; one that failed other than at its limits of
// time or memory: unreadable.
QCoro::Task<WorkerEnd> runWorker(QByteArray bytes, QString request, CancellationToken cancellation, FloorPlanImportStep step)
{
    cancellation.throwIfCancelled();
    killRunningWorkersOnQuit();
    auto run = std::make_unique<WorkerRun>(settings(), request, std::move(cancellation));
    run->start(bytes);
    bytes = QByteArray();
    floorPlanImportReached(step);
    if (!run->ended())
        co_await qCoro(run.get(), &WorkerRun::done);
    if (run->cancelled())
        throw OperationCancelledException();
    if (run->outOfTime() || run->outOfMemory())
        co_return WorkerEnd { run->answer(), true };
    if (!run->endedWell())
        cannotRead(run->failure().isEmpty() ? QStringLiteral("the PDF worker failed.") : run->failure());
    co_return WorkerEnd { run->answer(), false };
}

// The page sizes a worker answered, and what follows them, or the failure it reported. Nothing when
// the sizes are not all there yet (a worker stopped while it counted).
std::optional<PdfPageCount> readPageSizes(const QByteArray &answer, bool whole)
{
    const qsizetype lineEnd = answer.indexOf('\n');
    const QList<QByteArray> fields = answer.left(lineEnd).split(' ');
    if (lineEnd < 0 || lineEnd > 512 || fields.size() != 4 || fields[0] != kMagic || fields[1] != "pages") {
        if (!whole)
            return std::nullopt;
        // A failure the worker reported is thrown as it is.
        if (fields.size() > 1 && fields[1] == "fail")
            readAnswer(answer);
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    }
    bool countOk = false;
    bool lengthOk = false;
    const int count = fields[2].toInt(&countOk);
    const qsizetype length = fields[3].toLongLong(&lengthOk);
    if (!countOk || !lengthOk || count < 1 || length < 0 || length > answer.size() - lineEnd - 1) {
        if (!whole && countOk && lengthOk && count >= 1 && length >= 0)
            return std::nullopt;
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    }
    const QList<QByteArray> lines = answer.mid(lineEnd + 1, length).split('\n');
    // Each size on its own line, the last one ended too.
    if (lines.size() != count + 1 || !lines.last().isEmpty())
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    PdfPageCount counted;
    counted.sizes.reserve(size_t(count));
    for (int page = 0; page < count; ++page) {
        const QList<QByteArray> size = lines[page].split(' ');
        bool widthOk = false;
        bool heightOk = false;
        const double width = size.size() == 2 ? size[0].toDouble(&widthOk) : 0;
        const double height = size.size() == 2 ? size[1].toDouble(&heightOk) : 0;
        if (!widthOk || !heightOk || !(width >= 0) || !(height >= 0))
            cannotRead(QStringLiteral("the PDF worker gave no answer."));
        counted.sizes.emplace_back(width, height);
    }
    const QByteArray rest = answer.mid(lineEnd + 1 + length);
    // The only page follows its size: rendered by the same run.
    if (count == 1 && whole)
        counted.onlyPage = readAnswer(rest);
    else if (!rest.isEmpty() && whole)
        cannotRead(QStringLiteral("the PDF worker gave no answer."));
    return counted;
}

// The argument that asks for the page sizes instead of a page.
constexpr QLatin1StringView kPagesRequest("pages");

FloorPlanImportException pageTooComplex()
{
    return FloorPlanImportException(FloorPlanImportFailure::pdfPageTooComplex,
        QStringLiteral("PDF stran je preveč zapletena za uvoz. Izvozi jo kot sliko ali jo poenostavi."));
}

} // namespace

QCoro::Task<PreparedFloorPlan> renderPdfPageInWorker(QByteArray bytes, int pageNumber, CancellationToken cancellation)
{
    auto running = runWorker(
        std::move(bytes), QString::number(pageNumber), std::move(cancellation), FloorPlanImportStep::rendering);
    const WorkerEnd end = co_await running;
    if (end.tooHeavy)
        throw pageTooComplex();
    co_return readAnswer(end.answer);
}

QCoro::Task<PdfPageCount> countPdfPagesInWorker(QByteArray bytes, CancellationToken cancellation)
{
    auto running
        = runWorker(std::move(bytes), QString(kPagesRequest), std::move(cancellation), FloorPlanImportStep::counting);
    const WorkerEnd end = co_await running;
    if (end.tooHeavy) {
        const std::optional<PdfPageCount> counted = readPageSizes(end.answer, false);
        if (!counted)
            throw FloorPlanImportException(FloorPlanImportFailure::pdfTooComplex, pdfTooComplexText());
        // Counted in time: the only page was being rendered (a longer file's count is whole).
        if (counted->sizes.size() == 1)
            throw pageTooComplex();
        co_return *counted;
    }
    co_return *readPageSizes(end.answer, true);
}

int runViewerPdfWorker(int argc, char **argv)
{
    const auto answer = [](const QByteArray &line, const QByteArray &png = {}) {
        std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
        std::fwrite(png.constData(), 1, std::size_t(png.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    };
    const auto fail = [&answer](const FloorPlanImportException &error) {
        return answer(kMagic.toByteArray() + " fail " + enumName(error.failure()).toLatin1() + ' '
            + error.message().toUtf8().toBase64() + '\n');
    };
    const bool pagesAsked = argc == 2 && QLatin1StringView(argv[1]) == kPagesRequest;
    bool numbered = false;
    const int pageNumber = argc == 2 && !pagesAsked ? QByteArray(argv[1]).toInt(&numbered) : 0;
    if (!numbered && !pagesAsked)
        return 2;
    const std::optional<QByteArray> bytes = readStandardInput(FloorPlanImportService::maxFileBytes);
    if (!bytes)
        return 2;
    try {
        if (pagesAsked) {
            QByteArray sizes;
            const std::vector<QSizeF> pages = FloorPlanImportService::readPdfPageSizes(*bytes);
            for (const QSizeF &size : pages)
                sizes += QByteArray::number(size.width(), 'g', 12) + ' ' + QByteArray::number(size.height(), 'g', 12) + '\n';
            const int sent = answer(kMagic.toByteArray() + " pages " + QByteArray::number(qsizetype(pages.size())) + ' '
                    + QByteArray::number(sizes.size()) + '\n',
                sizes);
            // The only page is rendered by the run that counted it: one worker start for both.
            if (sent != 0 || pages.size() != 1)
                return sent;
        }
    } catch (const FloorPlanImportException &error) {
        return fail(error);
    } catch (const std::bad_alloc &) {
        return fail(FloorPlanImportException(FloorPlanImportFailure::pdfTooComplex, pdfTooComplexText()));
    }
    try {
        const PreparedFloorPlan plan = FloorPlanImportService::preparePdf(*bytes, pagesAsked ? 1 : pageNumber);
        return answer(kMagic.toByteArray()
                + QStringLiteral(" ok %1 %2 %3 %4 %5\n")
                      .arg(plan.pageNumber)
                      .arg(plan.pageCount)
                      .arg(plan.width)
                      .arg(plan.height)
                      .arg(plan.pngBytes.size())
                      .toLatin1(),
            plan.pngBytes);
    } catch (const FloorPlanImportException &error) {
        return fail(error);
    } catch (const std::bad_alloc &) {
        return fail(pageTooComplex());
    }
}

#include "pdf_page_worker.moc"
