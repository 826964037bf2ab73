#pragma once

#include "contract/measurement_document.h"
#include "theme/viewer_ovrik_surface.h"

#include <QColor>
#include <QHash>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class ViewerLayerSwatch;

// The narrow column at the right edge of the workspace (the page gives it a width of 48), on a base-plate
// surface named "viewer-layer-rail" (radius 20, depth 1, clipped). Top to bottom:
// - "right-panel-tab-info": "Informacije o fotografiji" → onShowPhotoInfo;
// - "layer-display-menu": "Prikaz slojev", a menu of "show-all-layers", "restore-layer-visibility",
//   "hide-selected-lines" and "show-all-lines" (object names of its QActions), each enabled exactly
//   when its callback is given;
// - "editor-add-layer": "Dodaj sloj", shown only when canEditLayers and onAddLayer is given;
// - "measurement-info-button": "Podrobnosti izbrane meritve", shown only when onShowMeasurementDetails
//   is given;
// - one entry per layer in document order: the swatch "layer-double-click-<id>" (ViewerLayerSwatch), the
//   lock button "layer-lock-<id>" and the visibility check box "layer-<id>".
//
// The rail keeps no state of its own: it shows what it is given and reports gestures through the
// callbacks; the check box shows the given visibility again after a click, until the page gives new
// parameters. Callbacks run on the UI thread inside the rail's event handlers; they may call
// setParameters, but must not delete the rail synchronously (use deleteLater).
class ViewerLayerRail : public ViewerOvrikSurface
{
    Q_OBJECT

public:
    static constexpr int railWidth = 48;

    struct Parameters
    {
        // The edit controller's current document when there is one, else the stored one.
        MeasurementDocument document;
        // Layers shown in the current view.
        QSet<QString> visibleLayerIds;
        std::optional<QString> isolatedLayerId;
        // Editor mode, edit access and the page not busy.
        bool canEditLayers = false;
        std::function<void()> onShowPhotoInfo;
        std::function<void(const QString &layerId, bool visible)> onLayerVisibilityChanged;
        std::function<void(const QString &layerId)> onToggleIsolation;
        std::function<void(const SketchLayer &layer)> onEditLayer;
        std::function<void(const SketchLayer &layer)> onToggleLayerLock;
        std::function<void(const SketchLayer &layer, QPoint globalPosition)> onLayerContextMenu;
        // Optional: an empty function disables the menu entry or hides the button.
        std::function<void()> onShowAllLayers;
        std::function<void()> onRestoreLayerVisibility;
        std::function<void()> onAddLayer;
        std::function<void()> onHideSelectedLines;
        std::function<void()> onShowAllLines;
        std::function<void()> onShowMeasurementDetails;
    };

    explicit ViewerLayerRail(Parameters parameters, QWidget *parent = nullptr);
    ~ViewerLayerRail() override;

    // Shows new parameters. Each layer keeps its swatch (hover and focus) while its id stays, whatever
    // the order; entries of layers that are gone are removed.
    void setParameters(Parameters parameters);
    const Parameters &parameters() const { return m_parameters; }

    // The menu of "layer-display-menu".
    QMenu *layerDisplayMenu() const { return m_displayMenu; }

    // What the rail shows for a layer.
    // The layer's display colour (custom, else named) with its opacity as alpha.
    static QColor swatchColor(const SketchLayer &layer);
    // The document's lines, areas, text notes and markers on the layer.
    static int elementCount(const MeasurementDocument &document, const QString &layerId);

    QSize sizeHint() const override;

private:
    struct Entry
    {
        QWidget *widget = nullptr;
        ViewerLayerSwatch *swatch = nullptr;
        QToolButton *lock = nullptr;
        QCheckBox *visibility = nullptr;
        // The lock state its icon shows; none before the first.
        std::optional<bool> lockShown;
    };

    void build();
    void refresh();
    Entry makeEntry(const QString &layerId);
    void updateEntry(Entry &entry, const SketchLayer &layer);
    std::optional<SketchLayer> layerById(const QString &layerId) const;

    Parameters m_parameters;
    QToolButton *m_infoButton = nullptr;
    QToolButton *m_displayButton = nullptr;
    QMenu *m_displayMenu = nullptr;
    QAction *m_showAllLayers = nullptr;
    QAction *m_restoreLayerVisibility = nullptr;
    QAction *m_hideSelectedLines = nullptr;
    QAction *m_showAllLines = nullptr;
    QToolButton *m_addLayerButton = nullptr;
    QToolButton *m_detailsButton = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QHash<QString, Entry> m_entries;
    QList<QWidget *> m_separators;
    // The layer ids in the order the list shows them.
    QStringList m_listedIds;
};
