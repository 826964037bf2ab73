#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <optional>

class QAbstractAnimation;
class QPainter;
class QVariantAnimation;
class ViewerBrandLockup;
class ViewerLaunchDestination;

// The launch intro: for 3.6 s a construction drawing of the emblem is measured out and drawn, the brand
// lockup fades in in the middle and flies into its place in the top bar, which a ViewerLaunchDestination
// marks. It plays at most once, over the application (the backdrop with the pages), and never when
// disabled or when motion is reduced. UI thread.
//
// The child always stays in the tree; while the intro covers it, an overlay (object name
// "viewer-launch-intro") lies above it, takes the pointer and the keyboard focus, and Escape or its
// "Preskoči" button ends the intro. Meanwhile the child cannot take the focus, and assistive technology
// finds its holder invisible and without children. The flying lockup is "viewer-launch-docking-brand".
class ViewerLaunchIntro : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds duration { 3600 };

    enum class State { notStarted, running, finished };

    ViewerLaunchIntro(QWidget *child, bool enabled, QWidget *parent = nullptr);
    ~ViewerLaunchIntro() override;

    QWidget *child() const { return m_child; }
    State state() const;
    // Whether the intro covers the application.
    bool isCovering() const { return m_covering; }
    // Ends the intro at once: stops the animation and uncovers the application.
    void finish();

    // The animation's value, 0..1 over the 3.6 s.
    double value() const;
    // The animation itself, for stepping through the timeline.
    QAbstractAnimation *animation() const;

    // The registered destination's rectangle in the intro's coordinates, once it has been laid out.
    std::optional<QRectF> destinationRect() const { return m_destinationRect; }
    // Where the flying lockup is at the current value: from a rectangle 70 high and min(W − 48, 280) wide
    // in the centre to the destination (or staying in the centre without one).
    QRectF dockingRect() const;
    ViewerBrandLockup *dockingLockup() const;

    // (t − start) / (end − start), clamped to 0..1 and eased in and out (cubic). Every part of the
    // timeline is one such phase.
    static double phase(double t, double start, double end);
    // Paints the construction drawing of the emblem at the animation value `t` into the square `area`.
    static void paintConstruction(QPainter &painter, const QRectF &area, double t);

Q_SIGNALS:
    void coveringChanged(bool covering);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class ViewerLaunchDestination;
    void registerDestination(ViewerLaunchDestination *destination);
    void syncWithMotionPolicy();
    void tick();
    void setCovering(bool covering);
    void updateDestinationRect();

    QWidget *m_child;
    // Holds the child; hidden from assistive technology while the intro covers it.
    QWidget *m_content;
    QWidget *m_overlay;
    QVariantAnimation *m_controller;
    bool m_covering;
    bool m_started = false;
    QPointer<ViewerLaunchDestination> m_destination;
    std::optional<QRectF> m_destinationRect;
};

// The spot of the top bar where the lockup lands. It shows its child, hidden (keeping its place) while an
// intro above it covers the application, and tells that intro where it is. Without an intro above it the
// child simply shows.
class ViewerLaunchDestination : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerLaunchDestination(QWidget *child, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void attach();
    void sync();

    QWidget *m_child;
    QPointer<ViewerLaunchIntro> m_intro;
};
