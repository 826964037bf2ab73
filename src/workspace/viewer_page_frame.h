#pragma once

// The page's frame pieces: the top-bar button, the breadcrumb path and the two headers above an
// open project or a standalone photo. Each takes its configuration anew on every page rebuild.

#include "src/package/viewer_models.h"
#include "theme/viewer_ovrik_surface.h"

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;

// Glyphs of the bundled Material Icons fonts used by the frame.
namespace ViewerFrameGlyph {
inline constexpr char32_t personOutline = 0xE7FF;
inline constexpr char32_t cloudQueue = 0xE2C2;
inline constexpr char32_t cloudDone = 0xE2BF;
inline constexpr char32_t groups = 0xF233;
inline constexpr char32_t notificationsNone = 0xE7F5;
inline constexpr char32_t zoomOut = 0xE900;
inline constexpr char32_t zoomIn = 0xE8FF;
inline constexpr char32_t fitScreen = 0xEA10;
inline constexpr char32_t rotateRight = 0xE41A;
inline constexpr char32_t fullscreen = 0xE5D0;
inline constexpr char32_t fullscreenExit = 0xE5D1;
inline constexpr char32_t edit = 0xE3C9;
inline constexpr char32_t settings = 0xE8B8;
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t folderOpen = 0xE2C8;
inline constexpr char32_t home = 0xE88A;
inline constexpr char32_t chevronRight = 0xE5CC;
inline constexpr char32_t folder = 0xE2C7;
inline constexpr char32_t meetingRoom = 0xEB4F;
inline constexpr char32_t photo = 0xE410;
inline constexpr char32_t map = 0xE55B;
inline constexpr char32_t image = 0xE3F4;
inline constexpr char32_t photoLibrary = 0xE413;
inline constexpr char32_t arrowBack = 0xE5C4;
inline constexpr char32_t lock = 0xE897;
inline constexpr char32_t addPhoto = 0xE43E;
} // namespace ViewerFrameGlyph

// An icon of the frame in the given colour (at 42 % when disabled).
QIcon viewerFrameIcon(char32_t glyph, const QColor &color);

// A 48 × 48 button of the top bar: a surface that gives all the feedback around a flat icon button.
class ViewerTopbarActionButton : public QWidget
{
    Q_OBJECT

public:
    struct Config
    {
        QString surfaceKey;
        QString buttonKey; // empty: the button has no key of its own
        QString tooltip;
        std::function<void()> onPressed; // none: disabled
        char32_t glyph = 0;
        bool selected = false;
        // An 8-pixel dot in the given colour over the icon's corner, or a number badge.
        std::optional<QColor> dot;
        int badgeCount = 0;
        QString badgeKey;
    };

    explicit ViewerTopbarActionButton(QWidget *parent = nullptr);
    ~ViewerTopbarActionButton() override;

    void setConfig(Config config);
    const Config &config() const { return m_config; }
    bool isEnabledButton() const { return static_cast<bool>(m_config.onPressed); }
    QToolButton *button() const { return m_button; }
    ViewerOvrikSurface *surface() const { return m_surface; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The surface lies in this button's parent, over the button, so that its shadows are not cut at
    // the button's rectangle; it follows the button's place and visibility.
    void hostSurface();
    void setHovered(bool hovered);
    void setFocused(bool focused);
    void setPressed(bool pressed);
    void syncLook();
    // Keeps the dot and then the badge above everything else on the surface.
    void raiseMarks();

    Config m_config;
    QPointer<ViewerOvrikSurface> m_surface;
    QToolButton *m_button = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_dot = nullptr;
    bool m_hovered = false;
    bool m_focused = false;
    bool m_pressed = false;
    bool m_configured = false;
    QColor m_iconColor;
};

struct ViewerBreadcrumbItem
{
    QString label;
    std::optional<char32_t> icon;
    QString key;
    std::function<void()> onPressed;
};

// A row of breadcrumb entries with a chevron before every entry but the first; the last is plain text.
class ViewerBreadcrumbPath : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerBreadcrumbPath(QWidget *parent = nullptr);
    // Builds the entries again only when their texts, icons, keys or enabled states differ.
    void setItems(QList<ViewerBreadcrumbItem> items);

private:
    QHBoxLayout *m_layout = nullptr;
    QList<ViewerBreadcrumbItem> m_items;
    bool m_built = false;
};

// The breadcrumbs and the counts of an open project.
class ViewerProjectHeader : public QWidget
{
    Q_OBJECT

public:
    struct Config
    {
        std::shared_ptr<const ViewerProjectPackage> package;
        std::optional<ViewerCapture> capture;
        bool busy = false;
        std::function<void()> onOpenHome;
        std::function<void()> onOpenProjects;
        std::function<void()> onOpenProjectOverview;
        std::function<void(const QString &floorLevelId)> onOpenFloorOverview;
    };

    explicit ViewerProjectHeader(QWidget *parent = nullptr);
    void setConfig(Config config);

    // The breadcrumb items of a configuration, in order.
    static QList<ViewerBreadcrumbItem> breadcrumbItems(const Config &config);

private:
    ViewerBreadcrumbPath *m_path = nullptr;
    QList<QLabel *> m_metricValues;
    QList<QWidget *> m_metrics;
};

// The breadcrumbs and the pixel size of a photo opened on its own.
class ViewerStandaloneImageHeader : public QWidget
{
    Q_OBJECT

public:
    struct Config
    {
        QString imagePath;
        ZorvelCapture capture;
        bool busy = false;
        std::function<void()> onOpenHome;
    };

    explicit ViewerStandaloneImageHeader(QWidget *parent = nullptr);
    void setConfig(Config config);

private:
    ViewerBreadcrumbPath *m_path = nullptr;
    QLabel *m_size = nullptr;
};
