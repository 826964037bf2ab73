#pragma once

#include "src/editor/viewer_edit_controller.h"

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class ViewerOvrikSurface;

// The open project counts as a writable cloud project: it has a cloud id, an account is signed in and
// owns it, and the build has a cloud service.
bool isWritableCloudProject(const std::optional<QString> &cloudProjectId, const std::optional<QString> &cloudOwnerId,
    const std::optional<QString> &accountId, bool hasCloudService);

// The page operations the toolbar calls; empty ones do nothing.
struct ViewerEditorToolbarActions
{
    std::function<void()> addPhotoToCloudProject; // "Dodaj fotografijo v projekt": asks for the file
    std::function<void()> editPhotoPerspective;
    std::function<void()> saveEditedPackageLocally;
    std::function<void()> publishEditedPackageToCloud; // a publish by hand, not automatic
    std::function<void()> toggleEditorMode; // "Končano" leaves editor mode
    // Whether any edit controller of the tab has unsaved changes; none counts as false.
    std::function<bool()> hasDirtyEdits;
};

// What the page gives the toolbar.
struct ViewerEditorToolbarInput
{
    // The controller of the capture shown; owned by the page.
    QPointer<ViewerEditController> controller;
    // Shows "Dodaj fotografijo v projekt" and "Objavi" (see isWritableCloudProject).
    bool writableCloudProject = false;
    ViewerEditorToolbarActions actions;
};

// The floating editor toolbar the page lays over the canvas in editor mode: the tools of the edit
// controller, finishing or cancelling an area, undo, redo, delete, perspective, a new local revision,
// the cloud actions and "Končano". One row on a raised, lifted surface 50 high with corner radius 12,
// centred horizontally; when the toolbar is too narrow the row breaks into more lines between its groups
// (at a divider, which is then left out), so that every item stays in view. Keys (object names) as the items' table:
// "cloud-add-photo-button", "editor-tool-pan" … "editor-tool-marker", "editor-perspective",
// "editor-finish-area", "editor-undo", "editor-redo", "editor-delete", "editor-save-local",
// "editor-publish-cloud", "editor-done"; a tool button carries the property "selected".
//
// The items follow the controller's changes after the event that made them (the controller sets the
// selection and tool of some operations after notifying); call refresh() when something else they show
// changes (the page's dirty state through another controller). Actions run on the UI thread and may
// replace the toolbar's input or delete it with deleteLater.
class ViewerEditorToolbar : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerEditorToolbar(ViewerEditorToolbarInput input, QWidget *parent = nullptr);
    ~ViewerEditorToolbar() override;

    void setInput(ViewerEditorToolbarInput input);
    // Builds the items again from the controller and the page's dirty state when what they show
    // has changed.
    void refresh();

    ViewerOvrikSurface *surface() const { return m_surface; }
    // The lines the row is broken into.
    int lineCount() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void buildRow();
    void fitSurfaceToRow();
    // The line of each item when the row has `available` pixels.
    QList<int> lineBreaks(int available) const;
    // Lays the items out in lines for a toolbar `width` wide.
    void arrange(int width);
    // Runs the input's action when clicked; none when the input has none.
    std::function<void()> forward(std::function<void()> ViewerEditorToolbarActions::*action) const;

    ViewerEditorToolbarInput m_input;
    QMetaObject::Connection m_controllerConnection;
    ViewerOvrikSurface *m_surface = nullptr;
    QScrollArea *m_scroll = nullptr;
    struct Item
    {
        QWidget *widget = nullptr;
        bool groupStart = false; // a divider
    };
    // The row's items in order, and the line each is on.
    QList<Item> m_items;
    QList<int> m_lineOfItem;
    bool m_refreshPending = false;
    // What the shown row was built from.
    QList<QVariant> m_shownState;
};
