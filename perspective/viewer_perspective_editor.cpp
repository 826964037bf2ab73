/*
 * Puts the perspective editor together from one state object, a canvas and a control column that
 * both work on that state, and a footer with the cancel and apply buttons. Each changed signal of
 * the state runs refresh(), which updates all of them. A successful apply travels from the state's
 * applied signal through finishedWithResult to the dialog, which stores the result and accepts.
 * showViewerPerspectiveEditor() opens that dialog and resumes when it has finished. While the
 * state is applying, the cancel button is disabled and reject() does nothing.
 */
#include "perspective/viewer_perspective_editor.h"

#include "perspective/viewer_perspective_canvas.h"
#include "perspective/viewer_perspective_controls.h"
#include "src/look/viewer_loading.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_text_roles.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <qcorosignal.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr char32_t kPerspectiveGlyph = 0xE428; // transform
constexpr char32_t kCheckGlyph = 0xE5CA; // check

} // namespace

ViewerPerspectiveEditor::ViewerPerspectiveEditor(ViewerPerspectiveEditorArguments arguments, QWidget *parent)
    : QWidget(parent)
    , m_state(new ViewerPerspectiveEditorState(std::move(arguments), this))
{
    setObjectName(QStringLiteral("perspective-editor"));
    m_canvas = new ViewerPerspectiveCanvas(m_state);
    m_controls = new ViewerPerspectiveControls(m_state);
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Only the canvas has a stretch factor, so it takes whatever the control column leaves, in
    // both layout directions.
    m_layout->addWidget(m_canvas, 1);
    m_layout->addWidget(m_controls);

    // Created without a parent because the dialog frame places it; until then the destructor is
    // responsible for it.
    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("perspective-footer"));
    auto *footerLayout = new QHBoxLayout(m_footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(8);
    m_footerText = new QLabel;
    m_footerText->setObjectName(QStringLiteral("perspective-photo-size"));
    QFont font = m_footerText->font();
    font.setPixelSize(12);
    m_footerText->setFont(font);
    m_footerText->setStyleSheet(QStringLiteral("color: %1;").arg(viewerMutedColor().name(QColor::HexArgb)));
    footerLayout->addWidget(m_footerText, 1);
    m_cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    m_cancel->setObjectName(QStringLiteral("perspective-cancel"));
    footerLayout->addWidget(m_cancel);
    m_apply = viewerDialogActionButton(QString(), "filled", kCheckGlyph);
    m_apply->setObjectName(QStringLiteral("apply-perspective-correction"));
    m_apply->setStyleSheet(QStringLiteral("QPushButton { background-color: #625BFF; color: white; }"
                                          "QPushButton:disabled { background-color: rgba(98, 91, 255, 90);"
                                          " color: rgba(255, 255, 255, 150); }"));
    // The original icon is kept because refresh() swaps the button's icon and has to put it back.
    m_applyIcon = m_apply->icon();
    // A transparent icon of 18 pixels holds the place of the check mark, so the label does not
    // shift when the loading indicator appears over it.
    QPixmap blank(18, 18);
    blank.fill(Qt::transparent);
    m_blankIcon = QIcon(blank);
    m_applyProgress = new ViewerLoadingIndicator(16, Qt::white, QStringLiteral("Nalaganje"), m_apply);
    m_applyProgress->hide();
    // The indicator is positioned by hand inside the button, so it has to be moved whenever the
    // button changes size, and only the button receives that event.
    m_apply->installEventFilter(this);
    footerLayout->addWidget(m_apply);

    connect(m_cancel, &QPushButton::clicked, this, &ViewerPerspectiveEditor::cancelled);
    connect(m_apply, &QPushButton::clicked, this, [this] { m_state->apply(); });
    connect(m_state, &ViewerPerspectiveEditorState::changed, this, &ViewerPerspectiveEditor::refresh);
    connect(m_state, &ViewerPerspectiveEditorState::applied, this, &ViewerPerspectiveEditor::finishedWithResult);
    refresh();
}

ViewerPerspectiveEditor::~ViewerPerspectiveEditor()
{
    // The state is a child of the editor and is deleted only after this body, so it can still be
    // disposed of here. m_footer is a QPointer: if a frame has already destroyed the footer it is
    // null, and the test below skips it.
    m_state->dispose();
    // A frame that showed the footer owns it; a footer never placed goes with the editor.
    if (m_footer && !m_footer->parent())
        delete m_footer;
}

void ViewerPerspectiveEditor::refresh()
{
    m_canvas->refresh();
    m_controls->refresh();
    const bool applying = m_state->applying();
    m_footerText->setText(m_state->footerText());
    m_cancel->setEnabled(!applying);
    m_apply->setText(m_state->applyLabel());
    // Apply is off whenever the state is busy, whereas cancel is off only while applying, so the
    // user can still leave during other work.
    m_apply->setEnabled(!m_state->busy());
    // While applying a small loading indicator stands where the check mark was.
    m_apply->setIcon(applying ? m_blankIcon : m_applyIcon);
    // Must come after setText(), because the position depends on the width of the label.
    placeApplyProgress();
    m_applyProgress->setVisible(applying);
}

void ViewerPerspectiveEditor::placeApplyProgress()
{
    // The style centres the 18-pixel icon and the text as one group, 4 pixels apart.
    const int group = 18 + 4 + m_apply->fontMetrics().horizontalAdvance(m_apply->text());
    // The extra pixel centres the 16-pixel indicator in the 18-pixel icon slot. With a label 50
    // pixels wide the group is 72; in a button of 120 by 36 the indicator lands at x = 24 + 1 = 25
    // and, being 16 high, at y = 10.
    m_applyProgress->move((m_apply->width() - group) / 2 + 1, (m_apply->height() - m_applyProgress->height()) / 2);
}

bool ViewerPerspectiveEditor::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event goes on to the button, which still handles its own resize.
    if (watched == m_apply && event->type() == QEvent::Resize)
        placeApplyProgress();
    return QWidget::eventFilter(watched, event);
}

void ViewerPerspectiveEditor::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayout();
}

void ViewerPerspectiveEditor::updateLayout()
{
    // A width of 780 is already wide, 779 is not.
    m_wide = width() >= kWideFromWidth;
    if (m_wide) {
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_controls->setFixedWidth(kControlColumnWidth);
        // Undoes the fixed height of the narrow layout, which sets both the minimum and the
        // maximum; without this the column would stay short after the window widens.
        m_controls->setMinimumHeight(0);
        m_controls->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_layout->setDirection(QBoxLayout::TopToBottom);
        // Releases the fixed width of the wide layout in the same way, so the column can span the
        // window.
        m_controls->setMinimumWidth(0);
        m_controls->setMaximumWidth(QWIDGETSIZE_MAX);
        // The column gets 42 % of the height but at most 210 pixels: a height of 400 gives 168,
        // while 600 would give 252 and is cut to 210.
        m_controls->setFixedHeight(std::min(int(std::floor(0.42 * height())), 210));
    }
}

// Delegates so that the editor exists before the base class is constructed, since the frame needs
// its body and footer from the start.
ViewerPerspectiveEditorDialog::ViewerPerspectiveEditorDialog(
    ViewerPerspectiveEditorArguments arguments, QWidget *parent)
    : ViewerPerspectiveEditorDialog(new ViewerPerspectiveEditor(std::move(arguments)), parent)
{
}

namespace {

ViewerModalDialogContent editorContent(ViewerPerspectiveEditor *editor)
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Perspektiva fotografije");
    content.icon = kPerspectiveGlyph;
    content.body = editor;
    content.footer = editor->footer();
    content.maxWidth = 1400;
    content.maxHeight = 960;
    // The control column is a scroll area itself, so the frame does not add a second one.
    content.scrollable = false;
    content.bodyPadding = QMargins();
    return content;
}

} // namespace

ViewerPerspectiveEditorDialog::ViewerPerspectiveEditorDialog(ViewerPerspectiveEditor *editor, QWidget *parent)
    : ViewerModalDialog(editorContent(editor), parent)
    , m_editor(editor)
{
    setObjectName(QStringLiteral("perspective-editor-dialog"));
    setWindowTitle(QStringLiteral("Perspektiva fotografije"));
    setBarrierDismissible(false);
    ViewerPerspectiveEditorState *state = editor->state();
    connect(state, &ViewerPerspectiveEditorState::changed, this, [this, state] { setCanClose(!state->applying()); });
    connect(editor, &ViewerPerspectiveEditor::cancelled, this, &ViewerPerspectiveEditorDialog::reject);
    connect(
        editor, &ViewerPerspectiveEditor::finishedWithResult, this, [this](const ViewerPerspectiveEditResult &result) {
            // Stored before accept(), because accept() emits finished and the waiting coroutine
            // then reads editResult().
            m_result = result;
            accept();
        });
}

// The cancel button and Escape both end up here, so this one test keeps the dialog open while the
// editor applies.
void ViewerPerspectiveEditorDialog::reject()
{
    if (m_editor->state()->applying())
        return;
    ViewerModalDialog::reject();
}

void ViewerPerspectiveEditorDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        // The barrier is not dismissible, so the frame would swallow Escape; it closes here instead.
        event->accept();
        reject();
        return;
    }
    ViewerModalDialog::keyPressEvent(event);
}

ViewerPerspectiveEditorArguments viewerPerspectiveEditorArguments(ViewerPerspectiveEditorRequest request)
{
    // Created on the first call and then shared by all later editors through the shared pointers.
    static const auto edgeGuideDetector = std::make_shared<const LocalPhotoEdgeGuideDetector>();
    static const auto autoDetector = std::make_shared<const LocalPhotoPerspectiveAutoDetector>(840);
    ViewerPerspectiveEditorArguments arguments;
    arguments.photoBytes = std::move(request.photoBytes);
    arguments.imageWidth = request.imageWidth;
    arguments.imageHeight = request.imageHeight;
    arguments.document = std::move(request.document);
    arguments.selectedLineId = std::move(request.selectedLineId);
    arguments.showMeasurementUnits = request.showMeasurementUnits;
    arguments.hiddenLineIds = std::move(request.hiddenLineIds);
    arguments.edgeGuideDetector = edgeGuideDetector;
    arguments.autoDetector = autoDetector;
    // Made anew for each request, unlike the detectors, because it holds that request's
    // cancellation token.
    arguments.perspectiveService = std::make_shared<const LocalPhotoPerspectiveCorrector>(std::move(request.cancellation));
    return arguments;
}

QCoro::Task<std::optional<ViewerPerspectiveEditResult>> showViewerPerspectiveEditor(
    QWidget *parent, ViewerPerspectiveEditorRequest request)
{
    // The parent owns the dialog and may delete it during the wait; the QPointer makes that
    // visible afterwards.
    QPointer<ViewerPerspectiveEditorDialog> dialog
        = new ViewerPerspectiveEditorDialog(viewerPerspectiveEditorArguments(std::move(request)), parent);
    // Closing must not delete the dialog, since the result is still read from it below.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // open() returns at once, unlike exec(), so no nested event loop runs and the wait is left to
    // the coroutine.
    dialog->open();
    co_await qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<ViewerPerspectiveEditResult> result = dialog->editResult();
    // The result has been copied out by now. Deletion is put off to the event loop because this
    // code may be running inside the dialog's own finished signal.
    dialog->deleteLater();
    co_return result;
}
