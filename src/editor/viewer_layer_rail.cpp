/*
 * Shows the sketch layers as a narrow vertical rail: a few fixed buttons on top and below them a
 * scrolling list with a swatch, a lock and a visibility box for each layer. All state comes in
 * through m_parameters and user actions go out through its callbacks; the rail itself changes no
 * layer. The widgets of the fixed part are made once by build(), and refresh() then brings
 * everything in line with the parameters, so build() must run first. Entries are kept by layer id
 * and reused between refreshes, and their callbacks hold the id instead of the layer.
 */
#include "src/editor/viewer_layer_rail.h"

#include "rendering/sketch_document_painter.h"
#include "src/editor/viewer_editor_icons.h"
#include "src/editor/viewer_layer_controls.h"
#include "theme/viewer_focus_region.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char32_t infoGlyph = 0xE88E; // info
constexpr char32_t layersGlyph = 0xE53B; // layers
constexpr char32_t addGlyph = 0xE145; // add
constexpr char32_t restoreGlyph = 0xE8B3; // restore
constexpr char32_t visibilityOffGlyph = 0xE8F5; // visibility_off
constexpr char32_t lockGlyph = 0xE897; // lock
constexpr char32_t lockOpenGlyph = 0xE898; // lock_open

constexpr int railIconSize = 20;
constexpr int menuIconSize = 18;
constexpr int lockIconSize = 16;

// Falls back to onSurface when the theme sets no valid onSurfaceVariant. The faded colour is the
// same as the one menuGlyph uses for disabled entries.
QIcon icon(char32_t glyph)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    return viewerMaterialIcon(
        glyph, s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface, withOpacity(s.onSurface, 0.38));
}

// The button shows only an icon, so the label serves both as the tooltip and as the name for
// screen readers.
QToolButton *railIconButton(const QString &key, const QString &label, char32_t glyph, int iconSize, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setIcon(icon(glyph));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A hairline in the theme's divider colour, `height` high with the line in its middle, indented at both ends.
class RailDivider : public QWidget
{
public:
    RailDivider(int height, int indent, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_indent(indent)
    {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarThemeData &t = viewerOvrikTheme();
        QPainter painter(this);
        // With a height of 13 the line lies at y = 6, with six pixels free on either side; an
        // indent of 10 makes it 20 shorter than the widget. The colour is read at each paint, so a
        // changed theme shows with the next repaint.
        painter.fillRect(QRect(m_indent, height() / 2, width() - 2 * m_indent, 1),
            t.dividerTheme ? t.dividerTheme->color : t.dividerColor);
    }

private:
    int m_indent;
};

// A glyph drawn 18 pixels large in the middle of whatever icon size the menu's style asks for.
QIcon menuGlyph(char32_t glyph)
{
    // The lambda outlives this call, so it captures the glyph by value and reads the theme while
    // painting. In a rect of 24 pixels the box of 18 starts at 3.
    return viewerPaintedIcon([glyph](QPainter &painter, const QRect &rect, QIcon::Mode mode) {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        const QColor color = mode == QIcon::Disabled ? withOpacity(s.onSurface, 0.38) : s.onSurfaceVariant;
        QRectF box(0, 0, menuIconSize, menuIconSize);
        box.moveCenter(QRectF(rect).center());
        paintViewerMaterialGlyph(painter, box, glyph, color);
    });
}

QAction *menuEntry(QMenu *menu, const QString &key, const QString &text, char32_t glyph)
{
    QAction *action = menu->addAction(menuGlyph(glyph), text);
    action->setObjectName(key);
    return action;
}

} // namespace

// The order matters: refresh() uses the buttons, actions and list that build() creates, and both
// read m_parameters.
ViewerLayerRail::ViewerLayerRail(Parameters parameters, QWidget *parent)
    : ViewerOvrikSurface(
        ViewerOvrikSurfaceLook { .radius = 20, .elevation = ViewerOvrikElevation::basePlate, .depth = 1 }, parent)
    , m_parameters(std::move(parameters))
{
    setObjectName(QStringLiteral("viewer-layer-rail"));
    // A lock or the add button disabled or hidden while the page is busy gets the focus back after.
    markViewerFocusRegion(this);
    setClipBehavior(ViewerOvrikClip::antiAlias);
    build();
    refresh();
}

ViewerLayerRail::~ViewerLayerRail() = default;

// The width is fixed by railWidth; only the height follows from the content.
QSize ViewerLayerRail::sizeHint() const
{
    return { railWidth, ViewerOvrikSurface::sizeHint().height() };
}

// Replaces the state and the callbacks together. No signal has to be connected again, because the
// handlers look up their callback in m_parameters when they run.
void ViewerLayerRail::setParameters(Parameters parameters)
{
    m_parameters = std::move(parameters);
    refresh();
}

// The layer's opacity replaces the alpha of its colour. It is clamped because setAlphaF accepts
// only 0 to 1.
QColor ViewerLayerRail::swatchColor(const SketchLayer &layer)
{
    QColor color = sketchLayerColorValue(layer);
    color.setAlphaF(float(std::clamp(layer.opacity, 0.0, 1.0)));
    return color;
}

// Adds up the elements of all four kinds that carry the layer's id: 3 lines, 1 area and 2 text
// notes give 6. The generic lambda works for each list, as their elements all have a layerId.
int ViewerLayerRail::elementCount(const MeasurementDocument &document, const QString &layerId)
{
    const auto on = [&](const auto &list) {
        return int(std::count_if(list.begin(), list.end(), [&](const auto &e) { return e.layerId == layerId; }));
    };
    return on(document.lines) + on(document.areas) + on(document.textNotes) + on(document.markers);
}

// Creates the parts that do not depend on the layers; enabled states, visibility and entries are
// left to refresh(). The content has no parent until setChild() takes it at the end.
void ViewerLayerRail::build()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(2);

    m_infoButton = railIconButton(QStringLiteral("right-panel-tab-info"), QStringLiteral("Informacije o fotografiji"),
        infoGlyph, railIconSize, content);
    connect(m_infoButton, &QToolButton::clicked, this, [this] {
        // The callback is copied before the call. It may lead to setParameters(), which replaces
        // m_parameters and would otherwise destroy the function while it runs.
        if (const auto action = m_parameters.onShowPhotoInfo)
            action();
    });

    m_displayButton = railIconButton(
        QStringLiteral("layer-display-menu"), QStringLiteral("Prikaz slojev"), layersGlyph, railIconSize, content);
    // A click opens the menu at once, so the button has no click handler of its own.
    m_displayButton->setPopupMode(QToolButton::InstantPopup);
    // The arrow of a menu button would not fit the rail.
    m_displayButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    // setMenu() does not take ownership, so the button is made the menu's parent to have them
    // deleted together.
    m_displayMenu = new QMenu(m_displayButton);
    m_displayMenu->setObjectName(QStringLiteral("layer-display-menu-list"));
    m_showAllLayers
        = menuEntry(m_displayMenu, QStringLiteral("show-all-layers"), QStringLiteral("Prikaži vse sloje"), layersGlyph);
    m_restoreLayerVisibility = menuEntry(
        m_displayMenu, QStringLiteral("restore-layer-visibility"), QStringLiteral("Obnovi prikaz"), restoreGlyph);
    m_hideSelectedLines = menuEntry(
        m_displayMenu, QStringLiteral("hide-selected-lines"), QStringLiteral("Skrij izbrane črte"), visibilityOffGlyph);
    m_showAllLines = menuEntry(m_displayMenu, QStringLiteral("show-all-lines"), QStringLiteral("Prikaži vse črte"),
        viewer_editor_glyph::visibility);
    // Makes a handler for one callback, chosen by a pointer to member. The callback is fetched and
    // copied at each trigger, so the handler follows later setParameters() calls, and an empty one
    // does nothing.
    const auto run = [this](std::function<void()> Parameters::*member) {
        return [this, member] {
            if (const std::function<void()> action = m_parameters.*member)
                action();
        };
    };
    connect(m_showAllLayers, &QAction::triggered, this, run(&Parameters::onShowAllLayers));
    connect(m_restoreLayerVisibility, &QAction::triggered, this, run(&Parameters::onRestoreLayerVisibility));
    connect(m_hideSelectedLines, &QAction::triggered, this, run(&Parameters::onHideSelectedLines));
    connect(m_showAllLines, &QAction::triggered, this, run(&Parameters::onShowAllLines));
    m_displayButton->setMenu(m_displayMenu);

    m_addLayerButton = railIconButton(
        QStringLiteral("editor-add-layer"), QStringLiteral("Dodaj sloj"), addGlyph, railIconSize, content);
    connect(m_addLayerButton, &QToolButton::clicked, this, run(&Parameters::onAddLayer));

    m_detailsButton = railIconButton(QStringLiteral("measurement-info-button"),
        QStringLiteral("Podrobnosti izbrane meritve"), viewer_editor_glyph::ruler, railIconSize, content);
    connect(m_detailsButton, &QToolButton::clicked, this, run(&Parameters::onShowMeasurementDetails));

    // The order of this list is the order of the buttons from top to bottom.
    for (QToolButton *button : { m_infoButton, m_displayButton, m_addLayerButton, m_detailsButton })
        column->addWidget(button, 0, Qt::AlignHCenter);
    column->addWidget(new RailDivider(1, 9, content));

    m_scroll = new QScrollArea(content);
    m_scroll->setObjectName(QStringLiteral("viewer-layer-rail-list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The theme's scroll bar shows that the list scrolls.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(list);
    m_listLayout->setContentsMargins(0, 4, 0, 4);
    m_listLayout->setSpacing(0);
    // The stretch takes the spare height, so a short list stays at the top. refresh() removes it
    // and adds it again when it rebuilds the list.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(list);
    // The stretch factor gives the list all the height that the buttons and the divider leave.
    column->addWidget(m_scroll, 1);

    setChild(content);
}

// Returns a copy, which stays valid when a callback replaces the document while using it. An id
// that is no longer in the document gives nullopt; among duplicates the first layer wins.
std::optional<SketchLayer> ViewerLayerRail::layerById(const QString &layerId) const
{
    for (const SketchLayer &layer : m_parameters.document.layers) {
        if (layer.id == layerId)
            return layer;
    }
    return std::nullopt;
}

// Builds the widgets and connections from the id alone; name, colour, lock and visibility come
// from updateEntry(), which must follow. The entry has no parent yet and gets one in refresh().
ViewerLayerRail::Entry ViewerLayerRail::makeEntry(const QString &layerId)
{
    Entry entry;
    entry.widget = new QWidget;
    entry.widget->setObjectName(QStringLiteral("layer-entry-") + layerId);
    auto *column = new QVBoxLayout(entry.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ViewerLayerSwatch::Parameters swatch;
    swatch.layerId = layerId;
    // Each callback looks the layer up when it runs, so it reports the layer as last given.
    swatch.onActivate = [this, layerId] {
        if (const auto action = m_parameters.onToggleIsolation)
            action(layerId);
    };
    // The layer is looked up at the time of the click, so a layer that has gone from the document
    // triggers nothing.
    swatch.onContextMenu = [this, layerId](QPoint position) {
        const auto action = m_parameters.onLayerContextMenu;
        if (const std::optional<SketchLayer> layer = layerById(layerId); layer && action)
            action(*layer, position);
    };
    entry.swatch = new ViewerLayerSwatch(std::move(swatch), entry.widget);
    column->addWidget(entry.swatch, 0, Qt::AlignHCenter);

    entry.lock = new QToolButton(entry.widget);
    entry.lock->setObjectName(QStringLiteral("layer-lock-") + layerId);
    entry.lock->setFixedSize(32, 28);
    entry.lock->setIconSize(QSize(lockIconSize, lockIconSize));
    entry.lock->setAutoRaise(true);
    // Only reports the wish to toggle. The icon changes when the page hands in parameters with the
    // new lock state.
    connect(entry.lock, &QToolButton::clicked, this, [this, layerId] {
        const auto action = m_parameters.onToggleLayerLock;
        if (const std::optional<SketchLayer> layer = layerById(layerId); layer && m_parameters.canEditLayers && action)
            action(*layer);
    });
    column->addWidget(entry.lock, 0, Qt::AlignHCenter);

    auto *box = new QWidget(entry.widget);
    box->setFixedSize(36, 30);
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    entry.visibility = new QCheckBox(box);
    entry.visibility->setObjectName(QStringLiteral("layer-") + layerId);
    boxLayout->addWidget(entry.visibility, 0, Qt::AlignCenter);
    QPointer<QCheckBox> checkBox = entry.visibility;
    // Qt has already flipped the box when clicked arrives. For a visible layer `checked` is false:
    // the box is set back to checked, the page is told false, and the box clears only once the
    // page drops the id from visibleLayerIds.
    connect(entry.visibility, &QCheckBox::clicked, this, [this, layerId, checkBox](bool checked) {
        // The box shows what the page says, not the click.
        if (checkBox)
            checkBox->setChecked(m_parameters.visibleLayerIds.contains(layerId));
        if (const auto action = m_parameters.onLayerVisibilityChanged)
            action(layerId, checked);
    });
    column->addWidget(box, 0, Qt::AlignHCenter);
    return entry;
}

// Brings one entry up to date with its layer. It is called for new and reused entries alike, so
// each value that can change has to be set here and not in makeEntry().
void ViewerLayerRail::updateEntry(Entry &entry, const SketchLayer &layer)
{
    const bool canEdit = m_parameters.canEditLayers;
    const bool isolated = m_parameters.isolatedLayerId == layer.id;
    // Starts from the swatch's current parameters to keep the id and the callbacks that
    // makeEntry() put there.
    ViewerLayerSwatch::Parameters swatch = entry.swatch->parameters();
    swatch.name = layer.name;
    swatch.color = swatchColor(layer);
    swatch.elementCount = elementCount(m_parameters.document, layer.id);
    swatch.isolated = isolated;
    // Cleared first, so that a swatch loses its edit callback when editing is no longer allowed.
    swatch.onEdit = nullptr;
    if (canEdit) {
        // The id is copied because `layer` refers into m_parameters, which may have been replaced
        // by the time the callback runs.
        const QString layerId = layer.id;
        swatch.onEdit = [this, layerId] {
            const auto action = m_parameters.onEditLayer;
            if (const std::optional<SketchLayer> current = layerById(layerId); current && action)
                action(*current);
        };
    }
    entry.swatch->setParameters(std::move(swatch));

    // lockShown remembers the state the icon was made for, so the icon is made anew only when the
    // lock changes.
    if (entry.lockShown != layer.isLocked) {
        entry.lockShown = layer.isLocked;
        entry.lock->setIcon(icon(layer.isLocked ? lockGlyph : lockOpenGlyph));
    }
    // With edit access the tip names what a click does, without it the state: a locked layer reads
    // "Odkleni sloj" or "Sloj je zaklenjen".
    const QString lockTip = canEdit
        ? (layer.isLocked ? QStringLiteral("Odkleni sloj") : QStringLiteral("Zakleni sloj"))
        : (layer.isLocked ? QStringLiteral("Sloj je zaklenjen") : QStringLiteral("Sloj je odklenjen"));
    entry.lock->setToolTip(lockTip);
    entry.lock->setAccessibleName(lockTip);
    entry.lock->setEnabled(canEdit);
    // Tooltips of disabled buttons still show.
    entry.lock->setAttribute(Qt::WA_AlwaysShowToolTips);

    const bool visible = m_parameters.visibleLayerIds.contains(layer.id);
    // setChecked() does not emit clicked, so this does not report a visibility change back to the
    // page.
    entry.visibility->setChecked(visible);
    entry.visibility->setAccessibleName(QStringLiteral("Prikaži sloj ") + layer.name);
    entry.visibility->setToolTip(visible ? QStringLiteral("Skrij sloj") : QStringLiteral("Prikaži sloj"));
}

// A missing callback disables its menu entry or hides its button. The list then takes one of two
// ways: new values only when the ids and their order are unchanged, otherwise a rebuild that still
// reuses the entries of known layers.
void ViewerLayerRail::refresh()
{
    m_showAllLayers->setEnabled(bool(m_parameters.onShowAllLayers));
    m_restoreLayerVisibility->setEnabled(bool(m_parameters.onRestoreLayerVisibility));
    m_hideSelectedLines->setEnabled(bool(m_parameters.onHideSelectedLines));
    m_showAllLines->setEnabled(bool(m_parameters.onShowAllLines));
    m_addLayerButton->setVisible(m_parameters.canEditLayers && bool(m_parameters.onAddLayer));
    m_detailsButton->setVisible(bool(m_parameters.onShowMeasurementDetails));

    // The same layers in the same order: the entries take their new values where they are.
    QStringList ids;
    // Holds pointers into the document's layer list, which are good only as long as m_parameters
    // is not replaced. An id that occurs twice counts once, with its first layer: a, b, a is
    // listed as a, b.
    QList<const SketchLayer *> firsts;
    for (const SketchLayer &layer : m_parameters.document.layers) {
        if (ids.contains(layer.id))
            continue;
        ids.append(layer.id);
        firsts.append(&layer);
    }
    // The layout is left alone here, so a mere change of name or colour does not take widgets out
    // from under the focus. A document without layers also ends here at first, with just the
    // stretch from build().
    if (ids == m_listedIds) {
        for (const SketchLayer *layer : std::as_const(firsts))
            if (const auto it = m_entries.find(layer->id); it != m_entries.end())
                updateEntry(*it, *layer);
        return;
    }
    m_listedIds = ids;

    // Take every entry and separator out of the list, then put back the present layers in order.
    for (QWidget *separator : std::as_const(m_separators))
        delete separator;
    m_separators.clear();
    // takeAt() hands over the layout item, not the widget in it, so the entry widgets survive and
    // can be added again below.
    while (m_listLayout->count() > 0)
        delete m_listLayout->takeAt(0);

    QSet<QString> present;
    QWidget *list = m_scroll->widget();
    for (const SketchLayer &layer : m_parameters.document.layers) {
        if (present.contains(layer.id))
            continue;
        present.insert(layer.id);
        // A known layer keeps its widgets even when it has moved; only an id without an entry gets
        // new ones.
        auto it = m_entries.find(layer.id);
        if (it == m_entries.end())
            it = m_entries.insert(layer.id, makeEntry(layer.id));
        updateEntry(*it, layer);
        // The layout was emptied, so it is empty only for the first layer: three layers get two
        // separators.
        if (!m_listLayout->isEmpty()) {
            auto *separator = new RailDivider(13, 10, list);
            m_separators.append(separator);
            m_listLayout->addWidget(separator);
        }
        // Only a new entry lacks this parent. Setting a parent hides the widget, which is why
        // show() has to follow.
        if (it->widget->parentWidget() != list)
            it->widget->setParent(list);
        m_listLayout->addWidget(it->widget);
        it->widget->show();
    }
    m_listLayout->addStretch(1);

    // Drops the entries whose layer has gone. erase() returns the next position, so the iterator
    // is advanced by hand only for the entries that stay.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // Deletion is deferred because refresh() can run inside a click handler of this very
        // entry. Hiding it keeps it from staying on screen until then, as it is no longer in the
        // layout.
        it->widget->deleteLater();
        it->widget->hide();
        it = m_entries.erase(it);
    }
}
