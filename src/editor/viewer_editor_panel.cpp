/*
 * Keeps one content widget that matches the latest input and replaces it whole when that input
 * changes. setInput() stores the input, follows the controller's changed signal and calls
 * rebuild(), which picks the state and has one of the build methods create the content. Controller
 * changes arrive through scheduleRefresh(): the editing state updates its badge, buttons and
 * history in place, so the inspector survives, while the inviting state is built anew. The member
 * pointers to parts lead into the current content, so rebuild() clears them before a build method
 * sets them.
 */
#include "src/editor/viewer_editor_panel.h"

#include "src/editor/viewer_change_history_model.h"
#include "src/editor/viewer_deferred_refresh.h"
#include "src/editor/viewer_editor_icons.h"
#include "src/editor/viewer_selection_inspector.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

namespace glyph = viewer_editor_glyph;

constexpr int kHeaderIconSize = 20;
constexpr int kInvitationIconSize = 36;
constexpr int kBadgeSize = 14;

QLabel *boldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *iconLabel(char32_t icon, const QColor &color, int size)
{
    auto *label = new QLabel;
    label->setPixmap(viewerEditorIcon(icon, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

QFrame *horizontalDivider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    QPalette palette = line->palette();
    // A plain frame line is drawn in the palette's WindowText colour, so that role carries the
    // divider colour; a scheme without an outline variant falls back to its outline.
    palette.setColor(QPalette::WindowText, scheme.outlineVariant.isValid() ? scheme.outlineVariant : scheme.outline);
    line->setPalette(palette);
    return line;
}

QToolButton *historyButton(const QString &tooltip, char32_t icon, const QString &key)
{
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIcon(viewerEditorIcon(icon));
    return button;
}

// Drops a widget after the current event: it may hold the control whose signal led here.
void discardLater(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    // Without its parent the widget leaves the panel's layout at once, so old and new content do
    // not share the space while the old one waits for deletion.
    widget->setParent(nullptr);
    widget->deleteLater();
}

} // namespace

ViewerEditorPanel::ViewerEditorPanel(ViewerEditorPanelInput input, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-editor-panel"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Must come last, as rebuild() adds the content to m_layout. m_content is still null here, so
    // the first input cannot take the early return in setInput().
    setInput(std::move(input));
}

ViewerEditorPanel::~ViewerEditorPanel() = default;

void ViewerEditorPanel::setInput(ViewerEditorPanelInput input)
{
    if (m_content && input.captureShown == m_input.captureShown && input.controller == m_input.controller
        && input.editorMode == m_input.editorMode) {
        // The same state again: the inspector keeps what is being typed.
        m_input.toggleEditorMode = std::move(input.toggleEditorMode);
        return;
    }
    // Done before m_input is replaced, so a controller the panel no longer shows cannot refresh
    // it. On the first call the connection is empty and this does nothing.
    disconnect(m_connection);
    m_input = std::move(input);
    if (m_input.controller)
        m_connection = connect(
            m_input.controller.data(), &ViewerEditController::changed, this, &ViewerEditorPanel::scheduleRefresh);
    rebuild();
}

void ViewerEditorPanel::scheduleRefresh()
{
    scheduleViewerRefresh(this, m_refreshPending, [this] { controllerChanged(); });
}

void ViewerEditorPanel::controllerChanged()
{
    m_refreshPending = false;
    // The inviting text depends on whether the controller is dirty, hence its rebuild. The
    // unavailable state shows nothing of the controller and ignores the change.
    if (m_state == State::editing)
        updateEditingParts();
    else if (m_state == State::inviting)
        rebuild();
}

void ViewerEditorPanel::rebuild()
{
    m_refreshPending = false;
    // A focused field of the panel keeps the focus in the new panel.
    const ViewerFocusKeeper keeper(this);
    discardLater(m_content);
    m_badge = nullptr;
    // An empty optional differs from both true and false, so updateEditingParts() draws the new
    // badge even if the dirty state is the same as before the rebuild.
    m_badgeDirty.reset();
    m_undo = nullptr;
    m_redo = nullptr;
    m_historySlot = nullptr;
    m_historyEmpty = nullptr;
    m_history = nullptr;
    m_historyModel = nullptr;
    m_invitationText = nullptr;

    // The order decides: without a shown capture the panel is unavailable even when a controller
    // and editor mode are given, and editing needs all three.
    if (!m_input.captureShown) {
        m_state = State::unavailable;
        m_content = buildUnavailable();
    } else if (!m_input.controller || !m_input.editorMode) {
        m_state = State::inviting;
        m_content = buildInviting();
    } else {
        m_state = State::editing;
        m_content = buildEditing();
        // buildEditing() leaves the badge without a picture and the undo and redo buttons at their
        // default enabled state; this call gives them their real values.
        updateEditingParts();
    }
    m_layout->addWidget(m_content);
    // A widget added to an already visible parent is not shown at once by itself. It is shown
    // here, before keeper goes out of scope at the end of the method.
    m_content->show();
}

QWidget *ViewerEditorPanel::buildUnavailable()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    auto *text = new QLabel(QStringLiteral("Urejanje je na voljo za fotografije v projektu .zorvel."));
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("editor-panel-message"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return content;
}

QWidget *ViewerEditorPanel::buildInviting()
{
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(12);
    layout->addStretch(1);
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *icon = iconLabel(glyph::editNote, scheme.primary, kInvitationIconSize);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    const bool dirty = m_input.controller && m_input.controller->isDirty();
    m_invitationText = new QLabel(dirty ? QStringLiteral("Projekt ima neshranjene spremembe.")
                                        : QStringLiteral("Vključi urejanje za dodajanje in spreminjanje elementov."));
    m_invitationText->setTextFormat(Qt::PlainText);
    m_invitationText->setObjectName(QStringLiteral("editor-panel-message"));
    m_invitationText->setAlignment(Qt::AlignCenter);
    m_invitationText->setWordWrap(true);
    layout->addWidget(m_invitationText);

    auto *edit = new QPushButton(QStringLiteral("Uredi"));
    edit->setObjectName(QStringLiteral("editor-panel-edit-button"));
    edit->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    edit->setIcon(viewerEditorIcon(glyph::edit, scheme.onPrimary));
    edit->setAutoDefault(false);
    // The callback is looked up at the click and not captured, so the one that setInput() swaps in
    // without a rebuild takes effect on this same button.
    connect(edit, &QPushButton::clicked, this, [this] {
        if (m_input.toggleEditorMode)
            m_input.toggleEditorMode();
    });
    layout->addWidget(edit, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return content;
}

QWidget *ViewerEditorPanel::buildEditing()
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(iconLabel(glyph::edit, scheme.primary, kHeaderIconSize));
    header->addWidget(boldLabel(QStringLiteral("Urejanje")), 1);
    m_badge = new QLabel;
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setObjectName(QStringLiteral("editor-state-badge"));
    // The 18 pixel square holds either picture, the 14 pixel dot or the 16 pixel check, so the
    // header does not shift when the saved state changes.
    m_badge->setFixedSize(kBadgeSize + 4, kBadgeSize + 4);
    m_badge->setAlignment(Qt::AlignCenter);
    header->addWidget(m_badge);
    layout->addLayout(header);

    auto *inspectorScroll = new QScrollArea;
    inspectorScroll->setObjectName(QStringLiteral("editor-selection-inspector"));
    inspectorScroll->setFrameShape(QFrame::NoFrame);
    // The inspector follows the width of the scroll area, which matters because the horizontal bar
    // is off: wider content could not be reached with it.
    inspectorScroll->setWidgetResizable(true);
    inspectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inspectorScroll->setWidget(new ViewerSelectionInspector(m_input.controller));
    layout->addWidget(inspectorScroll, 5);

    layout->addWidget(horizontalDivider());

    auto *heading = new QHBoxLayout;
    heading->addWidget(boldLabel(QStringLiteral("Zgodovina sprememb")), 1);
    m_undo = historyButton(QStringLiteral("Razveljavi"), glyph::undo, QStringLiteral("editor-history-undo"));
    m_redo = historyButton(QStringLiteral("Ponovi"), glyph::redo, QStringLiteral("editor-history-redo"));
    // The clicks hold their own guarded pointer and do nothing once the controller is gone.
    // Another controller leads to a rebuild, so these buttons need not follow m_input.
    const QPointer<ViewerEditController> controller = m_input.controller;
    connect(m_undo, &QToolButton::clicked, this, [controller] {
        if (controller)
            controller->undo();
    });
    connect(m_redo, &QToolButton::clicked, this, [controller] {
        if (controller)
            controller->redo();
    });
    heading->addWidget(m_undo);
    heading->addWidget(m_redo);
    layout->addLayout(heading);

    // The slot holds the hint now and gets the list beside it later; updateHistory() shows one of
    // the two at a time.
    m_historySlot = new QVBoxLayout;
    m_historySlot->setContentsMargins(0, 0, 0, 0);
    m_historyEmpty = new QLabel(QStringLiteral("Spremembe v tej seji bodo prikazane tukaj.\n"
                                               "Cloud objave ostanejo tudi kot nespremenljive revizije."));
    m_historyEmpty->setTextFormat(Qt::PlainText);
    m_historyEmpty->setObjectName(QStringLiteral("editor-change-history-empty"));
    m_historyEmpty->setAlignment(Qt::AlignCenter);
    m_historyEmpty->setWordWrap(true);
    m_historySlot->addWidget(m_historyEmpty);
    layout->addLayout(m_historySlot, 4);
    return content;
}

void ViewerEditorPanel::updateEditingParts()
{
    ViewerEditController *controller = m_input.controller.data();
    // The page owns the controller, so it may be gone by the time a scheduled refresh runs; the
    // badge exists only in the editing state.
    if (!controller || !m_badge)
        return;
    const bool dirty = controller->isDirty();
    // The controller can report many changes with the same dirty state, such as several edits in a
    // row; the pictures are drawn again only when it flips.
    if (m_badgeDirty != dirty) {
        const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
        m_badgeDirty = dirty;
        m_badge->setProperty("dirty", dirty);
        m_badge->setToolTip(
            dirty ? QStringLiteral("Neshranjene spremembe") : QStringLiteral("Vse spremembe so shranjene"));
        m_badge->setPixmap(dirty
                ? viewerEditorIcon(glyph::dot, scheme.error).pixmap(kBadgeSize, kBadgeSize)
                : viewerEditorIcon(glyph::check, scheme.primary).pixmap(kBadgeSize + 2, kBadgeSize + 2));
    }
    m_undo->setEnabled(controller->canUndo());
    m_redo->setEnabled(controller->canRedo());
    updateHistory();
}

void ViewerEditorPanel::updateHistory()
{
    // The controller is used without a test here because the caller, updateEditingParts(), has
    // already checked it.
    const QList<ViewerEditChange> &log = m_input.controller->changeLog();
    if (!m_historyModel && !log.isEmpty()) {
        // The list is made with the first entry and kept from then on; the model takes new entries.
        m_historyModel = new ViewerChangeHistoryModel(m_content);
        m_history = viewerChangeHistoryView(m_historyModel);
        m_historySlot->addWidget(m_history);
    }
    if (m_historyModel)
        m_historyModel->setLog(log);
    if (m_history)
        m_history->setVisible(!log.isEmpty());
    m_historyEmpty->setVisible(log.isEmpty());
}
