/*
 * Draws the loading emblem and bar from a few values and drives their motion with a single-shot
 * timer. ZorvelLoadingPainter turns progress, cycle time and the motion setting into a drawn
 * fraction and an opacity, from which paint works. ViewerLoadingCanvas keeps the clock;
 * syncAnimation decides whether it runs and has to follow each change of progress, visibility or
 * motion policy. While running, advance picks the present frame, repaints if it differs from
 * m_painted, and sleeps until the next differing one. paintEvent records what was painted and
 * wakes the motion after an off-screen wait.
 */
#include "src/look/viewer_loading.h"

#include "src/look/viewer_brand_mark.h"
#include "theme/motion_policy.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// Shares of the cycle: the drawing ends at 0.72, stands whole until 0.82, then its active part
// fades until 1. On the 120 ms frame grid this makes the frames at t 0.75 and 0.80 alike.
constexpr double drawPart = 0.72;
constexpr double fadeFrom = 0.82;
constexpr double trackOpacity = 0.14;
constexpr double measureOpacity = 0.35;
constexpr double measuredOpacity = 0.75;
constexpr double cornerOpacity = 0.36;
constexpr std::array<QColor, 3> gradientColors { pelvarArgb(0xFFD6AA63), pelvarArgb(0xFFC87355),
    pelvarArgb(0xFF5D5FEF) };

// The emblem's letter, simplified: the same Z without the tip, in its region (fractions of the square).
const QRectF outlineRegion(QPointF(0.22, 0.18), QPointF(0.91, 0.76));
constexpr std::array<QPointF, 10> simplifiedOutline { {
    { 0, 1 }, // bottom left
    { 0, 0.76 }, { 0.56, 0.24 }, { 0, 0.24 }, { 0, 0 }, // top left
    { 1, 0 }, // top right
    { 1, 0.24 }, { 0.44, 0.76 }, { 1, 0.76 }, { 1, 1 }, // bottom right
} };
// Indexes into simplifiedOutline of its region's corners (0, 1), (0, 0), (1, 0) and (1, 1); they
// must be adapted when that array is reordered.
constexpr std::array<std::size_t, 4> cornerVertices { 0, 4, 5, 9 };
constexpr double measureY = 0.91;
constexpr double measureLeft = 0.22;
constexpr double measureRight = 0.81;
constexpr double tickTop = 0.86;
constexpr double tickBottom = 0.96;

// The clamp keeps the result constant outside a phase, which lets drawsTheSameAs find equal frames
// by exact comparison.
double easeInOutCubic(double x)
{
    return QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(std::clamp(x, 0.0, 1.0));
}

// In a square of side 100 the region starts at (22, 18) and measures 69 by 58, so the unit point
// (0.56, 0.24) lands at (60.64, 31.92).
QPointF inRegion(const QPointF &unit, const QRectF &region)
{
    return { region.left() + unit.x() * region.width(), region.top() + unit.y() * region.height() };
}

class LoadingAccessible : public QAccessibleWidget
{
public:
    explicit LoadingAccessible(ViewerLoadingCanvas *canvas)
        : QAccessibleWidget(canvas, QAccessible::ProgressBar)
    {
    }

    // Name and value are read from the canvas at each query, so they need no syncing; other kinds
    // of text come from the base class. The cast holds because the constructor takes nothing but a
    // ViewerLoadingCanvas.
    QString text(QAccessible::Text t) const override
    {
        const auto *canvas = static_cast<const ViewerLoadingCanvas *>(widget());
        if (t == QAccessible::Name)
            return canvas->label();
        if (t == QAccessible::Value)
            return canvas->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// Also matches the indicator and the bar, which derive from the canvas. Null leaves other objects
// to the remaining factories.
QAccessibleInterface *loadingAccessibleFactory(const QString &, QObject *object)
{
    if (auto *canvas = qobject_cast<ViewerLoadingCanvas *>(object))
        return new LoadingAccessible(canvas);
    return nullptr;
}

} // namespace

double viewerFiniteProgress(double value)
{
    // Must come before the clamp, which would pass NaN through. Infinity becomes 0 too, not 1.
    if (!std::isfinite(value))
        return 0;
    return std::clamp(value, 0.0, 1.0);
}

// Rounds to the nearest whole per cent, so 0.996 already reads "100 %".
QString viewerProgressText(double progress)
{
    return QString::number(std::lround(viewerFiniteProgress(progress) * 100)) + QStringLiteral(" %");
}

// A known progress wins over reduced motion, and both make t irrelevant. Otherwise t = 0.18 is a
// quarter of the drawing phase and gives 4 × 0.25³ = 0.0625.
double ZorvelLoadingPainter::drawnFraction() const
{
    if (progress)
        return *progress;
    if (reduceMotion)
        return 1;
    return easeInOutCubic(t / drawPart);
}

// At t = 0.91, halfway through the fade, the result is 0.5. It nears 0 as the cycle ends, so the
// jump back to an undrawn outline hardly shows.
double ZorvelLoadingPainter::fade() const
{
    if (!progress && !reduceMotion && t >= fadeFrom)
        return 1 - easeInOutCubic((t - fadeFrom) / (1 - fadeFrom));
    return 1;
}

// Leaves t itself out: comparing it would make each frame count as new and wake the timer for
// nothing.
bool ZorvelLoadingPainter::drawsTheSameAs(const ZorvelLoadingPainter &other) const
{
    return progress == other.progress && reduceMotion == other.reduceMotion && color == other.color
        && bar == other.bar && drawnFraction() == other.drawnFraction() && fade() == other.fade();
}

double ZorvelLoadingPainter::emblemStrokeWidth(const QSizeF &area)
{
    // At the sizes 18 and 32 the product is 0.774 and 1.376, so both get the lower limit 1.4; the
    // upper one takes over from a side of about 74.4.
    return std::clamp(0.043 * std::min(area.width(), area.height()), 1.4, 3.2);
}

double ZorvelLoadingPainter::barStrokeWidth(const QSizeF &area)
{
    return std::min(area.height(), 3.0);
}

void ZorvelLoadingPainter::paint(QPainter &painter, const QSizeF &area) const
{
    const double w = area.width();
    const double h = area.height();
    if (!(w > 0) || !(h > 0))
        return;
    const QColor c = color.value_or(defaultColor);
    const double p = drawnFraction();
    const double a = fade();

    auto track = [&](double width) { return QPen(withOpacity(c, trackOpacity), width, Qt::SolidLine, Qt::RoundCap); };
    auto active = [&](double width) {
        // A given colour replaces the gradient, which otherwise runs over the full width w with
        // stops at 0, 0.5 and 1, however little is drawn.
        if (color)
            return QPen(withOpacity(c, a), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        QLinearGradient gradient(QPointF(0, 0), QPointF(w, 0));
        for (std::size_t i = 0; i < gradientColors.size(); ++i)
            gradient.setColorAt(double(i) / double(gradientColors.size() - 1), withOpacity(gradientColors[i], a));
        return QPen(QBrush(gradient), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    };

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    if (bar) {
        const double e = barStrokeWidth(area);
        const double y = h / 2;
        painter.setPen(track(e));
        // Inset by half the stroke so that the round caps stay inside the widget: at width 200 and
        // stroke 3 the track runs from 1.5 to 198.5, and half progress ends at 100.
        painter.drawLine(QPointF(e / 2, y), QPointF(w - e / 2, y));
        // Skipped at 0, where a line without length would still leave a dot through its round
        // caps.
        if (p > 0) {
            painter.setPen(active(e));
            painter.drawLine(QPointF(e / 2, y), QPointF(e / 2 + (w - e) * p, y));
        }
        painter.restore();
        return;
    }

    const double s = std::min(w, h);
    // Centres the largest square that fits, so the emblem keeps its proportions in an oblong area.
    const QPointF origin((w - s) / 2, (h - s) / 2);
    auto at = [&](double x, double y) { return origin + QPointF(x * s, y * s); };
    const double stroke = emblemStrokeWidth(area);
    QList<QPointF> vertices;
    const QRectF region(
        at(outlineRegion.left(), outlineRegion.top()), at(outlineRegion.right(), outlineRegion.bottom()));
    for (const QPointF &unit : simplifiedOutline)
        vertices.append(inRegion(unit, region));
    const ViewerOutlinePath outline(vertices);

    painter.setPen(track(stroke));
    painter.drawPath(outline.path());
    if (p > 0) {
        painter.setPen(active(stroke));
        painter.drawPath(outline.partial(p));
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(c, a));
        painter.drawEllipse(outline.pointAt(p), 0.8 * stroke, 0.8 * stroke);
        painter.setBrush(Qt::NoBrush);
    }

    const QPen measure(withOpacity(c, measureOpacity), std::max(0.45 * stroke, 0.8), Qt::SolidLine, Qt::RoundCap);
    painter.setPen(measure);
    painter.drawLine(at(measureLeft, measureY), at(measureRight, measureY));
    painter.drawLine(at(measureLeft, tickTop), at(measureLeft, tickBottom));
    painter.drawLine(at(measureRight, tickTop), at(measureRight, tickBottom));
    // The measuring line fills in step with the outline: in a square of side 100, p = 0.5 covers
    // 22 to 51.5. This stretch fades with the outline, while the line beneath and the corner dots
    // keep their opacity.
    if (p > 0) {
        QPen measured = measure;
        measured.setColor(withOpacity(c, measuredOpacity * a));
        painter.setPen(measured);
        painter.drawLine(at(measureLeft, measureY), at(measureLeft + (measureRight - measureLeft) * p, measureY));
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(c, cornerOpacity));
    for (std::size_t corner : cornerVertices)
        painter.drawEllipse(vertices[qsizetype(corner)], 0.56 * stroke, 0.56 * stroke);
    painter.restore();
}

ViewerLoadingCanvas::ViewerLoadingCanvas(
    bool bar, std::optional<double> progress, std::optional<QColor> color, const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_bar(bar)
    , m_color(std::move(color))
    , m_label(label)
    , m_frameTimer(new QTimer(this))
{
    // The static initialiser installs the factory once per process, with the first canvas.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(loadingAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibilityInstalled);
    if (progress)
        m_progress = viewerFiniteProgress(*progress);
    setAccessibleName(label);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frameTimer->setSingleShot(true);
    // Never early: a wake before the frame's time would show nothing new.
    m_frameTimer->setTimerType(Qt::PreciseTimer);
    connect(m_frameTimer, &QTimer::timeout, this, [this] { advance(); });
    // The repaint is needed even when nothing starts or stops, since the motion setting alone
    // changes the drawn fraction.
    connect(&MotionPolicy::instance(), &MotionPolicy::reducedMotionChanged, this, [this] {
        syncAnimation();
        update();
    });
    syncAnimation();
}

void ViewerLoadingCanvas::setProgress(std::optional<double> progress)
{
    // Stored first, because both syncAnimation and the accessible value below read it. Passing no
    // progress makes the motion resume from m_heldMs.
    m_progress = progress ? std::optional(viewerFiniteProgress(*progress)) : std::nullopt;
    syncAnimation();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

void ViewerLoadingCanvas::setLabel(const QString &label)
{
    // Set before the accessible name, whose change notice may make a screen reader ask for the
    // label.
    m_label = label;
    setAccessibleName(label);
}

QString ViewerLoadingCanvas::accessibleValue() const
{
    return m_progress ? viewerProgressText(*m_progress) : QString();
}

bool ViewerLoadingCanvas::isAnimating() const
{
    return m_running;
}

ZorvelLoadingPainter ViewerLoadingCanvas::painterValues() const
{
    return { m_progress, m_t, m_reduceMotion, m_color, m_bar };
}

void ViewerLoadingCanvas::syncAnimation()
{
    // Refreshed before the early return, so that painting sees a new setting on a canvas that is
    // not running too.
    m_reduceMotion = MotionPolicy::instance().reducedMotion();
    const bool run = !m_progress && !m_reduceMotion && isVisible();
    if (run == m_running)
        return;
    if (run) {
        m_running = true;
        m_clock.start();
        advance();
        return;
    }
    // Stops where it is.
    m_heldMs = (m_heldMs + m_clock.elapsed()) % cycle.count();
    m_running = false;
    m_waitingForPaint = false;
    m_frameTimer->stop();
}

void ViewerLoadingCanvas::advance()
{
    if (!m_running)
        return;
    const QWindow *shownIn = window()->windowHandle();
    // Returns without starting the timer, so an unseen canvas costs no wakes. The clock runs on,
    // and the motion rejoins at the present time.
    if ((shownIn && !shownIn->isExposed()) || visibleRegion().isEmpty()) {
        m_waitingForPaint = true;
        return;
    }
    const qint64 duration = cycle.count();
    const qint64 step = frameInterval.count();
    const qint64 now = (m_heldMs + m_clock.elapsed()) % duration;
    // Rounds down to the frame grid: now = 1850 gives frame 1800 and t = 0.75.
    const qint64 frame = now - now % step;
    m_t = double(frame) / double(duration);
    const ZorvelLoadingPainter next = painterValues();
    // Painted at once: the frame's time has come, and a posted repaint would wake the loop once more.
    if (!next.drawsTheSameAs(m_painted))
        repaint(changedRect(next));
    // The next frame that draws something new, within a cycle.
    qint64 at = frame + step;
    // From frame 1800 the loop passes 1920, which looks the same, and stops at 2040, where the
    // fade has begun; with now = 1850 the timer sleeps 190 ms. The modulo lets the search run into
    // the next cycle.
    for (; at < frame + duration; at += step) {
        ZorvelLoadingPainter later = next;
        later.t = double(at % duration) / double(duration);
        if (!later.drawsTheSameAs(next))
            break;
    }
    m_frameTimer->start(int(std::max<qint64>(1, at - now)));
}

QRect ViewerLoadingCanvas::changedRect(const ZorvelLoadingPainter &next) const
{
    const ZorvelLoadingPainter &shown = m_painted;
    // These differences affect the whole drawn stretch, and the emblem is always repainted whole.
    if (!m_bar || next.fade() != shown.fade() || next.progress != shown.progress || next.color != shown.color
        || next.reduceMotion != shown.reduceMotion)
        return rect();
    // Only the end of the drawn stretch moved: from one end to the other, with the round caps and the
    // anti-aliasing around them.
    const double e = ZorvelLoadingPainter::barStrokeWidth(QSizeF(size()));
    // At width 200 and stroke 3, going from 0.5 to 0.6 moves the end from 100 to 119.7, and the
    // rectangle spans 97 to 123. Taking minimum and maximum also covers an end that moved back.
    const double from = e / 2 + (width() - e) * shown.drawnFraction();
    const double to = e / 2 + (width() - e) * next.drawnFraction();
    return QRectF(QPointF(std::min(from, to) - e / 2 - 1, 0), QPointF(std::max(from, to) + e / 2 + 1, height()))
               .toAlignedRect()
        & rect();
}

void ViewerLoadingCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Kept as the reference for advance and changedRect, so it must be the very value that is
    // painted.
    m_painted = painterValues();
    m_painted.paint(painter, size());
    // Shown again after a wait: the motion goes on from the next frame.
    if (m_waitingForPaint) {
        m_waitingForPaint = false;
        // Goes through the event loop because advance may call repaint, which must not happen
        // inside a paint event.
        m_frameTimer->start(0);
    }
}

void ViewerLoadingCanvas::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncAnimation();
}

void ViewerLoadingCanvas::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The widget already counts as invisible here, so this stops the timer and holds the time.
    syncAnimation();
}

ViewerLoadingIndicator::ViewerLoadingIndicator(
    double size, std::optional<QColor> color, const QString &label, QWidget *parent)
    : ViewerLoadingCanvas(false, std::nullopt, std::move(color), label, parent)
{
    setFixedSize(QSize(qRound(size), qRound(size)));
}

ViewerLoadingBar::ViewerLoadingBar(std::optional<double> progress, double height, const QString &label, QWidget *parent)
    : ViewerLoadingCanvas(true, progress, std::nullopt, label, parent)
{
    // The height also sets the stroke, up to 3: a bar 2 high is drawn 2 thick.
    setFixedHeight(qRound(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
