#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <QColor>
#include <QElapsedTimer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

class QPainter;
class QTimer;

// The two loading elements, which share one animated drawing: a small emblem that draws itself over and
// over, and a thin full-width bar, animated or showing a known fraction. UI thread.

// One frame of the loading drawing.
struct ZorvelLoadingPainter
{
    static constexpr QColor defaultColor = pelvarArgb(0xFF5D5FEF);

    std::optional<double> progress; // already finite and within 0..1
    double t = 0; // the animation's value, 0..1
    bool reduceMotion = false;
    std::optional<QColor> color;
    bool bar = false;

    // How much of the outline or bar is drawn: the progress; else whole under reduced motion; else the
    // ease-in-out cubic of t / 0.72, so the outline draws itself in the first 72 % of each cycle.
    double drawnFraction() const;
    // The opacity of the active drawing: it fades out over the last 18 % of an indeterminate cycle.
    double fade() const;
    // The emblem's stroke width at an area: 0.043 of its shorter side, within 1.4..3.2.
    static double emblemStrokeWidth(const QSizeF &area);
    // The bar's stroke width at an area: its height, at most 3.
    static double barStrokeWidth(const QSizeF &area);

    // Draws nothing when the area is empty.
    void paint(QPainter &painter, const QSizeF &area) const;
    // Whether both draw the same picture (at different times of the cycle, perhaps).
    bool drawsTheSameAs(const ZorvelLoadingPainter &other) const;

    bool operator==(const ZorvelLoadingPainter &) const = default;
};

// The animated canvas both elements are: it carries the screen-reader label and, with a progress, the
// value "43 %" (the rounded percentage, a blank and a per-cent sign). Without a progress it repeats a
// 2400 ms cycle while it is shown and motion is allowed; with one, or under reduced motion, it stands still.
// The motion shows a frame every `frameInterval` at most, and wakes only for a frame that draws something
// new; the bar repaints only the stretch its end moved over while the fade does not change. A wake that
// finds nothing of it on the screen (the window not exposed, the widget scrolled or covered away) waits
// for the next paint of the widget instead of going on.
class ViewerLoadingCanvas : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds cycle { 2400 };
    static constexpr std::chrono::milliseconds frameInterval { 120 };

    ViewerLoadingCanvas(bool bar, std::optional<double> progress, std::optional<QColor> color, const QString &label,
        QWidget *parent = nullptr);

    std::optional<double> progress() const { return m_progress; }
    void setProgress(std::optional<double> progress);
    QString label() const { return m_label; }
    void setLabel(const QString &label);

    // What screen readers hear as the value: "43 %" with a progress, empty without.
    QString accessibleValue() const;
    bool isAnimating() const;
    // Animating, but nothing of it was on the screen at its last frame: it waits for its next paint.
    bool isWaitingToBeShown() const { return m_waitingForPaint; }
    // The frame painted now.
    ZorvelLoadingPainter painterValues() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void syncAnimation();
    // The time into the cycle now, on the frame grid.
    double frameTime() const;
    // Shows the frame of the present time and sleeps until the next frame that draws something new.
    void advance();
    // What changes on the screen from the painted frame to `next`.
    QRect changedRect(const ZorvelLoadingPainter &next) const;

    bool m_bar;
    std::optional<double> m_progress;
    std::optional<QColor> m_color;
    QString m_label;
    bool m_reduceMotion = false;
    // Running: the motion goes on (it may wait for a paint while nothing of it shows).
    bool m_running = false;
    bool m_waitingForPaint = false;
    QElapsedTimer m_clock;
    // The time into the cycle when the motion last stopped; the clock counts on from it.
    qint64 m_heldMs = 0;
    double m_t = 0;
    QTimer *m_frameTimer;
    ZorvelLoadingPainter m_painted;
};

// A square emblem drawing itself; `size` is 32 in panels and 18 inside buttons and rows, `color` white,
// 0xFF625BFF or none (the gradient). It never shows progress.
class ViewerLoadingIndicator : public ViewerLoadingCanvas
{
    Q_OBJECT

public:
    explicit ViewerLoadingIndicator(double size = 32, std::optional<QColor> color = std::nullopt,
        const QString &label = {}, QWidget *parent = nullptr);
};

// A bar as wide as its parent allows and `height` (2 or 3) high, in the gradient colours; animated
// without a progress, else showing the fraction done.
class ViewerLoadingBar : public ViewerLoadingCanvas
{
    Q_OBJECT

public:
    explicit ViewerLoadingBar(std::optional<double> progress = std::nullopt, double height = 3,
        const QString &label = {}, QWidget *parent = nullptr);
};

// 0 for a value that is not a number or is infinite; otherwise the value clamped to 0..1.
double viewerFiniteProgress(double value);
// "43 %" for 0.426.
QString viewerProgressText(double progress);
