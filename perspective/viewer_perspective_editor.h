#pragma once

#include "contract/cancellation_token.h"
#include "perspective/viewer_perspective_editor_state.h"
#include "theme/viewer_modal_dialog.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <qcorotask.h>

#include <optional>

class QBoxLayout;
class QLabel;
class QPushButton;
class ViewerLoadingIndicator;
class ViewerPerspectiveCanvas;
class ViewerPerspectiveControls;

// The perspective editor's screen: the canvas and the control column (at the right from 780 px of
// width, below the canvas when narrower), and a footer row with the photo size, "Prekliči" and the
// apply button (key "apply-perspective-correction"). It owns the editor state and refreshes every
// part when the state changes. The footer is a separate widget for the dialog frame to hold. UI thread.
class ViewerPerspectiveEditor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWideFromWidth = 780;
    static constexpr int kControlColumnWidth = 270;

    explicit ViewerPerspectiveEditor(ViewerPerspectiveEditorArguments arguments, QWidget *parent = nullptr);
    ~ViewerPerspectiveEditor() override;

    ViewerPerspectiveEditorState *state() const { return m_state; }
    ViewerPerspectiveCanvas *canvas() const { return m_canvas; }
    ViewerPerspectiveControls *controls() const { return m_controls; }
    // Not parented here; whoever shows the editor places it (the dialog frame's footer).
    QWidget *footer() const { return m_footer.data(); }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }
    bool isWide() const { return m_wide; }

    QSize sizeHint() const override { return { 1400, 900 }; }

Q_SIGNALS:
    // "Prekliči".
    void cancelled();
    // A successful apply: the dialog closes with this result.
    void finishedWithResult(const ViewerPerspectiveEditResult &result);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void placeApplyProgress();
    void updateLayout();

    ViewerPerspectiveEditorState *m_state = nullptr;
    ViewerPerspectiveCanvas *m_canvas = nullptr;
    ViewerPerspectiveControls *m_controls = nullptr;
    QBoxLayout *m_layout = nullptr;
    QPointer<QWidget> m_footer;
    QLabel *m_footerText = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_apply = nullptr;
    QIcon m_applyIcon;
    QIcon m_blankIcon;
    ViewerLoadingIndicator *m_applyProgress = nullptr;
    bool m_wide = true;
};

// The editor in the common dialog frame ("Perspektiva fotografije"): a press beside the frame does not
// close it; Escape and the close button do, except while the editor applies. UI thread.
class ViewerPerspectiveEditorDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerPerspectiveEditorDialog(ViewerPerspectiveEditorArguments arguments, QWidget *parent);

    ViewerPerspectiveEditor *editor() const { return m_editor; }
    // The result once the dialog closed after an apply; none after a cancel.
    const std::optional<ViewerPerspectiveEditResult> &editResult() const { return m_result; }

public Q_SLOTS:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    ViewerPerspectiveEditorDialog(ViewerPerspectiveEditor *editor, QWidget *parent);

    ViewerPerspectiveEditor *m_editor;
    std::optional<ViewerPerspectiveEditResult> m_result;
};

// What the page passes to the editor; the services are the local ones.
struct ViewerPerspectiveEditorRequest
{
    MeasurementDocument document;
    QSet<QString> hiddenLineIds;
    int imageHeight = 0;
    int imageWidth = 0;
    std::optional<QString> selectedLineId;
    bool showMeasurementUnits = true;
    QByteArray photoBytes;
    // Stops the photo correction once cancelled (the page cancels it when it closes).
    CancellationToken cancellation;
};

// The editor's arguments for a request, with the shared local detectors (working long edge 840) and a
// local renderer that stops with the request's cancellation.
ViewerPerspectiveEditorArguments viewerPerspectiveEditorArguments(ViewerPerspectiveEditorRequest request);

// Opens the editor over `parent` with open() and waits for it to close: the result after an apply,
// none after "Prekliči", the close button, Escape or when the parent went away.
QCoro::Task<std::optional<ViewerPerspectiveEditResult>> showViewerPerspectiveEditor(
    QWidget *parent, ViewerPerspectiveEditorRequest request);
