#pragma once

#include <QPointer>
#include <QScrollArea>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class ViewerPerspectiveEditorState;

// The perspective editor's control column: a scroll area of plain widgets built once and updated
// from the editor state by refresh(). Every control calls the state; nothing is kept here. UI thread.
class ViewerPerspectiveControls : public QScrollArea
{
    Q_OBJECT

public:
    explicit ViewerPerspectiveControls(ViewerPerspectiveEditorState *state, QWidget *parent = nullptr);

    void refresh();

private:
    QPointer<ViewerPerspectiveEditorState> m_state;

    QWidget *m_edgeSection = nullptr;
    QButtonGroup *m_axisChips = nullptr;
    QPushButton *m_guideButton = nullptr;
    QLabel *m_scopeNote = nullptr;
    QButtonGroup *m_modeSegments = nullptr;
    QWidget *m_instructionSection = nullptr;
    QLabel *m_instruction = nullptr;
    QWidget *m_autoSection = nullptr;
    QComboBox *m_autoMode = nullptr;
    QPushButton *m_rerun = nullptr;
    QWidget *m_suggestionRow = nullptr;
    QLabel *m_suggestionIcon = nullptr;
    QLabel *m_suggestionText = nullptr;
    QFrame *m_status = nullptr;
    QLabel *m_statusText = nullptr;
    QButtonGroup *m_actionOptions = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_offsetNote = nullptr;
    QWidget *m_alignRow = nullptr;
    QCheckBox *m_alignBefore = nullptr;
    QLabel *m_alignSubtitle = nullptr;
    QLabel *m_note = nullptr;
    QCheckBox *m_grid = nullptr;
    QPushButton *m_reset = nullptr;
};
