#pragma once

#include "contract/enum_names.h"
#include "pelvar_design_system/src/theme/pelvar_theme_data.h"

#include <QList>
#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

// The application's surfaces: rounded slabs of warm paper lit from the upper left. In the light theme
// they look like soft extruded plastic (a sand fill, a hairline light border, a light shadow towards the
// upper left and a dark one towards the lower right, inner edges on inset and relief surfaces); in the
// dark theme they are flat slate slabs with a simple drop shadow. UI thread.

// How a surface sits in the page. The order is part of the model.
enum class ViewerOvrikElevation { raised, inset, basePlate, relief };
template <> struct EnumNames<ViewerOvrikElevation>
{
    static constexpr std::array<std::string_view, 4> names { "raised", "inset", "basePlate", "relief" };
};

// "ViewerOvrikElevation.raised" …
QString toString(ViewerOvrikElevation elevation);

// The bytes of the blurred shadows and inner edges kept for surfaces of one size and look to share,
// and what they are held to: the least recently used go first.
qsizetype viewerOvrikSharedSurfaceBytes();
qsizetype viewerOvrikSharedSurfaceBudget();

// How a surface clips its content: not at all, or to its rounded rectangle.
enum class ViewerOvrikClip { none, antiAlias };

// One box shadow: the surface's rounded rectangle moved by `offset`, grown by `spreadRadius` (negative
// shrinks it, corner radii included) and blurred by `blurRadius`.
struct ViewerOvrikBoxShadow
{
    QColor color;
    QPointF offset;
    double blurRadius = 0;
    double spreadRadius = 0;

    // Offset, blur and spread multiplied by `factor`; the colour stays.
    ViewerOvrikBoxShadow scaled(double factor) const;
    // Every value interpolated; a missing end is the present end scaled to nothing.
    static ViewerOvrikBoxShadow lerp(
        const std::optional<ViewerOvrikBoxShadow> &a, const std::optional<ViewerOvrikBoxShadow> &b, double t);

    bool operator==(const ViewerOvrikBoxShadow &) const = default;
};

// The box a surface draws: shadows in order under a rounded fill with a border inside its edge.
struct ViewerOvrikDecoration
{
    QColor fill;
    PelvarBorderSide border;
    double radius = 0;
    QList<ViewerOvrikBoxShadow> shadows;

    // Fill, border, radius and shadows (pairwise) interpolated.
    static ViewerOvrikDecoration lerp(const ViewerOvrikDecoration &a, const ViewerOvrikDecoration &b, double t);

    bool operator==(const ViewerOvrikDecoration &) const = default;
};

// What a surface's look depends on besides the theme.
struct ViewerOvrikSurfaceLook
{
    double radius = 0; // callers use 12 to 28
    ViewerOvrikElevation elevation = ViewerOvrikElevation::raised;
    bool highlighted = false; // pointer over it or focus inside: accent border, inner accent stroke
    bool focused = false; // keyboard focus: solid accent border and a 1 px accent ring
    bool lifted = false; // raised surfaces: stronger shadows, brighter border
    std::optional<double> opacity; // of the fill, clamped to 0..1; none is 1
    double depth = 1; // shadow and edge strength, clamped to 0.55..1.4

    bool operator==(const ViewerOvrikSurfaceLook &) const = default;
};

class ViewerOvrikNeumorphism
{
public:
    static constexpr double minDepth = 0.55;
    static constexpr double maxDepth = 1.4;

    static double clampDepth(double depth);
    // The light theme's decoration: sand fill, paper border, paper highlight and stone shade.
    static ViewerOvrikDecoration decoration(bool highlighted, ViewerOvrikElevation elevation, bool focused, bool lifted,
        std::optional<double> opacity, double depth, double radius);
    static ViewerOvrikDecoration decoration(const ViewerOvrikSurfaceLook &look);
    // The dark theme's decoration: a slate slab with one drop shadow; highlight, lift and depth do not show.
    static ViewerOvrikDecoration darkDecoration(const ViewerOvrikSurfaceLook &look);
    // The decoration of `look` in `theme`'s brightness.
    static ViewerOvrikDecoration decorationIn(const PelvarThemeData &theme, const ViewerOvrikSurfaceLook &look);
};

// A surface holding one child inside a padding. The surface paints its decoration (an anti-aliased fill
// and border); the content is cut on whole pixels just inside the rounded edge. Its shadows fall outside
// its rectangle without taking layout space (they are drawn by a graphics effect on the surface, so a
// parent's clip cuts them, and the surface must not get another graphics effect). Inset and relief
// surfaces in the light theme get an inner-edge layer above the content, named
// "viewer-ovrik-inset-edge" or "viewer-ovrik-relief-edge", that ignores the pointer.
//
// Every change of the look of a shown surface animates over 140 ms (ease-out cubic; instant under reduced
// motion): fill, border, radius and shadows interpolate. A change of the theme applies at once. Fixed sizes and size
// constraints are the widget's own (setFixedWidth, setMinimumSize …); the caller's object name keys
// the surface.
class ViewerOvrikSurface : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds animationDuration { 140 };

    ViewerOvrikSurface(double radius, ViewerOvrikElevation elevation, QWidget *parent = nullptr);
    explicit ViewerOvrikSurface(const ViewerOvrikSurfaceLook &look, QWidget *parent = nullptr);
    ~ViewerOvrikSurface() override;

    // The content; the surface takes ownership and deletes the previous child.
    void setChild(QWidget *child);
    QWidget *child() const { return m_child; }

    QMargins padding() const;
    void setPadding(const QMargins &padding);

    const ViewerOvrikSurfaceLook &look() const { return m_look; }
    // Several changes at once make one animation.
    void setLook(const ViewerOvrikSurfaceLook &look);
    void setRadius(double radius);
    void setElevation(ViewerOvrikElevation elevation);
    void setHighlighted(bool highlighted);
    void setFocused(bool focused);
    void setLifted(bool lifted);
    void setOpacity(std::optional<double> opacity);
    void setDepth(double depth);

    ViewerOvrikClip clipBehavior() const { return m_clip; }
    void setClipBehavior(ViewerOvrikClip clip);

    // What is painted now (mid-animation, a blend) and what the look settles to.
    const ViewerOvrikDecoration &decoration() const { return m_current; }
    ViewerOvrikDecoration targetDecoration() const;
    bool isAnimating() const;
    // How far the settled look's drop shadows (those cast down or to the right) visibly reach past the
    // right and bottom edges: a sigma and a half of their blur, where they are down to a level or two.
    // A parent that leaves this room beside the surface does not cut them square. (The light glows cast
    // up and left fade unseen on the panel.)
    QSize dropShadowReach() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void settle(bool animate);
    void syncEdgeLayer();

    ViewerOvrikSurfaceLook m_look;
    ViewerOvrikClip m_clip = ViewerOvrikClip::antiAlias;
    ViewerOvrikDecoration m_from;
    ViewerOvrikDecoration m_current;
    ViewerOvrikDecoration m_target;
    QWidget *m_frame = nullptr;
    QVBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_child;
    QWidget *m_edgeLayer = nullptr;
    QVariantAnimation *m_animation = nullptr;
};

// The plain base plate of side panels: radius 20, base plate, depth 1, clipped anti-aliased.
class ViewerOvrikPanel : public ViewerOvrikSurface
{
    Q_OBJECT

public:
    explicit ViewerOvrikPanel(QWidget *child = nullptr, const QMargins &padding = {}, QWidget *parent = nullptr);
};
