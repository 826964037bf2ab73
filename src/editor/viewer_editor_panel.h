#pragma once

#include "src/editor/viewer_edit_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class ViewerChangeHistoryModel;
class QToolButton;
class QVBoxLayout;
class ViewerSelectionInspector;

// What the page gives the editor panel.
struct ViewerEditorPanelInput
{
    // A capture of an open package is shown.
    bool captureShown = false;
    // The page's active controller (`_activeEditor`): the shown capture's, none without edit access or
    // before one exists. Owned by the page.
    QPointer<ViewerEditController> controller;
    bool editorMode = false;
    // The "Uredi" button: the page's `_toggleEditorMode`.
    std::function<void()> toggleEditorMode;
};

// The editor panel of the right-hand column (object name "viewer-editor-panel"), in three states:
// - no capture shown: "Urejanje je na voljo za fotografije v projektu .zorvel.";
// - no active controller or editor mode off: an invitation with the button "Uredi"
//   ("editor-panel-edit-button"), or "Projekt ima neshranjene spremembe." when the controller is dirty;
// - editing: a header with the saved-state badge ("editor-state-badge"), the selection inspector in a
//   scroll area ("editor-selection-inspector", 5 parts of the height), and the change history
//   ("editor-change-history", 4 parts) under "Zgodovina sprememb" with undo and redo
//   ("editor-history-undo", "editor-history-redo").
// It follows the controller's changes itself, after the event that made them; give it new input when
// the page's state changes. UI thread.
class ViewerEditorPanel : public QWidget
{
    Q_OBJECT

public:
    enum class State { unavailable, inviting, editing };

    explicit ViewerEditorPanel(ViewerEditorPanelInput input, QWidget *parent = nullptr);
    ~ViewerEditorPanel() override;

    // Builds the panel again unless the state given is the one shown (then only the callback changes).
    void setInput(ViewerEditorPanelInput input);
    State state() const { return m_state; }

private:
    void scheduleRefresh();
    void controllerChanged();
    void rebuild();
    QWidget *buildUnavailable();
    QWidget *buildInviting();
    QWidget *buildEditing();
    void updateEditingParts();
    void updateHistory();

    ViewerEditorPanelInput m_input;
    QMetaObject::Connection m_connection;
    State m_state = State::unavailable;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
    // Parts of the editing state.
    QLabel *m_badge = nullptr;
    QToolButton *m_undo = nullptr;
    QToolButton *m_redo = nullptr;
    std::optional<bool> m_badgeDirty;
    QVBoxLayout *m_historySlot = nullptr;
    QLabel *m_historyEmpty = nullptr;
    // Made with the first change, then kept: new changes go into its model.
    QListView *m_history = nullptr;
    ViewerChangeHistoryModel *m_historyModel = nullptr;
    QLabel *m_invitationText = nullptr;
    bool m_refreshPending = false;
};
