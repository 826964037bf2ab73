// The page's frame: built once, then given the page state on every rebuild. The top bar with its
// buttons in their order, the tab strip, the content area (home, package workspace, standalone
// photo), the canvas host with its empty state and overlays, the presentation view, the busy bar
// and the keyboard shortcuts.

#include "src/workspace/viewer_page.h"

#include "src/look/viewer_brand_mark.h"
#include "src/look/viewer_launch_intro.h"
#include "src/structure_dialogs/unorganized_grid.h"
#include "src/workspace/viewer_page_layout.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_focus_region.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QApplication>
#include <QChildEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>

namespace {

// Shared by two views: the empty canvas page and the presentation screen both paint this as their
// window colour, so a change here shows in both. The warm grey below is for the icon and the small
// text of the empty page.
const QColor kPresentationBackground = QColor::fromRgb(0x12, 0x16, 0x1C);
const QColor kWarmGrey = QColor::fromRgb(0xD8, 0xD2, 0xCA);
// Zooming in passes 1.12 and zooming out passes 1 / 1.12 (about 0.893), so the two factors
// multiply to 1. The top bar and the presentation toolbar both use it.
constexpr double kZoomStep = 1.12;
// On the content: a project took the home's place while the home had the focus; its canvas takes it.
constexpr char kCanvasTakesFocus[] = "viewerCanvasTakesFocus";

// A real widget instead of layout spacing, because the caller can hide it, give it a property or
// resize it later. A hidden widget takes no room in a layout, so the gap goes away with what it
// belongs to.
QWidget *gap(int width, QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedSize(width, 1);
    return spacer;
}

// The surface gets an object name only when a key is given, and a null child leaves it empty. The
// inner widget stays the caller's handle: the workspaces keep it as the slot that is filled later.
QWidget *panelWith(QWidget *child, QWidget *parent, const QString &key = {})
{
    auto *surface = new ViewerOvrikSurface(20, ViewerOvrikElevation::basePlate, parent);
    surface->setDepth(1);
    surface->setClipBehavior(ViewerOvrikClip::antiAlias);
    if (!key.isEmpty())
        surface->setObjectName(key);
    if (child)
        surface->setChild(child);
    return surface;
}

// Moves `child` into `slot` (filling it) unless it is there already.
void placeInto(QWidget *child, QWidget *slot)
{
    // A null slot leaves the child where it is. rebuild() relies on that on the home screen and,
    // for the right panel, in the presentation, where there is no slot for it. A child already in
    // its slot is not added again, so an ordinary rebuild does not disturb the layout.
    if (!child || !slot || child->parentWidget() == slot)
        return;
    auto *layout = slot->layout();
    // A slot may come without a layout, as the package, standalone and presentation slots do. It
    // gets one on first use and keeps it for later moves.
    if (!layout) {
        layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(child);
    // Needed because the canvas host and the right panel may have been hidden explicitly when they
    // were built, and adding a widget to a layout does not undo an explicit hide.
    child->show();
}

QToolButton *presentationButton(const QString &key, const QString &tooltip, char32_t glyph, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setFixedSize(42, 42);
    button->setIconSize(QSize(21, 21));
    button->setIcon(viewerFrameIcon(glyph, QColor::fromRgb(0xF4, 0xF2, 0xEE)));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QToolButton { background: #2E3238; border: none; border-radius: 11px; }"
                                         "QToolButton:hover { background: #5D5FEF; }"
                                         "QToolButton:pressed { background: #3C3EB8; }"));
    return button;
}

// Name of the dynamic property on the brand box that holds the width from which the wide brand
// fits. updateTopBar() changes it when a project title appears or goes, and the next fit reads it
// back.
constexpr char kBrandThreshold[] = "brandThreshold";
// The top-bar entry a button or the gap before it belongs to.
constexpr char kTopbarEntry[] = "before";
constexpr int kBrandWide = 220;
constexpr int kBrandCompact = 42;
// Used twice: as the spacing after the brand box in the row and as a deduction in fitBrandBox().
// Both have to use the same value, or the brand would switch at the wrong width.
constexpr int kTitleGap = 12;

// The width of the bar's button row (the buttons and the gaps before them) with the entries `shown` shows.
int buttonRowWidth(QWidget *bar, const std::function<bool(const QWidget *)> &shown)
{
    int width = 0;
    // Only direct children of the bar carrying the entry property are counted. The brand box and
    // the title area have no such property, so they stay out of the sum.
    for (QObject *object : bar->children()) {
        auto *widget = qobject_cast<QWidget *>(object);
        // An unset property is an invalid QVariant, which is the test for belonging to the row. Of
        // the two widths the larger counts: a gap has no layout and hence an invalid size hint of
        // -1, so its fixed width is taken, while a button may report its need through the hint.
        if (widget && widget->property(kTopbarEntry).isValid() && shown(widget))
            width += std::max(widget->minimumWidth(), widget->minimumSizeHint().width());
    }
    return width;
}

// The brand box is 220 wide while the title area (the bar less its button row) has the threshold's
// width, else 42: a narrow window keeps every button on screen.
void fitBrandBox(QWidget *brandBox, int buttons)
{
    QWidget *bar = brandBox->parentWidget();
    if (!bar)
        return;
    // With a bar of 1000 and a button row of 600, 1000 - 600 - 12 = 388 is available. At a
    // threshold of 220 the brand is 220 wide; at the 440 used with a project title it shrinks to
    // 42 and the title gets the rest.
    const int available = bar->width() - buttons - kTitleGap;
    const int threshold = brandBox->property(kBrandThreshold).toInt();
    const int width = available >= threshold ? kBrandWide : kBrandCompact;
    if (brandBox->minimumWidth() == width && brandBox->maximumWidth() == width)
        return;
    brandBox->setFixedWidth(width);
}

// Measures the row as it stands now, for a bar that changed width. The test is isHidden() and not
// isVisible(), because isVisible() is also false for every button while the window itself is not
// shown, which would make the row look empty.
void fitBrandBox(QWidget *brandBox)
{
    if (QWidget *bar = brandBox->parentWidget())
        fitBrandBox(brandBox, buttonRowWidth(bar, [](const QWidget *w) { return !w->isHidden(); }));
}

// Fits the brand box again whenever the bar changes width.
class BrandBoxFitter : public QObject
{
public:
    // Owned by the brand box and therefore destroyed with it. The box must already have the bar as
    // its parent here, since the filter is installed on that parent straight away.
    explicit BrandBoxFitter(QWidget *brandBox)
        : QObject(brandBox)
        , m_brandBox(brandBox)
    {
        brandBox->parentWidget()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A change of height alone does not affect the fit and is ignored. The handler returns
        // false so that the bar still receives its own resize event.
        if (watched == m_brandBox->parentWidget() && event->type() == QEvent::Resize
            && static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width())
            fitBrandBox(m_brandBox);
        return false;
    }

private:
    QWidget *m_brandBox;
};

} // namespace

ViewerElidedTitleLabel::ViewerElidedTitleLabel(QWidget *parent)
    : QLabel(parent)
{
    // Plain text keeps a project name with markup characters literal, and a single line is what
    // the eliding works on.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

// The full text is kept apart because the label's own text() may hold the shortened form. Callers
// must set the title here: a direct setText() would be replaced by the old title at the next
// resize or font change.
void ViewerElidedTitleLabel::setFullText(const QString &text)
{
    m_fullText = text;
    elide();
}

QSize ViewerElidedTitleLabel::minimumSizeHint() const
{
    // A zero minimum width keeps a long project name from holding the window wide; the title may
    // shrink to nothing before a button is pushed out. The height still comes from QLabel, so the
    // line is not cut vertically.
    return {0, QLabel::minimumSizeHint().height()};
}

void ViewerElidedTitleLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ViewerElidedTitleLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // A new font changes the width of the same text, so the cut has to be worked out again even
    // though the label's size may be unchanged.
    if (event->type() == QEvent::FontChange)
        elide();
}

void ViewerElidedTitleLabel::elide()
{
    // Each pass starts from the full text, not from what is shown. A title cut to "Ground fl…" in
    // a narrow window thus gets its letters back when the window grows. The width is kept at 0 or
    // more for a label smaller than its margins.
    const int width = contentsRect().width();
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(0, width));
    // Setting a label's text asks for a new layout, which can lead back to a resize and to this
    // method. Setting it only when it differs lets that settle.
    if (shown != text())
        setText(shown);
}

// Only the first direct child is stretched over the whole stack; the others are overlays that
// onLayout has to place. Qt keeps the children in stacking order, so raising the first child or
// lowering another one beneath it changes which one fills the area.
void ViewerOverlayStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (!children.isEmpty())
        children.first()->setGeometry(rect());
    if (onLayout)
        onLayout(event->size());
}

void ViewerOverlayStack::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Overlays are placed by hand, so the stack watches each child widget for layout requests.
    // Children that are not widgets have no geometry and are passed over.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
}

// An overlay whose content now wants another size gets a LayoutRequest, but no layout of the stack
// would react to it. Its own layout is activated first, so that the size hint read by onLayout is
// current, and then the overlays are placed again. The event still reaches the child through the
// base result.
bool ViewerOverlayStack::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && onLayout) {
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->layout())
            widget->layout()->activate();
        onLayout(size());
    }
    return QWidget::eventFilter(watched, event);
}

ViewerStatusStopPlacer::ViewerStatusStopPlacer(QWidget *line, QWidget *stop)
    : QObject(line)
    , m_line(line)
    , m_stop(stop)
{
    // Both widgets are watched: the line because its place decides where the button goes, the
    // button because showing it or changing its size calls for a new position. The placer is a
    // child of the line and goes with it.
    line->installEventFilter(this);
    stop->installEventFilter(this);
}

bool ViewerStatusStopPlacer::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show) && m_line && m_stop) {
        // Centred on the line's text (above its bottom margin), 24 from the right edge.
        const QRect line = m_line->geometry();
        const QSize size = m_stop->sizeHint();
        const int textMiddle = line.top() + (line.height() - m_line->contentsMargins().bottom()) / 2;
        // Both widgets are children of the page, so the line's geometry can be used directly.
        // QRect::right() is left + width - 1, hence the + 1. For a line at 0, 760 sized 1000 x 30
        // with a bottom margin of 6 and an 80 x 24 button: x = 999 - 24 - 80 + 1 = 896 and y = 760
        // + 12 - 12 = 760.
        const QRect place(line.right() - 24 - size.width() + 1, textMiddle - size.height() / 2, size.width(), size.height());
        // Moving the button sends Move and Resize events that come back to this filter. The
        // comparison ends that loop, because the second pass computes the same rectangle.
        if (m_stop->geometry() != place)
            m_stop->setGeometry(place);
    }
    return QObject::eventFilter(watched, event);
}

void ZorvelViewerPageState::buildWidgets()
{
    // Set before anything else is built, because buildTopBar() and buildContentWidgets() take
    // their widgets from it. The order below matters too: the top bar needs the workspace screen,
    // and the home panel needs the content stack.
    m_widgets = std::make_unique<ViewerPageWidgets>();
    ViewerPageWidgets &w = *m_widgets;

    auto *pageLayout = new QVBoxLayout(m_page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    w.screens = new QStackedWidget(m_page);
    pageLayout->addWidget(w.screens, 1);
    m_statusLine = new QLabel(m_page);
    m_statusLine->setObjectName(QStringLiteral("viewer-status-line"));
    // Messages carry server texts: never read as rich text.
    m_statusLine->setTextFormat(Qt::PlainText);
    // A long message wraps rather than widening the window.
    m_statusLine->setWordWrap(true);
    m_statusLine->setContentsMargins(24, 0, 24, 6);
    pageLayout->addWidget(m_statusLine);
    // The stop of long work floats at the line's right end, over its margin, so that the page keeps
    // its layout when it comes and goes; the line leaves room for it meanwhile.
    w.statusStop = viewerDialogActionButton(QStringLiteral("Ustavi"), "text", std::nullopt);
    // The button is a child of the page but in none of its layouts, so the placer alone decides
    // its geometry. It starts hidden and rebuild() shows it while there is work that can be
    // stopped.
    w.statusStop->setParent(m_page);
    w.statusStop->setObjectName(QStringLiteral("viewer-status-stop"));
    w.statusStop->hide();
    new ViewerStatusStopPlacer(m_statusLine, w.statusStop);
    QObject::connect(w.statusStop, &QPushButton::clicked, this, [this] {
        // The button is disabled after the first press so that the same work is not cancelled
        // twice. rebuild() sets its enabled state again when it next brings the button up from
        // hidden.
        if (m_life.stoppable) {
            m_life.stoppable->cancel();
            m_widgets->statusStop->setEnabled(false);
        }
    });

    // Workspace screen: top bar over the workspace area.
    w.workspaceScreen = new QWidget(w.screens);
    w.workspaceScreen->setObjectName(QStringLiteral("viewer-workspace-screen"));
    auto *workspaceLayout = new QVBoxLayout(w.workspaceScreen);
    workspaceLayout->setContentsMargins(0, 0, 0, 0);
    workspaceLayout->setSpacing(0);
    buildTopBar(workspaceLayout);

    // The margins lie on a wrapper outside the overlay stack, so the stack's own edges are those
    // of the visible area and the busy bar at its top lines up with the content.
    auto *areaMargin = new QWidget(w.workspaceScreen);
    auto *areaLayout = new QVBoxLayout(areaMargin);
    areaLayout->setContentsMargins(20, 12, 20, 20);
    w.workspaceArea = new ViewerOverlayStack(areaMargin);
    w.workspaceArea->setObjectName(QStringLiteral("viewer-workspace"));
    areaLayout->addWidget(w.workspaceArea);
    workspaceLayout->addWidget(areaMargin, 1);

    // Must be the first child of the workspace area, because the overlay stack stretches its first
    // child over the whole area. The busy bar is created after it and floats above.
    auto *column = new QWidget(w.workspaceArea);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_tabStrip = new ViewerWorkspaceTabs(column);
    m_tabStrip->hide();
    columnLayout->addWidget(m_tabStrip);
    // A widget and not layout spacing, so that updateTabStrip() can hide the 8 pixels together
    // with the strip. gap() makes it 1 high, which the next line changes.
    w.tabGap = gap(1, column);
    w.tabGap->setFixedHeight(8);
    columnLayout->addWidget(w.tabGap);
    w.content = new QStackedWidget(column);
    w.content->setObjectName(QStringLiteral("viewer-content"));
    // Its screens rebuild and disable their parts (a busy phase, a publish): the focus stays inside.
    markViewerFocusRegion(w.content);
    columnLayout->addWidget(w.content, 1);

    w.busyBar = new ViewerLoadingBar(std::nullopt, 2, QStringLiteral("Nalaganje"), w.workspaceArea);
    w.busyBar->setObjectName(QStringLiteral("viewer-busy-bar"));
    w.busyBar->hide();
    // The busy bar lies over the top two pixels of the area and is in no layout, so the content
    // does not jump when work starts or ends.
    w.workspaceArea->onLayout = [this](const QSize &size) {
        if (m_widgets && m_widgets->busyBar)
            m_widgets->busyBar->setGeometry(0, 0, size.width(), 2);
    };

    // Only home is built now; the workspaces and the presentation view are built when first shown.
    buildContentWidgets();
    w.screens->addWidget(w.workspaceScreen);
    installShortcuts();
}

void ZorvelViewerPageState::buildTopBar(QVBoxLayout *into)
{
    ViewerPageWidgets &w = *m_widgets;
    auto *margin = new QWidget(w.workspaceScreen);
    auto *marginLayout = new QVBoxLayout(margin);
    marginLayout->setContentsMargins(20, 20, 20, 0);
    auto *surface = new ViewerOvrikSurface(28, ViewerOvrikElevation::raised, margin);
    surface->setObjectName(QStringLiteral("viewer-ovrik-topbar"));
    surface->setLifted(true);
    surface->setDepth(1.24);
    // The vertical spacing lies inside the bar, so that the buttons' shadows have room in it.
    surface->setPadding(QMargins(16, 0, 16, 0));
    surface->setMinimumHeight(76);
    marginLayout->addWidget(surface);
    into->addWidget(margin);

    // The row is built in the surface's content frame (its first child), where setChild puts it.
    auto *bar = new QWidget(surface->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(0);
    auto *lockup = new ViewerBrandLockup;
    lockup->setObjectName(QStringLiteral("viewer-brand-lockup"));
    w.brandBox = new ViewerLaunchDestination(lockup, bar);
    w.brandBox->setFixedWidth(kBrandWide);
    w.brandBox->setProperty(kBrandThreshold, kBrandWide);
    // Comes after the brand box has been created with the bar as parent, which the fitter needs.
    // It is owned by the box, so no pointer to it is kept.
    new BrandBoxFitter(w.brandBox);
    row->addWidget(w.brandBox);
    row->addSpacing(kTitleGap);
    // The title sits in an area of its own that takes all the spare width. When the title is
    // hidden on the home screen the area remains, so the buttons stay at the right end.
    auto *titleArea = new QWidget(bar);
    w.projectTitle = new ViewerElidedTitleLabel(titleArea);
    w.projectTitle->setObjectName(QStringLiteral("viewer-project-title"));
    QFont titleFont = w.projectTitle->font();
    titleFont.setPixelSize(16);
    titleFont.setWeight(QFont::Bold);
    w.projectTitle->setFont(titleFont);
    w.projectTitle->setMinimumWidth(0);
    // The Ignored policy makes the layout disregard the title's preferred width: it gets whatever
    // is left, and the label shortens its text to that.
    w.projectTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *titleLayout = new QHBoxLayout(titleArea);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(w.projectTitle);
    titleArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(titleArea, 1);

    // Buttons in their order with the gaps before them.
    const QList<std::pair<QString, int>> order{
        {QStringLiteral("account"), 0}, {QStringLiteral("cloud"), 8}, {QStringLiteral("teams"), 8},
        {QStringLiteral("notifications"), 8}, {QStringLiteral("zoom-out"), 8}, {QStringLiteral("zoom-in"), 6},
        {QStringLiteral("fit"), 6}, {QStringLiteral("rotate"), 6}, {QStringLiteral("presentation"), 6},
        {QStringLiteral("export"), 8}, {QStringLiteral("editor"), 8}, {QStringLiteral("settings"), 8}, {QStringLiteral("about"), 6},
        {QStringLiteral("open"), 10}};
    // Each entry adds a gap and then its control, both marked with the entry's name.
    // updateTopBar() uses the mark to hide the gap together with its button and to sum the widths
    // of the entries about to be shown.
    for (const auto &[name, spacing] : order) {
        QWidget *spacer = gap(spacing, bar);
        spacer->setProperty(kTopbarEntry, name);
        row->addWidget(spacer);
        w.topbarGaps.append(spacer);
        // Export is a menu surface and not a plain action button, so it is not put in
        // topbarButtons. updateTopBar() therefore shows and enables it apart from its list of
        // entries.
        if (name == u"export") {
            buildExportMenu(bar);
            w.exportMenuSurface->setProperty(kTopbarEntry, name);
            row->addWidget(w.exportMenuSurface);
            continue;
        }
        auto *button = new ViewerTopbarActionButton(bar);
        button->setProperty(kTopbarEntry, name);
        // updateTopBar() looks the buttons up by these names and uses the result without a null
        // test. Every name in its list of entries must therefore have been added here, and a new
        // entry has to be added in both places.
        w.topbarButtons.insert(name, button);
        row->addWidget(button);
    }
    surface->setChild(bar);
}

void ZorvelViewerPageState::buildContentWidgets()
{
    ViewerPageWidgets &w = *m_widgets;

    // Home: the welcome panel.
    w.homePanel = buildWelcomePanel();
    markViewerFocusRegion(w.homePanel);
    w.content->addWidget(w.homePanel);
}

// Built at the first call and returned unchanged afterwards, so updateContent() can call it on
// each rebuild. The canvas host is created along with it, because rebuild() then moves the host
// and the right panel into the slots made here.
QWidget *ZorvelViewerPageState::packageWorkspace()
{
    ViewerPageWidgets &w = *m_widgets;
    if (w.packageWorkspace)
        return w.packageWorkspace;
    ensureCanvasHost();
    w.packageWorkspace = new QWidget;
    w.packageWorkspace->setObjectName(QStringLiteral("viewer-package-workspace"));
    auto *packageColumn = new QVBoxLayout(w.packageWorkspace);
    packageColumn->setContentsMargins(0, 0, 0, 0);
    packageColumn->setSpacing(0);
    w.projectHeader = new ViewerProjectHeader(w.packageWorkspace);
    packageColumn->addWidget(w.projectHeader);
    w.sharedReadOnly = new QWidget(w.packageWorkspace);
    auto *sharedRow = new QHBoxLayout(w.sharedReadOnly);
    sharedRow->setContentsMargins(0, 8, 0, 0);
    sharedRow->setSpacing(8);
    auto *lock = new QLabel(w.sharedReadOnly);
    lock->setPixmap(viewerFrameIcon(ViewerFrameGlyph::lock, viewerOvrikTheme().colorScheme.primary).pixmap(16, 16));
    sharedRow->addWidget(lock);
    w.sharedReadOnlyText = new QLabel(w.sharedReadOnly);
    w.sharedReadOnlyText->setTextFormat(Qt::PlainText);
    w.sharedReadOnlyText->setObjectName(QStringLiteral("viewer-shared-read-only"));
    sharedRow->addWidget(w.sharedReadOnlyText, 1);
    w.sharedReadOnly->hide();
    packageColumn->addWidget(w.sharedReadOnly);
    packageColumn->addSpacing(12);
    w.packageBody = new QStackedWidget(w.packageWorkspace);
    w.packageColumns = new QWidget(w.packageBody);
    auto *packageRow = new QHBoxLayout(w.packageColumns);
    packageRow->setContentsMargins(0, 0, 0, 0);
    packageRow->setSpacing(12);
    w.treeSlot = new QWidget;
    w.treeRail = panelWith(w.treeSlot, w.packageWorkspace, QStringLiteral("viewer-thumbnail-rail"));
    w.treeRail->setFixedWidth(112);
    packageRow->addWidget(w.treeRail);
    // An empty slot: there is one canvas host for all views, and rebuild() puts it here while a
    // package is shown. The right slot below is filled in the same way and gets its width there.
    w.packageCanvasPanel = new QWidget;
    packageRow->addWidget(panelWith(w.packageCanvasPanel, w.packageWorkspace), 1);
    w.packageRightSlot = new QWidget(w.packageWorkspace);
    packageRow->addWidget(w.packageRightSlot);
    w.packageBody->addWidget(w.packageColumns);
    packageColumn->addWidget(w.packageBody, 1);
    w.content->addWidget(w.packageWorkspace);
    return w.packageWorkspace;
}

// The counterpart of packageWorkspace() for a photo opened without a project: the same canvas host
// and right panel, but no tree rail and another header. It too is built once, at the first call.
QWidget *ZorvelViewerPageState::standaloneWorkspace()
{
    ViewerPageWidgets &w = *m_widgets;
    if (w.standaloneWorkspace)
        return w.standaloneWorkspace;
    ensureCanvasHost();
    w.standaloneWorkspace = new QWidget;
    w.standaloneWorkspace->setObjectName(QStringLiteral("viewer-standalone-workspace"));
    auto *standaloneColumn = new QVBoxLayout(w.standaloneWorkspace);
    standaloneColumn->setContentsMargins(0, 0, 0, 0);
    standaloneColumn->setSpacing(0);
    w.standaloneHeader = new ViewerStandaloneImageHeader(w.standaloneWorkspace);
    standaloneColumn->addWidget(w.standaloneHeader);
    standaloneColumn->addSpacing(12);
    auto *standaloneRow = new QHBoxLayout;
    standaloneRow->setSpacing(12);
    w.standaloneCanvasPanel = new QWidget;
    standaloneRow->addWidget(panelWith(w.standaloneCanvasPanel, w.standaloneWorkspace), 1);
    w.standaloneRightSlot = new QWidget(w.standaloneWorkspace);
    standaloneRow->addWidget(w.standaloneRightSlot);
    standaloneColumn->addLayout(standaloneRow, 1);
    w.content->addWidget(w.standaloneWorkspace);
    return w.standaloneWorkspace;
}

// Builds what the two workspaces share: a stack of an empty page and a photo page, and the right
// panel. The canvas itself is not made here; updateCanvasHost() creates it when there is a photo
// and drops it when there is none.
void ZorvelViewerPageState::ensureCanvasHost()
{
    ViewerPageWidgets &w = *m_widgets;
    if (w.canvasHost)
        return;
    // The canvas host.
    // Owned by the page until the content places it.
    w.canvasHost = new QStackedWidget(m_page);
    w.canvasHost->hide();
    w.canvasHost->setObjectName(QStringLiteral("viewer-canvas-host"));
    w.emptyState = new QWidget;
    w.emptyState->setObjectName(QStringLiteral("viewer-canvas-empty"));
    // A plain QWidget inside a parent does not paint its palette's window colour by itself;
    // without this the dark background would not appear.
    w.emptyState->setAutoFillBackground(true);
    QPalette dark = w.emptyState->palette();
    dark.setColor(QPalette::Window, kPresentationBackground);
    w.emptyState->setPalette(dark);
    auto *emptyColumn = new QVBoxLayout(w.emptyState);
    emptyColumn->setContentsMargins(28, 28, 28, 28);
    emptyColumn->setSpacing(0);
    emptyColumn->addStretch(1);
    auto *emptyIcon = new QLabel(w.emptyState);
    emptyIcon->setPixmap(viewerFrameIcon(ViewerFrameGlyph::photoLibrary, kWarmGrey).pixmap(48, 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addSpacing(18);
    w.emptyTitle = new QLabel(w.emptyState);
    w.emptyTitle->setTextFormat(Qt::PlainText);
    w.emptyTitle->setObjectName(QStringLiteral("viewer-canvas-empty-title"));
    w.emptyTitle->setAlignment(Qt::AlignCenter);
    w.emptyTitle->setWordWrap(true);
    w.emptyTitle->setStyleSheet(QStringLiteral("color: white; font-size: 22px;"));
    emptyColumn->addWidget(w.emptyTitle);
    emptyColumn->addSpacing(8);
    w.emptyText = new QLabel(w.emptyState);
    w.emptyText->setTextFormat(Qt::PlainText);
    w.emptyText->setObjectName(QStringLiteral("viewer-canvas-empty-text"));
    w.emptyText->setAlignment(Qt::AlignCenter);
    w.emptyText->setWordWrap(true);
    w.emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(kWarmGrey.name()));
    emptyColumn->addWidget(w.emptyText);
    emptyColumn->addStretch(1);
    w.canvasHost->addWidget(w.emptyState);

    w.photoState = new ViewerOverlayStack;
    w.photoState->setObjectName(QStringLiteral("viewer-canvas-photo"));
    // Created first so that the overlay stack stretches it over the whole photo area; the toolbar
    // slot and the back button come later and lie on top. It gets its layout at once because
    // updateCanvasHost() adds the canvas through layout() without testing it.
    auto *canvasSlot = new QWidget(w.photoState);
    canvasSlot->setObjectName(QStringLiteral("viewer-canvas-slot"));
    new QVBoxLayout(canvasSlot);
    canvasSlot->layout()->setContentsMargins(0, 0, 0, 0);
    w.editorToolbarSlot = new QWidget(w.photoState);
    w.editorToolbarSlot->setObjectName(QStringLiteral("viewer-editor-toolbar-slot"));
    new QVBoxLayout(w.editorToolbarSlot);
    w.editorToolbarSlot->layout()->setContentsMargins(0, 0, 0, 0);
    w.editorToolbarSlot->hide();
    w.backButton = new QPushButton(QStringLiteral("Nazaj na tloris"), w.photoState);
    w.backButton->setObjectName(QStringLiteral("floor-plan-navigation-back"));
    w.backButton->setIcon(viewerFrameIcon(ViewerFrameGlyph::arrowBack, viewerOvrikTheme().colorScheme.primary));
    w.backButton->hide();
    QObject::connect(w.backButton, &QPushButton::clicked, this, [this] { navigateToPreviousCapture(); });
    // The toolbar runs along the top and the back button sits at the lower left, each 12 from the
    // edges. In an 800 x 600 stack the toolbar is 776 wide, and a back button of 160 x 32 goes to
    // x = 12, y = 600 - 12 - 32 = 556.
    w.photoState->onLayout = [this](const QSize &size) {
        if (!m_widgets)
            return;
        ViewerPageWidgets &widgets = *m_widgets;
        // Activated before the size hint is read, so that a tool just added or hidden already
        // counts in the height.
        if (widgets.editorToolbarSlot->layout())
            widgets.editorToolbarSlot->layout()->activate();
        const int toolbarHeight = widgets.editorToolbarSlot->sizeHint().height();
        widgets.editorToolbarSlot->setGeometry(12, 12, std::max(0, size.width() - 24), toolbarHeight);
        const QSize back = widgets.backButton->sizeHint();
        widgets.backButton->setGeometry(12, size.height() - 12 - back.height(), back.width(), back.height());
    };
    w.canvasHost->addWidget(w.photoState);

    w.rightPanel = buildRightPanel();
    // A panel that comes back without a parent is given to the page and hidden. Otherwise nothing
    // would own it until a slot takes it, and showing it meanwhile would open it as a window of
    // its own.
    if (!w.rightPanel->parent()) {
        w.rightPanel->setParent(m_page);
        w.rightPanel->hide();
    }
}

// Called by rebuild() before it looks for the presentation's canvas slot, and it does its work
// only the first time. The screen is then kept, so entering the presentation again only moves the
// canvas host over.
void ZorvelViewerPageState::ensurePresentationWidgets()
{
    ViewerPageWidgets &w = *m_widgets;
    if (w.presentationScreen)
        return;
    w.presentationScreen = new QWidget;
    w.presentationScreen->setObjectName(QStringLiteral("presentation-mode-surface"));
    w.presentationScreen->setAutoFillBackground(true);
    QPalette dark = w.presentationScreen->palette();
    dark.setColor(QPalette::Window, kPresentationBackground);
    w.presentationScreen->setPalette(dark);
    auto *layout = new QVBoxLayout(w.presentationScreen);
    layout->setContentsMargins(0, 0, 0, 0);
    w.presentationStack = new ViewerOverlayStack(w.presentationScreen);
    layout->addWidget(w.presentationStack);
    // First child of the stack and thus the one that fills it. It has no layout yet: placeInto()
    // gives it one when the canvas host first moves in.
    auto *canvasSlot = new QWidget(w.presentationStack);
    canvasSlot->setObjectName(QStringLiteral("presentation-canvas-slot"));

    w.presentationTitle = new QLabel(w.presentationStack);
    w.presentationTitle->setTextFormat(Qt::PlainText);
    w.presentationTitle->setObjectName(QStringLiteral("presentation-title"));
    w.presentationTitle->setStyleSheet(QStringLiteral(
        "background: rgba(10,12,16,0.82); color: #F4F2EE; font-weight: 600; border-radius: 12px; padding: 12px 14px;"));

    w.presentationToolbar = new QWidget(w.presentationStack);
    w.presentationToolbar->setObjectName(QStringLiteral("presentation-toolbar"));
    w.presentationToolbar->setAttribute(Qt::WA_StyledBackground);
    w.presentationToolbar->setStyleSheet(QStringLiteral("#presentation-toolbar { background: #1C1F24; border-radius: 17px; }"));
    auto *row = new QHBoxLayout(w.presentationToolbar);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(5);
    // onCanvas() takes a plain function pointer, so the lambdas handed to it below must not
    // capture anything. They get the canvas as an argument at the moment of the click.
    const auto canvasAction = [this](void (*action)(ZorvelViewerCanvasState &)) { return onCanvas(action); };
    auto add = [&](const QString &key, const QString &tooltip, char32_t glyph, std::function<void()> action) {
        auto *button = presentationButton(key, tooltip, glyph, w.presentationToolbar);
        QObject::connect(button, &QToolButton::clicked, this, std::move(action));
        row->addWidget(button);
    };
    add(QStringLiteral("presentation-zoom-out"), QStringLiteral("Oddalji"), ViewerFrameGlyph::zoomOut,
        canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.zoomBy(1 / kZoomStep); }));
    add(QStringLiteral("presentation-zoom-in"), QStringLiteral("Približaj"), ViewerFrameGlyph::zoomIn,
        canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.zoomBy(kZoomStep); }));
    add(QStringLiteral("presentation-fit"), QStringLiteral("Prilagodi pogledu"), ViewerFrameGlyph::fitScreen,
        canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.fit(); }));
    add(QStringLiteral("presentation-rotate"), QStringLiteral("Zavrti pogled za 90°"), ViewerFrameGlyph::rotateRight,
        canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.rotateClockwise(); }));
    auto *separator = new QWidget(w.presentationToolbar);
    separator->setFixedSize(1, 24);
    separator->setStyleSheet(QStringLiteral("background: rgba(244,242,238,0.3);"));
    row->addWidget(separator);
    add(QStringLiteral("exit-presentation-button"), QStringLiteral("Zapri predstavitev (F11 ali Escape)"),
        ViewerFrameGlyph::fullscreenExit, [this] { setPresentationMode(false); });

    // The toolbar keeps 16 from the top right corner and the title starts at 18, 20. In a stack
    // 1280 wide a toolbar of 250 starts at 1280 - 16 - 250 = 1014 and the title may be up to 950
    // wide. At 720 or less the title is hidden, which leaves the room to the toolbar.
    w.presentationStack->onLayout = [this](const QSize &size) {
        if (!m_widgets)
            return;
        ViewerPageWidgets &widgets = *m_widgets;
        const QSize toolbar = widgets.presentationToolbar->sizeHint();
        widgets.presentationToolbar->setGeometry(
            size.width() - 16 - toolbar.width(), 16, toolbar.width(), toolbar.height());
        widgets.presentationTitle->setVisible(size.width() > 720 && m_life.presentationMode);
        const int maxWidth = std::max(0, size.width() - 330);
        const QSize title = widgets.presentationTitle->sizeHint();
        widgets.presentationTitle->setGeometry(18, 20, std::min(title.width(), maxWidth), title.height());
    };
    w.screens->addWidget(w.presentationScreen);
}

void ZorvelViewerPageState::installShortcuts()
{
    const auto bind = [this](const QKeySequence &keys, std::function<void()> action) {
        auto *shortcut = new QShortcut(keys, m_page);
        // The keys work while the focus is on the page or on a widget inside it. A dialog in a
        // window of its own does not trigger them, so Delete or Escape there does not reach the
        // page's editor.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setAutoRepeat(true);
        QObject::connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    bind(QKeySequence(Qt::Key_F11), [this] { togglePresentationMode(); });
    // The desktop's keys for the next and the previous tab.
    for (const QKeySequence &keys : { QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown) })
        bind(keys, [this] { selectNeighbourSession(1); });
    // With Shift held, the Tab key is commonly reported as Backtab, so both forms are bound to the
    // same step back.
    for (const QKeySequence &keys : { QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
             QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp) })
        bind(keys, [this] { selectNeighbourSession(-1); });
    bind(QKeySequence(Qt::Key_Escape), [this] {
        // Escape undoes one thing at a time. In the presentation it only leaves the presentation,
        // and the editor's draft and selection stay as they were. A second press, while editing,
        // drops the draft and the selection but does not switch the edit mode off.
        if (m_life.presentationMode) {
            setPresentationMode(false);
        } else if (isEditing()) {
            if (ViewerEditController *editor = activeEditor()) {
                editor->cancelDraft();
                editor->select(std::nullopt);
            }
        }
    });
    // Wraps an edit so that the conditions are tested when the key is pressed, not when it is
    // bound. Undo, redo and delete do nothing outside the edit mode, without the right to edit, or
    // while editing is locked; the active editor is looked up afresh each time.
    const auto editorAction = [this](auto action) {
        return [this, action] {
            if (!m_tab.editorMode || !canEdit() || editingLocked())
                return;
            if (ViewerEditController *editor = activeEditor())
                action(*editor);
        };
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_Z), editorAction([](ViewerEditController &editor) { editor.undo(); }));
    bind(QKeySequence(Qt::CTRL | Qt::Key_Y), editorAction([](ViewerEditController &editor) { editor.redo(); }));
    bind(QKeySequence(Qt::Key_Delete), editorAction([](ViewerEditController &editor) { editor.removeSelected(); }));
    bind(QKeySequence(Qt::CTRL | Qt::Key_S), [this] {
        if (!m_tab.editorMode || !canEdit())
            return;
        // The same key saves to where the project lives: a tab with a cloud project id publishes,
        // and one without it writes a local package. Ctrl+Shift+S below takes the local way for
        // both kinds.
        if (m_tab.cloudProjectId)
            publishEditedPackageToCloud();
        else
            saveEditedPackageLocally();
    });
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] {
        if (m_tab.editorMode && canEdit())
            saveEditedPackageLocally();
    });
}

// The returned action looks the canvas up when it runs. updateCanvasHost() may delete or replace
// the canvas after a button was connected, so a stored pointer could go stale; with no canvas the
// action does nothing.
std::function<void()> ZorvelViewerPageState::onCanvas(void (*action)(ZorvelViewerCanvasState &))
{
    return [this, action] {
        if (m_widgets && m_widgets->canvas)
            action(*m_widgets->canvas);
    };
}

void ZorvelViewerPageState::focusShownCanvas()
{
    if (!isMounted() || !m_widgets || !m_widgets->canvas)
        return;
    // A canvas just placed is shown after the current event.
    QPointer<ZorvelViewerCanvasState> canvas = m_widgets->canvas;
    // Queued with the canvas as its context and a guarded pointer, since the canvas may be deleted
    // before the event loop gets to the call. A canvas that is hidden by then, for instance after
    // a quick change of tab, does not take the focus.
    QMetaObject::invokeMethod(
        canvas.data(),
        [canvas] {
            if (!canvas || !canvas->isVisible())
                return;
            canvas->window()->activateWindow();
            canvas->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

// Decides whether the view buttons, the export and the presentation are offered. The home screen
// hides the photo of the current tab, so a loaded photo alone is not enough.
bool ZorvelViewerPageState::photoShown() const
{
    return !m_tabs.showingHome && m_tab.imageBytes && m_tab.capture;
}

// Brings the frame in line with the page state; it can run at any time after buildWidgets(). The
// order counts: updateContent() may build a workspace and with it the canvas host,
// updateCanvasHost() then fills the host, and only after that is the host moved into the slot of
// the view being shown.
void ZorvelViewerPageState::rebuild()
{
    if (!isMounted() || !m_widgets)
        return;
    announceStatusError();
    ViewerPageWidgets &w = *m_widgets;

    m_statusLine->setText(m_tab.statusMessage);
    m_statusLine->setProperty("error", m_tab.statusIsError);
    // Setting a style sheet polishes the label again, so only a new one is set.
    const QString statusStyle = m_tab.statusIsError
        ? QStringLiteral("color: %1;").arg(viewerOvrikTheme().colorScheme.error.name())
        : QString();
    if (m_statusLine->styleSheet() != statusStyle)
        m_statusLine->setStyleSheet(statusStyle);

    const bool shown = photoShown();
    const bool presenting = m_life.presentationMode && shown;
    // A project opened from the home screen by key (a card, a recent file) takes the focus the home had.
    const QWidget *focus = QApplication::focusWidget();
    // Noted before updateContent() switches the page: once the home panel is hidden, the focus has
    // left it and there would be nothing to recognise.
    const bool homeHadFocus = focus && w.homePanel && w.homePanel->isAncestorOf(focus);
    if (presenting)
        ensurePresentationWidgets();
    updateTopBar(shown);
    updateTabStrip();
    updateContent();
    if (homeHadFocus && w.content->currentWidget() != w.homePanel) {
        // Held by the content (no stop, no ring) until the project's canvas is there to take it.
        w.content->setProperty(kCanvasTakesFocus, true);
        w.content->setFocus(Qt::OtherFocusReason);
    }
    updateCanvasHost();

    // Both stay null on the home screen, and then the canvas host and the right panel remain in
    // their last place. The presentation sets only the canvas slot, because it shows no right
    // panel.
    QWidget *canvasSlot = nullptr;
    QWidget *rightSlot = nullptr;
    if (presenting) {
        canvasSlot = w.presentationStack->findChild<QWidget *>(QStringLiteral("presentation-canvas-slot"));
    } else if (w.content->currentWidget() == w.packageWorkspace) {
        canvasSlot = w.packageCanvasPanel;
        rightSlot = w.packageRightSlot;
    } else if (w.content->currentWidget() == w.standaloneWorkspace) {
        canvasSlot = w.standaloneCanvasPanel;
        rightSlot = w.standaloneRightSlot;
    }
    // The one canvas host moves between the workspaces and the presentation, so the same canvas
    // widget is shown in each and no second copy of the photo view is built.
    placeInto(w.canvasHost, canvasSlot);
    placeInto(w.rightPanel, rightSlot);
    // The slot is 330 wide for an editor with the right to edit and 48 otherwise. It is set on
    // each rebuild because the edit mode can change while the workspace stays.
    if (rightSlot)
        rightSlot->setFixedWidth(m_tab.editorMode && canEdit() ? 330 : 48);

    if (presenting) {
        // The title falls back step by step: the photo's display name, then the project's name,
        // then a general word. A standalone photo has no package and goes from the first to the
        // last.
        const ZorvelCapture *capture = m_tab.capture ? &m_tab.capture->capture : nullptr;
        QString title = capture ? capture->displayPhotoName() : QString();
        if (title.isEmpty() && m_tab.package)
            title = m_tab.package->project.name;
        if (title.isEmpty())
            title = QStringLiteral("Predstavitev");
        w.presentationTitle->setText(title);
        // Lowering keeps the canvas slot the first child of the stack, which is the one stretched
        // over the whole area, and puts it beneath the title and the toolbar.
        w.presentationStack->findChild<QWidget *>(QStringLiteral("presentation-canvas-slot"))->lower();
        w.presentationTitle->raise();
        w.presentationToolbar->raise();
        // A new title or entering the presentation changes what the overlays need without resizing
        // the stack, so no resize event would place them. onLayout also decides whether the title
        // is visible.
        if (w.presentationStack->onLayout)
            w.presentationStack->onLayout(w.presentationStack->size());
    }
    w.screens->setCurrentWidget(presenting ? w.presentationScreen : w.workspaceScreen);
    // The presentation view is the photo alone.
    m_statusLine->setVisible(!presenting);
    const bool offersStop = m_life.stoppable.has_value() && !presenting;
    if (w.statusStop->isVisible() && !offersStop) {
        // A stop that had the focus leaves it with the page, not with the next control in the chain.
        const ViewerFocusKeeper keeper(m_page);
        w.statusStop->hide();
        // The same margins as in buildWidgets(): the room kept for the button is given back to the
        // text.
        m_statusLine->setContentsMargins(24, 0, 24, 6);
    } else if (offersStop && !w.statusStop->isVisible()) {
        w.statusStop->setEnabled(!m_life.stoppable->isCancelled());
        // Keeps long messages from running under the button. For a button 80 wide the right margin
        // becomes 24 + 80 + 8 = 112: the distance to the edge, the button and a small gap.
        m_statusLine->setContentsMargins(24, 0, 24 + w.statusStop->sizeHint().width() + 8, 6);
        w.statusStop->show();
        w.statusStop->raise();
    }

    w.busyBar->setVisible(busy());
    if (busy())
        w.busyBar->raise();
    updateRightPanel();
    updatePhotoLinkHoverOverlay();
    // Second half of the handover begun above. The mark may outlive several rebuilds while the
    // photo is still loading, and it is cleared once a canvas exists. The canvas takes the focus
    // only if the content still holds it, so someone who has moved on to another control is not
    // pulled back.
    if (w.content->property(kCanvasTakesFocus).toBool() && w.canvas && w.content->currentWidget() != w.homePanel) {
        w.content->setProperty(kCanvasTakesFocus, QVariant());
        if (QApplication::focusWidget() == w.content)
            focusShownCanvas();
    }
}

void ZorvelViewerPageState::updateTopBar(bool shown)
{
    ViewerPageWidgets &w = *m_widgets;
    // A button that a busy phase disables or hides keeps the focus in the bar, and gets it back after.
    const ViewerFocusKeeper keeper(w.exportMenuSurface->parentWidget(), false);
    const bool workspaceProject = m_tab.package && !m_tabs.showingHome;
    // With a project title the wide brand needs 440: 220 for itself and 220 that remain for the
    // title. Without a title 220 is enough.
    const int threshold = workspaceProject ? 440 : 220;
    w.brandBox->setProperty(kBrandThreshold, threshold);
    w.projectTitle->setVisible(workspaceProject);
    if (workspaceProject) {
        const QString name = m_tab.package->project.name;
        w.projectTitle->setFullText(name);
        w.projectTitle->setToolTip(viewerPlainToolTip(name));
    }

    const bool notBusy = !busy();
    // Yields an empty action while the page is busy. Entries that do not go through it, such as
    // zoom, rotate, the presentation and the diagnostics, keep their action during long work.
    const auto when = [&](std::function<void()> action) { return notBusy ? std::move(action) : nullptr; };
    const auto canvasAction = [this](void (*action)(ZorvelViewerCanvasState &)) { return onCanvas(action); };
    const QColor primary = viewerOvrikTheme().colorScheme.primary;
    const QColor error = viewerOvrikTheme().colorScheme.error;

    const int pendingInvitations = pendingTeamInvitationCount();
    const qsizetype news = m_teams.teamNotifications.count();
    struct Entry
    {
        QString name;
        bool visible;
        ViewerTopbarActionButton::Config config;
    };
    // The list is built anew on each call, because the texts, colours, badges and visibility all
    // follow the current state. The names must be those used in buildTopBar(); the order on screen
    // comes from there, not from this list.
    const QList<Entry> entries{
        // The account and cloud buttons need a cloud service; the team buttons come with the teams.
        {QStringLiteral("account"), cloudService() && m_account.account.has_value(),
            {QStringLiteral("viewer-account-surface"), QStringLiteral("viewer-account-button"),
                QStringLiteral("Moj Zorvel račun"), when([this] { showAccountDetails(); }),
                ViewerFrameGlyph::personOutline}},
        {QStringLiteral("cloud"), cloudService() != nullptr,
            {QStringLiteral("viewer-cloud-button-surface"), QStringLiteral("viewer-cloud-button"),
                m_account.account ? QStringLiteral("Moji Zorvel projekti (") + m_account.account->email + u')'
                                  : QStringLiteral("Prijava in projekti Zorvel Cloud"),
                when([this] { showCloudProjects(); }),
                m_account.account ? ViewerFrameGlyph::cloudDone : ViewerFrameGlyph::cloudQueue, false,
                m_account.account ? std::optional<QColor>(primary) : std::nullopt}},
        {QStringLiteral("teams"), teamGateway() && m_account.account.has_value(),
            {QStringLiteral("viewer-teams-button-surface"), QStringLiteral("viewer-teams-button"),
                pendingInvitations > 0 ? QStringLiteral("Ekipa in dostopi · čakajoča povabila")
                                       : QStringLiteral("Ekipa in dostopi"),
                when([this] { showTeams(); }), ViewerFrameGlyph::groups, false, std::nullopt, pendingInvitations,
                QStringLiteral("viewer-team-invitation-badge")}},
        {QStringLiteral("notifications"), teamGateway() && m_account.account.has_value() && news > 0,
            {QStringLiteral("viewer-team-notifications-surface"), QStringLiteral("viewer-team-notifications-button"),
                QStringLiteral("Novosti v skupnih projektih: ") + QString::number(news),
                when([this] { showSharedProjects(); }), ViewerFrameGlyph::notificationsNone, false, std::nullopt,
                int(news), QStringLiteral("viewer-team-notifications-badge")}},
        {QStringLiteral("zoom-out"), shown,
            {QStringLiteral("viewer-zoom-out-surface"), {}, QStringLiteral("Oddalji"),
                canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.zoomBy(1 / kZoomStep); }),
                ViewerFrameGlyph::zoomOut}},
        {QStringLiteral("zoom-in"), shown,
            {QStringLiteral("viewer-zoom-in-surface"), {}, QStringLiteral("Približaj"),
                canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.zoomBy(kZoomStep); }), ViewerFrameGlyph::zoomIn}},
        {QStringLiteral("fit"), shown,
            {QStringLiteral("viewer-fit-surface"), {}, QStringLiteral("Prilagodi fotografijo pogledu"),
                canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.fit(); }), ViewerFrameGlyph::fitScreen}},
        {QStringLiteral("rotate"), shown,
            {QStringLiteral("rotate-view-button-surface"), QStringLiteral("rotate-view-button"),
                QStringLiteral("Zavrti pogled za 90° v desno"),
                canvasAction([](ZorvelViewerCanvasState &canvas) { canvas.rotateClockwise(); }),
                ViewerFrameGlyph::rotateRight}},
        {QStringLiteral("presentation"), shown,
            {QStringLiteral("presentation-mode-button-surface"), QStringLiteral("presentation-mode-button"),
                QStringLiteral("Odpri predstavitev (F11)"), [this] { togglePresentationMode(); },
                ViewerFrameGlyph::fullscreen}},
        {QStringLiteral("editor"), canEdit() && m_tab.package && !m_tabs.showingHome,
            {QStringLiteral("viewer-editor-toggle-surface"), QStringLiteral("viewer-editor-toggle"),
                m_tab.editorMode ? QStringLiteral("Zapri uredniška orodja") : QStringLiteral("Uredi meritve in oznake"),
                when([this] { toggleEditorMode(); }), ViewerFrameGlyph::edit, m_tab.editorMode,
                hasDirtyEdits() ? std::optional<QColor>(error) : std::nullopt}},
        {QStringLiteral("settings"), true,
            {QStringLiteral("viewer-settings-button-surface"), QStringLiteral("viewer-settings-button"),
                QStringLiteral("Nastavitve"), when([this] { showViewerSettings(); }), ViewerFrameGlyph::settings}},
        {QStringLiteral("about"), true,
            {QStringLiteral("viewer-about-button-surface"), QStringLiteral("viewer-about-button"),
                QStringLiteral("O aplikaciji in diagnostika"), [this] { showAboutDiagnostics(); }, ViewerFrameGlyph::info}},
        {QStringLiteral("open"), true,
            {QStringLiteral("open-zorvel-button-surface"), QStringLiteral("open-zorvel-button"),
                QStringLiteral("Odpri datoteko"), when([this] { chooseFile(); }), ViewerFrameGlyph::folderOpen, true}},
    };
    // The brand box takes the width it will have before the buttons change, so that no layout pass sees
    // the wide brand beside more buttons than fit.
    QHash<QString, bool> visible { { QStringLiteral("export"), shown } };
    // Holds for each entry whether it is about to be shown. The width is summed from this and not
    // from the widgets, which still have the visibility of the last rebuild. A name missing from
    // the map counts as hidden.
    for (const Entry &entry : entries)
        visible.insert(entry.name, entry.visible);
    fitBrandBox(w.brandBox, buttonRowWidth(w.brandBox->parentWidget(), [&visible](const QWidget *widget) {
        return visible.value(widget->property(kTopbarEntry).toString());
    }));
    for (const Entry &entry : entries) {
        ViewerTopbarActionButton *button = w.topbarButtons.value(entry.name);
        button->setVisible(entry.visible);
        // The gap goes with its button; otherwise each hidden entry would leave an empty space of
        // 6 to 10 pixels in the row.
        for (QWidget *spacer : std::as_const(w.topbarGaps))
            if (spacer->property("before").toString() == entry.name)
                spacer->setVisible(entry.visible);
        // A hidden button keeps its last configuration. It gets a current one in the same rebuild
        // that shows it.
        if (entry.visible)
            button->setConfig(entry.config);
    }
    // The export menu handles its own enabling.
    w.exportMenuSurface->setVisible(shown);
    for (QWidget *spacer : std::as_const(w.topbarGaps))
        if (spacer->property("before").toString() == u"export")
            spacer->setVisible(shown);
    w.exportMenuButton->setEnabled(notBusy);
}

void ZorvelViewerPageState::updateTabStrip()
{
    ViewerWorkspaceTabs::Values strip;
    for (const auto &session : std::as_const(m_tabs.sessions)) {
        // For the active tab the live state is m_tab, and the state stored in its session may lag
        // behind, so the unsaved mark is read from m_tab. An index out of range gives a null
        // pointer from value(), and then no session counts as active.
        const bool active = session == m_tabs.sessions.value(m_tabs.activeSessionIndex);
        const ViewerTabState &state = active ? m_tab : session->state;
        bool dirty = false;
        // One changed photo is enough to mark the whole tab. Entries without an editor are
        // skipped.
        for (const auto &editor : state.editors)
            dirty = dirty || (editor && editor->isDirty());
        strip.tabs.append({session->key, session->title, dirty, state.package != nullptr});
    }
    strip.selectedIndex = m_tabs.activeSessionIndex;
    strip.enabled = !busy();
    strip.onSelected = [this](int index) { activateSession(index); };
    strip.onClose = [this](int index) { closeSession(index); };
    // The strip is set again only when something visible differs. The two callbacks are not
    // compared, and need not be: they capture only the page and take the index as an argument, so
    // the earlier ones still do the right thing.
    if (strip.tabs != m_tabStrip->values().tabs || strip.selectedIndex != m_tabStrip->values().selectedIndex
        || strip.enabled != m_tabStrip->values().enabled || !m_tabStrip->widget())
        m_tabStrip->setValues(std::move(strip));
    // The strip is hidden on the home screen even when tabs are open; they come back with the next
    // project shown.
    const bool showStrip = !m_tabs.showingHome && !m_tabs.sessions.isEmpty();
    m_tabStrip->setVisible(showStrip);
    m_widgets->tabGap->setVisible(showStrip);
}

void ZorvelViewerPageState::updateContent()
{
    ViewerPageWidgets &w = *m_widgets;
    // The views of a package go with the last package tab, and the photos they decoded with them:
    // its project tree and the grid of its unorganized photos.
    if (!m_tab.package
        && std::none_of(m_tabs.sessions.cbegin(), m_tabs.sessions.cend(),
            [](const std::shared_ptr<ViewerSession> &session) { return session->state.package != nullptr; })) {
        if (m_tree)
            m_tree->deleteLater();
        // deleteLater() frees the widget only once control is back in the event loop. The pointers
        // are cleared at once, so that nothing in between uses a view that is about to go.
        m_tree.clear();
        if (w.unorganizedGrid)
            w.unorganizedGrid->deleteLater();
        w.unorganizedGrid = nullptr;
    }
    // Home is the fallback, also for a tab that has neither a package nor a complete photo. A
    // package goes before a single photo, and the photo view needs both the capture and the path
    // because its header reads both below.
    QWidget *target = w.homePanel;
    if (!m_tabs.showingHome && m_tab.package)
        target = packageWorkspace();
    else if (!m_tabs.showingHome && m_tab.capture && m_tab.imagePath)
        target = standaloneWorkspace();
    w.content->setCurrentWidget(target);

    // The package and photo headers are left as they are while home is shown; they are brought up
    // to date when their workspace comes back.
    if (target == w.homePanel) {
        updateWelcomePanel();
        return;
    }
    const bool isBusy = busy();
    if (target == w.packageWorkspace) {
        ViewerProjectHeader::Config header;
        header.package = m_tab.package;
        header.capture = m_tab.capture;
        header.busy = isBusy;
        header.onOpenHome = [this] { showProjectLibrary(); };
        header.onOpenProjects = [this] { showProjectLibrary(); };
        header.onOpenProjectOverview = [this] { selectProjectOverview(); };
        header.onOpenFloorOverview = [this](const QString &floorLevelId) { selectFloorOverview(floorLevelId); };
        w.projectHeader->setConfig(std::move(header));
        w.sharedReadOnly->setVisible(m_tab.sharedProject != nullptr);
        if (m_tab.sharedProject)
            w.sharedReadOnlyText->setText(m_tab.sharedProject->teamName() + QStringLiteral(" · Skupni projekt · Samo ogled"));
        updateProjectTree();
        updateUnorganizedGrid();
    } else {
        ViewerStandaloneImageHeader::Config header;
        header.imagePath = *m_tab.imagePath;
        header.capture = m_tab.capture->capture;
        header.busy = isBusy;
        header.onOpenHome = [this] { showProjectLibrary(); };
        w.standaloneHeader->setConfig(std::move(header));
    }
}

void ZorvelViewerPageState::updateCanvasHost()
{
    ViewerPageWidgets &w = *m_widgets;
    // Built with the first workspace; until then nothing shows it.
    if (!w.canvasHost)
        return;
    const std::shared_ptr<const ZorvelCapture> capture = visibleCapture();
    // Without image data or a visible capture the host shows its empty page. The message goes from
    // the particular to the general: a selected space gives its name as the title, then a project
    // without captures, then the request to pick a photo.
    if (!m_tab.imageBytes || !capture) {
        const bool projectEmpty = m_tab.package && m_tab.package->captures.isEmpty();
        const ZorvelSpace *space = nullptr;
        // The first space with the selected id is taken. If the id matches none, space stays null
        // and the general messages apply.
        if (m_tab.package && m_tab.selectedSpaceId)
            for (const ZorvelSpace &candidate : m_tab.package->spaces)
                if (candidate.id == *m_tab.selectedSpaceId && !space)
                    space = &candidate;
        w.emptyTitle->setText(space ? space->name
                : projectEmpty        ? QStringLiteral("Projekt je pripravljen za fotografije")
                                      : QStringLiteral("Izberi fotografijo"));
        QString text;
        if (space)
            text = QStringLiteral("Ta prostor še nima fotografij ali meritev. V aplikaciji Zorvel na telefonu odpri isti "
                                  "projekt in prostor.");
        else if (!projectEmpty)
            text = QStringLiteral("Za ogled izberi fotografijo v levem panelu.");
        else if (m_tab.editorMode && canEdit())
            text = QStringLiteral("Dodaj prvo fotografijo ali uvozi tloris projekta.");
        else
            text = QStringLiteral("Ta projekt še nima fotografij ali tlorisov.");
        w.emptyText->setText(text);
        // No tab shows the canvas: its decoded photo, preview and sketch layer go with it.
        if (w.canvas) {
            w.canvas->hide();
            w.canvas->dropPhoto();
            w.canvas->deleteLater();
            // Cleared so that the next photo gets a new canvas below. The deferred delete has not
            // run yet at this point, and onCanvas() tests this pointer.
            w.canvas = nullptr;
        }
        updateCloudPhotoCanvasWidgets(false, false);
        w.canvasHost->setCurrentWidget(w.emptyState);
        return;
    }

    ViewerEditController *controller = m_tab.editorMode && canEdit() ? activeEditor() : nullptr;
    // While a publishing action holds the page the canvas takes no edit, as in the read-only state.
    const bool locked = editingLocked();
    // Two controllers on purpose: the canvas loses its controller while editing is locked, but the
    // toolbar is still built for the real one and only disabled. The tools thus stay in view
    // during a publish, without a jump in the layout.
    ViewerEditController *canvasController = locked ? nullptr : controller;
    ZorvelViewerCanvas canvas;
    canvas.photoBytes = m_tab.imageBytes;
    canvas.capture = capture;
    canvas.quarterTurns = m_tab.viewQuarterTurns;
    // The rotation is written to the live tab and to the stored session, so the two copies agree.
    // The index is checked because there may be no active session.
    canvas.onQuarterTurnsChanged = [this](int turns) {
        m_tab.viewQuarterTurns = turns;
        if (m_tabs.activeSessionIndex >= 0 && m_tabs.activeSessionIndex < m_tabs.sessions.size())
            m_tabs.sessions[m_tabs.activeSessionIndex]->state.viewQuarterTurns = turns;
    };
    // While editing, the controller owns the selection. Otherwise it comes from the tab, and only
    // then is onSelectLine set, so that a click on a line has one place to go.
    canvas.selection = canvasController ? canvasController->selection() : m_tab.selection;
    if (!canvasController)
        canvas.onSelectLine = [this](std::optional<int> index, bool additive) { selectMeasurementLine(index, additive); };
    canvas.hiddenLineIds = m_tab.hiddenLinesByCapture.value(capture->id);
    canvas.highlightedLineIndices = m_tab.selectedLineIndices;
    // The other lines are dimmed only when exactly one is selected; with none, or with two or
    // more, all keep their full strength.
    canvas.dimOthers = m_tab.selectedLineIndices.size() == 1;
    canvas.showMeasurementUnits = m_stores.viewerSettings.showMeasurementUnits;
    canvas.editController = canvasController;
    canvas.onPlaceText = [this](NormalizedPoint point) { placeText(point); };
    canvas.onPlaceMarker = [this](NormalizedPoint point) { placeMarker(point); };
    canvas.onOpenPhotoLink = [this](const QString &captureId) { openPhotoLink(captureId); };
    canvas.onPhotoLinkHover = [this](const std::optional<PhotoLinkHoverData> &hover) { handlePhotoLinkHover(hover); };
    // Collects the ids of the captures the user may see, so a capture hidden in a shared project
    // is not reported to the canvas as existing. Without a package the field keeps its default.
    if (m_tab.package) {
        QSet<QString> ids;
        for (const ViewerCapture &stored : m_tab.package->captures)
            if (isSharedCaptureVisible(stored))
                ids.insert(stored.capture.id);
        canvas.existingCaptureIds = ids;
    }
    canvas.accentColor = viewerOvrikTheme().colorScheme.primary;

    QWidget *canvasSlot = w.photoState->findChild<QWidget *>(QStringLiteral("viewer-canvas-slot"));
    // A new canvas key asks for a fresh canvas widget. With the same key the existing one is given
    // the new description, so a rebuild for a changed setting or selection does not replace the
    // widget.
    if (!w.canvas || w.canvasKey != m_fixed.canvasKey) {
        // A focused canvas hands the focus to the new one.
        const ViewerFocusKeeper keeper(canvasSlot);
        if (w.canvas) {
            w.canvas->hide();
            w.canvas->dropPhoto();
            // The old canvas is hidden and lets go of its photo first, because the delete waits
            // for the event loop and both canvases exist until then.
            w.canvas->deleteLater();
        }
        w.canvas = new ZorvelViewerCanvasState(std::move(canvas), canvasSlot);
        w.canvas->setObjectName(QStringLiteral("viewer-canvas"));
        canvasSlot->layout()->addWidget(w.canvas);
        w.canvasKey = m_fixed.canvasKey;
    } else {
        w.canvas->setCanvas(std::move(canvas));
    }
    updateEditorToolbar(controller);
    w.editorToolbarSlot->setEnabled(!locked);
    // Shown only while there is a floor plan to return to. It is raised because a canvas or an
    // overlay added later would otherwise cover it.
    w.backButton->setVisible(!m_view.floorPlanBackStack.isEmpty());
    w.backButton->setEnabled(!busy());
    w.backButton->raise();
    updateCloudPhotoCanvasWidgets(true, controller != nullptr);
    w.canvasHost->setCurrentWidget(w.photoState);
    // The toolbar's content may have changed while the photo area kept its size, so the overlays
    // are placed again here without waiting for a resize.
    if (w.photoState->onLayout)
        w.photoState->onLayout(w.photoState->size());
}
