/*
 * Shows the editor's tools and commands as a centred bar that breaks into more lines when the
 * window is narrow. setInput() and the controller's changed signal both lead to refresh(), which
 * compares a summary of what the row shows and calls buildRow() only if it differs. buildRow()
 * fills m_items in display order, and arrange() places them on the lines that lineBreaks()
 * computes, again on each resize. Clicks go straight to the controller or, through forward(), to
 * the latest input's actions. m_items and m_lineOfItem describe the current row and must be reset
 * together with it.
 */
#include "src/editor/viewer_editor_toolbar.h"

#include "src/editor/viewer_deferred_refresh.h"
#include "src/editor/viewer_editor_icons.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

namespace {

namespace glyph = viewer_editor_glyph;

constexpr int kToolbarHeight = 50;
constexpr double kToolbarRadius = 12;
constexpr int kDividerIndent = 7;
constexpr int kDividerWidth = 16;
constexpr int kFilledIconSize = 18;
constexpr int kSurfacePadding = 6;
constexpr int kLineSpacing = 4;
constexpr int kDoneGap = 6;

QColor orFallback(const QColor &color, const QColor &fallback)
{
    return color.isValid() ? color : fallback;
}

QString cssColor(const QColor &color)
{
    // All four parts run from 0 to 255, alpha included: opaque white becomes rgba(255, 255, 255,
    // 255).
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// A tool of the toolbar: an icon button with its label as tooltip, filled with the primary container
// colour while selected. Always enabled.
class EditorToolButton : public QToolButton
{
public:
    // The selected look is settled at construction, and a click does not change it. It moves to
    // another tool when the controller's new tool makes refresh() build a new row.
    EditorToolButton(const QString &label, char32_t icon, bool selected, std::function<void()> action)
    {
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        setToolTip(label);
        setAutoRaise(true);
        setProperty("selected", selected);
        if (selected) {
            const QColor background = orFallback(scheme.primaryContainer, scheme.primary);
            setIcon(viewerEditorIcon(icon, orFallback(scheme.onPrimaryContainer, scheme.onPrimary)));
            setStyleSheet(
                QStringLiteral("QToolButton { background-color: %1; border-radius: 10px; }").arg(cssColor(background)));
        } else {
            setIcon(viewerEditorIcon(icon));
        }
        connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
            if (action)
                action();
        });
    }
};

// A vertical hairline with an indent of 7 at both ends.
class VerticalDivider : public QWidget
{
public:
    VerticalDivider() { setFixedWidth(kDividerWidth); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        painter.fillRect(QRect(width() / 2, kDividerIndent, 1, height() - 2 * kDividerIndent),
            orFallback(scheme.outlineVariant, scheme.outline));
    }
};

// Scrolls the row sideways without a scroll bar (the wheel scrolls it), asking for the row's own width.
class RowScrollArea : public QScrollArea
{
public:
    RowScrollArea()
    {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // QScrollArea limits its own hint to a size derived from the font, which would cut a long row
    // short; the row's full hint is used instead.
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    // Lets the window become narrower than the row; otherwise the toolbar could not shrink to the
    // widths at which it breaks into lines.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const QPoint delta = event->angleDelta();
        // The axis with the larger movement wins, and a tie goes to the vertical one, so an
        // ordinary wheel moves the row sideways.
        const int steps = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
        QScrollBar *bar = horizontalScrollBar();
        // One wheel notch is 120 units, thus three single steps: with a step of 20 the row moves
        // 60 pixels. Turning the wheel down gives a negative delta and moves towards the right
        // end.
        bar->setValue(bar->value() - steps * bar->singleStep() / 40);
        // Accepted even at either end of the row, so the wheel does not go on to scroll a parent.
        event->accept();
    }
};

QToolButton *iconButton(
    const QString &tooltip, char32_t icon, const QString &key, bool enabled, std::function<void()> action)
{
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIcon(viewerEditorIcon(icon));
    button->setEnabled(enabled);
    QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
        if (action)
            action();
    });
    return button;
}

QPushButton *filledButton(
    const QString &text, char32_t icon, const QString &key, bool enabled, const std::function<void()> &action)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    button->setIcon(viewerEditorIcon(icon, viewerOvrikTheme().colorScheme.onPrimary));
    button->setIconSize(QSize(kFilledIconSize, kFilledIconSize));
    // Keeps the Enter key from pressing this button when the toolbar stands in a dialog.
    button->setAutoDefault(false);
    button->setEnabled(enabled);
    QObject::connect(button, &QPushButton::clicked, button, [action] {
        if (action)
            action();
    });
    return button;
}

} // namespace

bool isWritableCloudProject(const std::optional<QString> &cloudProjectId, const std::optional<QString> &cloudOwnerId,
    const std::optional<QString> &accountId, bool hasCloudService)
{
    // The test of accountId is needed because two empty optionals compare equal: a project without
    // an owner would otherwise count as writable while nobody is signed in.
    return cloudProjectId && accountId && cloudOwnerId == accountId && hasCloudService;
}

ViewerEditorToolbar::ViewerEditorToolbar(ViewerEditorToolbarInput input, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-editor-toolbar"));
    m_surface = new ViewerOvrikSurface(ViewerOvrikSurfaceLook {
        .radius = kToolbarRadius, .elevation = ViewerOvrikElevation::raised, .lifted = true, .depth = 1 });
    m_surface->setClipBehavior(ViewerOvrikClip::antiAlias);
    m_surface->setPadding(QMargins(kSurfacePadding, 4, kSurfacePadding, 4));
    m_surface->setFixedHeight(kToolbarHeight);
    m_surface->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    m_scroll = new RowScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_surface->setChild(m_scroll);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The equal stretches on both sides keep the surface in the middle when the toolbar is wider
    // than the row.
    layout->addStretch(1);
    layout->addWidget(m_surface, 0);
    layout->addStretch(1);

    // Comes last because refresh() needs the scroll area and the surface.
    setInput(std::move(input));
}

ViewerEditorToolbar::~ViewerEditorToolbar() = default;

void ViewerEditorToolbar::setInput(ViewerEditorToolbarInput input)
{
    disconnect(m_controllerConnection);
    m_input = std::move(input);
    if (m_input.controller) {
        m_controllerConnection = connect(
            m_input.controller.data(), &ViewerEditController::changed, this, &ViewerEditorToolbar::scheduleRefresh);
    }
    // Runs at once and not deferred, so a button's action that sets a new input replaces the row
    // during that button's own click.
    refresh();
}

void ViewerEditorToolbar::refresh()
{
    m_refreshPending = false;
    // What the row shows; the same again leaves the buttons as they are (a drag notifies on every
    // step). The buttons call the actions of the latest input.
    ViewerEditController *controller = m_input.controller.data();
    const ViewerEditorToolbarActions &actions = m_input.actions;
    // Only the thresholds of 1 and 3 points matter to the buttons, so the summary below caps the
    // count at 3: going from 3 to 4 points keeps the row, going from 2 to 3 enables the finish
    // button.
    const qsizetype areaPoints = controller ? controller->draftAreaPoints().size() : 0;
    // Anything that changes a button's presence, look or enabled state must be in this list, or
    // the row goes stale. The controller's address is included because the buttons are bound to
    // one controller; callbacks count only as present or absent, since forward() reads them at the
    // click. A tool of -1 means no controller.
    const QList<QVariant> shown { QVariant(qulonglong(quintptr(controller))), m_input.writableCloudProject,
        actions.hasDirtyEdits && actions.hasDirtyEdits(), controller ? int(controller->tool()) : -1,
        qMin<qsizetype>(areaPoints, 3), controller && controller->canUndo(), controller && controller->canRedo(),
        controller && controller->selection().has_value(), bool(actions.addPhotoToCloudProject),
        bool(actions.editPhotoPerspective), bool(actions.saveEditedPackageLocally),
        bool(actions.publishEditedPackageToCloud), bool(actions.toggleEditorMode) };
    // Before the first row the scroll area has no widget, so the first call builds one whatever
    // the summary says.
    if (m_scroll->widget() && shown == m_shownState)
        return;
    m_shownState = shown;
    buildRow();
}

// Takes the member that holds the action and not the function itself, so a button built earlier
// runs the callback of the latest input. An action absent at build time gives an empty function,
// which the buttons ignore; one that appears later changes the summary in refresh() and brings a
// new row.
std::function<void()> ViewerEditorToolbar::forward(std::function<void()> ViewerEditorToolbarActions::*action) const
{
    if (!(m_input.actions.*action))
        return nullptr;
    return [guard = QPointer<const ViewerEditorToolbar>(this), action] {
        if (!guard)
            return;
        // A copy: the action may give the toolbar a new input.
        if (const std::function<void()> run = guard->m_input.actions.*action)
            run();
    };
}

bool ViewerEditorToolbar::eventFilter(QObject *watched, QEvent *event)
{
    // The row takes its new width when its layout settles (its items may have grown with the style they
    // took): its lines and the surface follow it.
    if (event->type() == QEvent::Resize && watched == m_scroll->widget()) {
        // This can resize the row again and so lead back here. It comes to rest because arrange()
        // returns early once the line breaks stay the same.
        arrange(width());
        fitSurfaceToRow();
    }
    return QWidget::eventFilter(watched, event);
}

void ViewerEditorToolbar::scheduleRefresh()
{
    scheduleViewerRefresh(this, m_refreshPending, [this] { refresh(); });
}

void ViewerEditorToolbar::buildRow()
{
    // Kept so that a rebuild, for example after choosing a tool, does not throw the row back to
    // its left end.
    const int scrolled = m_scroll->horizontalScrollBar()->value();
    const ViewerFocusKeeper keeper(this);
    // The old row may hold the button whose click led here: it goes after the event.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }

    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("viewer-editor-toolbar-row"));
    auto *lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(kLineSpacing);
    // The row keeps its natural size; the toolbar breaks it into lines to fit.
    lines->setSizeConstraint(QLayout::SetFixedSize);
    m_items.clear();
    // Without this, a new row with the same breaks as the old one would look already arranged to
    // arrange(), and its widgets would never get into a layout.
    m_lineOfItem.clear();
    // Items are the row's children in order; a group starts with a divider.
    const auto add = [this, row](QWidget *widget, bool groupStart = false) {
        // The parent is set here, ahead of any layout, because arrange() finds the row through the
        // first item's parent.
        widget->setParent(row);
        m_items.append({ widget, groupStart });
    };
    // The divider is itself the first item of its group; the items added after it belong to that
    // group until the next divider.
    const auto divider = [&add] { add(new VerticalDivider, true); };

    ViewerEditController *controller = m_input.controller.data();
    const ViewerEditorToolbarActions &actions = m_input.actions;
    const QPointer<ViewerEditController> guarded = m_input.controller;
    // Wraps an operation on the controller for a click. The guarded pointer is copied into it, so
    // a click after the controller is gone does nothing.
    const auto onController = [guarded](auto operation) {
        return [guarded, operation] {
            if (guarded)
                operation(*guarded);
        };
    };
    const bool dirty = actions.hasDirtyEdits && actions.hasDirtyEdits();
    const ViewerEditorTool tool = controller ? controller->tool() : ViewerEditorTool::pan;
    const qsizetype areaPoints = controller ? controller->draftAreaPoints().size() : 0;

    if (m_input.writableCloudProject) {
        auto *addPhoto = new EditorToolButton(
            QStringLiteral("Dodaj fotografijo v projekt"), glyph::addPhoto, false,
            forward(&ViewerEditorToolbarActions::addPhotoToCloudProject));
        addPhoto->setObjectName(QStringLiteral("cloud-add-photo-button"));
        add(addPhoto);
        divider();
    }

    struct ToolItem
    {
        ViewerEditorTool tool;
        QString label;
        char32_t icon;
    };
    const ToolItem tools[] = {
        { ViewerEditorTool::pan, QStringLiteral("Premik pogleda"), glyph::panHand },
        { ViewerEditorTool::select, QStringLiteral("Izberi in premakni"), glyph::arrowPointer },
        { ViewerEditorTool::line, QStringLiteral("Dodaj merilno črto"), glyph::ruler },
        { ViewerEditorTool::area, QStringLiteral("Dodaj površino"), glyph::polyline },
        { ViewerEditorTool::text, QStringLiteral("Dodaj zapis"), glyph::textFields },
        { ViewerEditorTool::marker, QStringLiteral("Dodaj oznako"), glyph::addLocation },
    };
    for (const ToolItem &item : tools) {
        // A copy for the lambda below, which outlives both the loop and the local array.
        const ViewerEditorTool itemTool = item.tool;
        // Without a controller, tool falls back to pan; the extra test keeps the pan button from
        // looking selected then.
        auto *button = new EditorToolButton(item.label, item.icon, controller && tool == itemTool,
            onController([itemTool](ViewerEditController &c) { c.setTool(itemTool); }));
        button->setObjectName(QStringLiteral("editor-tool-") + enumName(itemTool));
        add(button);
    }
    auto *perspective = new EditorToolButton(
        QStringLiteral("Perspektiva · samodejno / ročno"), glyph::transform, false,
        forward(&ViewerEditorToolbarActions::editPhotoPerspective));
    perspective->setObjectName(QStringLiteral("editor-perspective"));
    add(perspective);

    // The two draft buttons exist only while the area tool is active. With two points placed, the
    // draft can be cancelled but not yet finished, which takes three.
    if (controller && tool == ViewerEditorTool::area) {
        divider();
        add(
            iconButton(QStringLiteral("Zaključi površino"), glyph::check, QStringLiteral("editor-finish-area"),
                areaPoints >= 3, onController([](ViewerEditController &c) { c.commitArea(); })));
        add(iconButton(QStringLiteral("Prekliči površino"), glyph::close, QString(), areaPoints >= 1,
            onController([](ViewerEditController &c) { c.cancelDraft(); })));
    }

    divider();
    add(iconButton(QStringLiteral("Razveljavi (Ctrl+Z)"), glyph::undo, QStringLiteral("editor-undo"),
        controller && controller->canUndo(), onController([](ViewerEditController &c) { c.undo(); })));
    add(iconButton(QStringLiteral("Ponovi (Ctrl+Y)"), glyph::redo, QStringLiteral("editor-redo"),
        controller && controller->canRedo(), onController([](ViewerEditController &c) { c.redo(); })));
    add(iconButton(QStringLiteral("Izbriši izbrani element (Delete)"), glyph::deleteOutline,
        QStringLiteral("editor-delete"), controller && controller->selection().has_value(),
        onController([](ViewerEditController &c) { c.removeSelected(); })));

    divider();
    add(iconButton(QStringLiteral("Shrani novo lokalno revizijo (Ctrl+Shift+S)"), glyph::saveAs,
        QStringLiteral("editor-save-local"), dirty,
        forward(&ViewerEditorToolbarActions::saveEditedPackageLocally)));
    if (m_input.writableCloudProject) {
        add(filledButton(QStringLiteral("Objavi"), glyph::cloudUpload,
            QStringLiteral("editor-publish-cloud"), dirty,
            forward(&ViewerEditorToolbarActions::publishEditedPackageToCloud)));
    }
    auto *gap = new QWidget;
    gap->setFixedSize(kDoneGap, 1);
    // The gap starts no group, so it and the button after it stay in the group of the save button
    // while that group fits on a line.
    add(gap);
    add(filledButton(
        QStringLiteral("Končano"), glyph::check, QStringLiteral("editor-done"), true,
        forward(&ViewerEditorToolbarActions::toggleEditorMode)));

    // Polished, the buttons know their themed sizes before the row is measured.
    row->ensurePolished();
    row->installEventFilter(this);
    m_scroll->setWidget(row);
    // Measured where they are shown, with the fonts and style they take there.
    for (const Item &item : std::as_const(m_items))
        item.widget->ensurePolished();
    // Puts the items into the row's layout for the first time; until here they are only children
    // of the row without a place.
    arrange(width());
    row->show();
    // Restored after arrange(), as the scroll range follows the row's size; a position beyond a
    // now shorter row is limited to its end.
    m_scroll->horizontalScrollBar()->setValue(scrolled);
    fitSurfaceToRow();
}

QList<int> ViewerEditorToolbar::lineBreaks(int available) const
{
    // Whole groups go on a line while they fit; a group wider than a whole line is broken between its
    // items. A divider that would start a line is left out.
    QList<int> lineOf(m_items.size(), 0);
    int line = 0;
    int used = 0;
    const auto width = [this](qsizetype index) {
        const QWidget *widget = m_items[index].widget;
        // A divider or gap has a fixed width and no size hint.
        return std::max(widget->sizeHint().width(), widget->minimumWidth());
    };
    for (qsizetype start = 0; start < m_items.size();) {
        qsizetype end = start + 1;
        while (end < m_items.size() && !m_items[end].groupStart)
            ++end;
        int group = 0;
        for (qsizetype index = start; index < end; ++index)
            group += width(index);
        // A group that is too wide still starts on the current line if that is empty, so no blank
        // line arises; the loop below then breaks it item by item.
        if (used > 0 && used + group > available) {
            ++line;
            used = 0;
        }
        for (qsizetype index = start; index < end; ++index) {
            // A divider at the start of a line takes no width because arrange() hides it there.
            const int itemWidth = used == 0 && m_items[index].groupStart ? 0 : width(index);
            // An item wider than the whole line gets a line to itself, since a break needs
            // something already on the line.
            if (used > 0 && used + itemWidth > available) {
                ++line;
                used = 0;
            }
            lineOf[index] = line;
            used += itemWidth;
        }
        start = end;
    }
    return lineOf;
}

void ViewerEditorToolbar::arrange(int width)
{
    QWidget *row = m_items.isEmpty() ? nullptr : m_items.first().widget->parentWidget();
    if (!row)
        return;
    // The surface's padding on both sides is not available to the items: a toolbar 800 wide leaves
    // 788. The lower limit of 0 covers a toolbar narrower than the padding.
    const QList<int> lineOf = lineBreaks(std::max(0, width - 2 * kSurfacePadding));
    // Most resizes change no break and end here. This also ends the loop of arranging, resizing
    // the row and arranging again through eventFilter().
    if (lineOf == m_lineOfItem)
        return;
    m_lineOfItem = lineOf;
    // The cast holds because buildRow() gives the row a QVBoxLayout.
    auto *lines = static_cast<QVBoxLayout *>(row->layout());
    // Only layout items and line layouts are deleted. The widgets stay children of the row and are
    // placed anew below.
    while (QLayoutItem *line = lines->takeAt(0)) {
        if (QLayout *layout = line->layout()) {
            while (QLayoutItem *item = layout->takeAt(0))
                delete item;
        }
        delete line;
    }
    QHBoxLayout *current = nullptr;
    int currentLine = -1;
    const auto endLine = [&current] {
        // The stretch takes up the rest of the line, so a shorter line keeps its items at the
        // left.
        if (current)
            current->addStretch(1);
    };
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        const Item &item = m_items[index];
        // The start value of -1 makes the first item open a line. A divider hidden by an earlier
        // arrangement is shown again below if it now stands inside a line.
        const bool opensLine = lineOf[index] != currentLine;
        if (opensLine) {
            endLine();
            currentLine = lineOf[index];
            current = new QHBoxLayout;
            current->setContentsMargins(0, 0, 0, 0);
            current->setSpacing(0);
            lines->addLayout(current);
        }
        // A group that opens a line needs no divider before it.
        if (item.groupStart)
            item.widget->setHidden(opensLine);
        current->addWidget(item.widget, 0, Qt::AlignVCenter);
    }
    endLine();
    // Needed before the next step, so that the row's size hint already counts the new lines.
    lines->activate();
    m_surface->setFixedHeight(std::max(kToolbarHeight, row->sizeHint().height() + 8));
    fitSurfaceToRow();
}

int ViewerEditorToolbar::lineCount() const
{
    // The line numbers rise along the list, so the last item has the highest: 0, 0, 1 means two
    // lines. Before any arrangement the count is 0.
    return m_lineOfItem.isEmpty() ? 0 : m_lineOfItem.last() + 1;
}

void ViewerEditorToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

void ViewerEditorToolbar::fitSurfaceToRow()
{
    // Every widget between the row and the toolbar measures again.
    for (QWidget *widget = m_scroll; widget && widget != this; widget = widget->parentWidget()) {
        if (widget->layout())
            widget->layout()->invalidate();
        widget->updateGeometry();
    }
    // The loop stops short of the toolbar, whose own layout also holds the old size of the
    // surface.
    layout()->invalidate();
}
