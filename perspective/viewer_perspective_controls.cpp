/*
 * Builds the control column once in the constructor and afterwards only updates texts, checks,
 * visibility and enabled flags from the editor state. User input goes one way, from the connected
 * lambdas into the state; the answer comes back through refresh(), which the constructor runs once
 * at its end and the editor runs on each changed signal of the state. refresh() blocks signals
 * while it sets checks and the combo index, which matters most for the two check boxes, because
 * toggled also fires on setChecked(). The file-local helpers give labels, buttons and rows their
 * shared look and leave parenting to the layouts.
 */
#include "perspective/viewer_perspective_controls.h"

#include "perspective/perspective_canvas_support.h"
#include "perspective/viewer_perspective_editor_state.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_text_roles.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using perspective_canvas::kAccent;

namespace {

constexpr char32_t kPolylineGlyph = 0xE922; // timeline
constexpr char32_t kSparkleGlyph = 0xE65F; // auto_awesome
constexpr char32_t kTouchGlyph = 0xE913; // touch_app
constexpr char32_t kTuneGlyph = 0xE429; // tune
constexpr char32_t kRefreshGlyph = 0xE5D5; // refresh
constexpr char32_t kPhotoGlyph = 0xE410; // photo
constexpr char32_t kRulerGlyph = 0xE41C; // straighten
constexpr char32_t kRestartGlyph = 0xE042; // replay

// Style sheet form of a colour with its alpha as an integer from 0 to 255, which Qt style sheets
// accept: QColor(98, 91, 255, 18) becomes "rgba(98, 91, 255, 18)".
QString rgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Sizes are logical pixels, as the design gives them.
QLabel *textLabel(int pixelSize, bool secondary, bool wrap = true)
{
    auto *label = new QLabel;
    label->setWordWrap(wrap);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    // Only a secondary label gets a style sheet; the others keep the text colour of the palette.
    if (secondary)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(viewerMutedColor())));
    return label;
}

QLabel *caption(const QString &text)
{
    // Wrapping is off, so a heading stays on one line. The weight and spacing go on top of the
    // 11-pixel font that textLabel() has already set.
    QLabel *label = textLabel(11, true, false);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    // Absolute spacing adds 1.1 pixels between letters; it is not a percentage of the letter
    // width.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    label->setFont(font);
    label->setText(text);
    return label;
}

// Callers pick only the first colour; the second one, the surface text colour at 0.38 opacity, is
// the same for all icons made here.
QIcon icon(char32_t glyph, const QColor &color)
{
    return viewerMaterialIcon(glyph, color, withOpacity(viewerOvrikTheme().colorScheme.onSurface, 0.38));
}

// A checkable button drawn as a chip, a segment or an option: the accent with a faint accent fill
// while checked.
QPushButton *choiceButton(const QString &text, std::optional<char32_t> glyph, const QString &radius)
{
    auto *button = new QPushButton(text);
    // Checkable alone would let a second click clear the button. The constructor puts each of
    // these buttons into a QButtonGroup, which is exclusive by default and keeps one of them
    // checked.
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    const QColor border = withOpacity(viewerOvrikTheme().colorScheme.onSurface, 0.16);
    // The radius is inserted as text and must carry its unit, as in "8px". The accent, %3, serves
    // both the border and the text of the checked state.
    button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: %2; padding: 7px 12px;"
                                         " background: transparent; text-align: left; }"
                                         "QPushButton:checked { border-color: %3; color: %3; background: %4; }")
                              .arg(rgba(border), radius, rgba(kAccent), rgba(withOpacity(kAccent, 0.14))));
    if (glyph) {
        button->setIcon(icon(*glyph, kAccent));
        button->setIconSize(QSize(18, 18));
    }
    return button;
}

QPushButton *outlinedButton(const QString &text, char32_t glyph)
{
    QPushButton *button = viewerDialogActionButton(text, "outlined", glyph);
    // The expanding width lets the button fill the column, while its height stays at the size
    // hint.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Puts two widgets side by side; the stretch goes to the second, so the first keeps its preferred
// width and the second takes the rest. The layout makes both children of the returned widget,
// which then owns them.
QWidget *row(QWidget *first, QWidget *second, int spacing = 8)
{
    auto *widget = new QWidget;
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(first);
    layout->addWidget(second, 1);
    return widget;
}

// Stacks the widgets and becomes their parent. The constructor keeps several of these columns as
// sections, so that refresh() can show or hide a whole group with one call.
QWidget *column(std::initializer_list<QWidget *> widgets, int spacing = 8)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : widgets)
        layout->addWidget(child);
    return widget;
}

} // namespace

ViewerPerspectiveControls::ViewerPerspectiveControls(ViewerPerspectiveEditorState *state, QWidget *parent)
    : QScrollArea(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("perspective-controls"));
    setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so long texts wrap instead of running out
    // sideways. With the horizontal bar off, the column scrolls only vertically.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("perspective-controls-content"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    // The marked edge.
    m_axisChips = new QButtonGroup(this);
    QPushButton *width = choiceButton(QStringLiteral("Širina"), std::nullopt, QStringLiteral("8px"));
    QPushButton *height = choiceButton(QStringLiteral("Višina"), std::nullopt, QStringLiteral("8px"));
    width->setObjectName(QStringLiteral("perspective-axis-horizontal"));
    height->setObjectName(QStringLiteral("perspective-axis-vertical"));
    // The enum value serves as the button id: the click handler casts it back and refresh() looks
    // the chip up by it. No value may be -1, since QButtonGroup then assigns an id of its own.
    m_axisChips->addButton(width, int(PhotoEdgeAxis::horizontal));
    m_axisChips->addButton(height, int(PhotoEdgeAxis::vertical));
    auto *chips = new QWidget;
    auto *chipsLayout = new QHBoxLayout(chips);
    chipsLayout->setContentsMargins(0, 0, 0, 0);
    chipsLayout->setSpacing(8);
    chipsLayout->addWidget(width);
    chipsLayout->addWidget(height);
    // The stretch takes the spare width, so the two chips stay at the left at their own size.
    chipsLayout->addStretch();
    // The text is empty here because it depends on how far the marking has got; refresh() sets it
    // from guideButtonLabel().
    m_guideButton = outlinedButton(QString(), kPolylineGlyph);
    m_guideButton->setObjectName(QStringLiteral("perspective-mark-edge"));
    m_scopeNote = textLabel(11, true);
    m_edgeSection = column({ caption(QStringLiteral("ROB NA FOTOGRAFIJI")), chips, m_guideButton, m_scopeNote });
    layout->addWidget(m_edgeSection);
    // m_state is a QPointer and turns null if the state is destroyed while this widget still
    // lives, so the handlers test it before each call.
    connect(m_axisChips, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_state)
            m_state->chooseAxis(PhotoEdgeAxis(id));
    });
    connect(m_guideButton, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->markNewEdge();
    });

    // The mode.
    m_modeSegments = new QButtonGroup(this);
    QPushButton *automatic = choiceButton(QStringLiteral("Samodejno"), kSparkleGlyph, QStringLiteral("0px"));
    QPushButton *manual = choiceButton(QStringLiteral("Ročno"), kTouchGlyph, QStringLiteral("0px"));
    automatic->setObjectName(QStringLiteral("perspective-mode-auto"));
    manual->setObjectName(QStringLiteral("perspective-mode-manual"));
    // Of two rules with equal specificity the later one wins, so the appended rule overrides the
    // 0px radius for the two left corners only. The corners at the seam stay square.
    automatic->setStyleSheet(automatic->styleSheet()
        + QStringLiteral("QPushButton { border-top-left-radius: 10px; border-bottom-left-radius: 10px; }"));
    manual->setStyleSheet(manual->styleSheet()
        + QStringLiteral("QPushButton { border-top-right-radius: 10px; border-bottom-right-radius: 10px; }"));
    // These ids are local to this class: 0 is automatic and 1 is manual, both in the click handler
    // below and in refresh().
    m_modeSegments->addButton(automatic, 0);
    m_modeSegments->addButton(manual, 1);
    auto *segments = new QWidget;
    auto *segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    // Without a gap the two halves read as one segmented control.
    segmentsLayout->setSpacing(0);
    segmentsLayout->addWidget(automatic, 1);
    segmentsLayout->addWidget(manual, 1);
    layout->addWidget(column({ caption(QStringLiteral("NAČIN")), segments }));
    // A click on the segment that is already checked still emits idClicked, so pressing the
    // automatic segment again calls autoDetect() again.
    connect(m_modeSegments, &QButtonGroup::idClicked, this, [this](int id) {
        if (!m_state)
            return;
        if (id == 1)
            m_state->chooseManual();
        else
            m_state->autoDetect();
    });

    // The instruction, or the detection's choices.
    m_instruction = textLabel(13, false);
    // The hint is a fixed text, so it is set once and needs no member for refresh() to reach.
    QLabel *hint = textLabel(11, true);
    hint->setText(ViewerPerspectiveEditorState::instructionHint());
    m_instructionSection = column({ m_instruction, hint }, 4);
    layout->addWidget(m_instructionSection);

    m_autoMode = new QComboBox;
    m_autoMode->setObjectName(QStringLiteral("perspective-auto-mode"));
    // Each item carries its enum value as data. The handler and refresh() both go by that data, so
    // the items can be reordered without touching either.
    m_autoMode->addItem(QStringLiteral("Prostor"), int(PhotoPerspectiveAutoMode::automatic));
    m_autoMode->addItem(QStringLiteral("Navpičnice"), int(PhotoPerspectiveAutoMode::verticals));
    m_autoMode->addItem(QStringLiteral("Ravna površina"), int(PhotoPerspectiveAutoMode::surface));
    QLabel *autoModeLabel = textLabel(12, true, false);
    autoModeLabel->setText(QStringLiteral("Poravnava"));
    m_rerun = outlinedButton(QStringLiteral("Ponovi analizo"), kRefreshGlyph);
    m_rerun->setObjectName(QStringLiteral("perspective-rerun-detection"));
    m_autoSection = column({ row(autoModeLabel, m_autoMode), m_rerun });
    layout->addWidget(m_autoSection);
    // activated is emitted for a choice by the user, even of the current item, and not for
    // setCurrentIndex(), so the update in refresh() does not come back as a new choice.
    connect(m_autoMode, &QComboBox::activated, this, [this](int index) {
        if (m_state)
            m_state->chooseAutoMode(PhotoPerspectiveAutoMode(m_autoMode->itemData(index).toInt()));
    });
    connect(m_rerun, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->autoDetect();
    });

    // The suggestion and the status box.
    m_suggestionIcon = new QLabel;
    // The same 18 pixels as the pixmap that refresh() draws into it, so the text beside it keeps
    // its place when the glyph changes.
    m_suggestionIcon->setFixedSize(18, 18);
    m_suggestionText = textLabel(12, false);
    QFont strong = m_suggestionText->font();
    strong.setWeight(QFont::DemiBold);
    m_suggestionText->setFont(strong);
    m_suggestionRow = row(m_suggestionIcon, m_suggestionText);
    layout->addWidget(m_suggestionRow);

    m_status = new QFrame;
    m_status->setObjectName(QStringLiteral("perspective-status"));
    // The selector names the frame itself; without it the background and radius would also apply
    // to the label inside. It depends on the object name set just above.
    m_status->setStyleSheet(
        QStringLiteral("#perspective-status { background: rgba(98, 91, 255, 18); border-radius: 10px; }"));
    auto *statusLayout = new QVBoxLayout(m_status);
    statusLayout->setContentsMargins(12, 10, 12, 10);
    m_statusText = textLabel(12, false);
    // Lets the user mark and copy the message text.
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    statusLayout->addWidget(m_statusText);
    layout->addWidget(m_status);

    // The action.
    m_actionOptions = new QButtonGroup(this);
    QPushButton *photo = choiceButton(QStringLiteral("Fotografijo"), kPhotoGlyph, QStringLiteral("10px"));
    QPushButton *lines = choiceButton(QStringLiteral("Kotirne črte"), kRulerGlyph, QStringLiteral("10px"));
    photo->setObjectName(QStringLiteral("perspective-action-photo"));
    lines->setObjectName(QStringLiteral("perspective-action-dimensions"));
    // As with the axis chips, the enum value is the id that the handler casts back and refresh()
    // looks up.
    m_actionOptions->addButton(photo, int(ViewerPerspectiveAction::correctPhoto));
    m_actionOptions->addButton(lines, int(ViewerPerspectiveAction::alignDimensions));
    layout->addWidget(column({ caption(QStringLiteral("UPORABI ZA")), photo, lines }));
    connect(m_actionOptions, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_state)
            m_state->setAction(ViewerPerspectiveAction(id));
    });

    m_explanation = textLabel(12, true);
    layout->addWidget(m_explanation);
    m_offsetNote = textLabel(11, true);
    layout->addWidget(m_offsetNote);

    m_alignBefore = new QCheckBox(QStringLiteral("Pred popravkom usmeri tudi kote"));
    m_alignBefore->setObjectName(QStringLiteral("perspective-align-before-correction"));
    m_alignSubtitle = textLabel(11, true);
    // The left margin of 26 pixels indents the explanation under its check box.
    m_alignSubtitle->setContentsMargins(26, 0, 0, 0);
    m_alignRow = column({ m_alignBefore, m_alignSubtitle }, 2);
    layout->addWidget(m_alignRow);
    // toggled fires for setChecked() too, not just for clicks. refresh() therefore blocks this
    // box's signals, or showing the state would write to the state again.
    connect(m_alignBefore, &QCheckBox::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setAlignBeforeCorrection(on);
    });

    m_note = textLabel(11, true);
    layout->addWidget(m_note);

    m_grid = new QCheckBox(QStringLiteral("Referenčna mreža"));
    m_grid->setObjectName(QStringLiteral("perspective-grid"));
    layout->addWidget(m_grid);
    connect(m_grid, &QCheckBox::toggled, this, [this](bool on) {
        if (m_state)
            m_state->setShowGrid(on);
    });

    m_reset = outlinedButton(QString(), kRestartGlyph);
    m_reset->setObjectName(QStringLiteral("perspective-reset"));
    layout->addWidget(m_reset);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->reset();
    });
    // Takes the spare height when the column is taller than its content, so the sections stay
    // packed at the top.
    layout->addStretch();

    // The scroll area takes ownership of the content here. Qt wants the layout in place before
    // setWidget(), hence the call at the end.
    setWidget(content);
    // Several labels and buttons are still empty and all sections are still shown; this first pass
    // brings them in line with the state.
    refresh();
}

// Reads the state and writes only to widgets, so it can run as often as needed. Once the state is
// gone it leaves everything as it stands. A section that is hidden may keep old texts, because
// each one is filled again in the pass that shows it.
void ViewerPerspectiveControls::refresh()
{
    if (!m_state)
        return;
    const ViewerPerspectiveEditorState &s = *m_state;
    const bool align = s.action() == ViewerPerspectiveAction::alignDimensions;
    const bool busy = s.busy();

    m_edgeSection->setVisible(align);
    if (align) {
        const QSignalBlocker blocker(m_axisChips);
        // The group is exclusive, so checking one chip unchecks the other. button() returns null
        // for an unknown id, so every axis needs a chip in the constructor.
        m_axisChips->button(int(s.axis()))->setChecked(true);
        for (QAbstractButton *chip : m_axisChips->buttons())
            chip->setEnabled(!busy);
        m_guideButton->setText(s.guideButtonLabel());
        m_guideButton->setEnabled(!busy);
        m_scopeNote->setText(s.scopeNote());
    }

    {
        const QSignalBlocker blocker(m_modeSegments);
        m_modeSegments->button(s.manual() ? 1 : 0)->setChecked(true);
        for (QAbstractButton *segment : m_modeSegments->buttons())
            segment->setEnabled(!busy);
    }

    // Either the instruction or the detection choices are shown, never both. Correcting the photo
    // in automatic mode shows the detection choices; correcting it in manual mode, or aligning
    // dimensions in either mode, shows the instruction.
    const bool showInstruction = s.manual() || align;
    m_instructionSection->setVisible(showInstruction);
    m_autoSection->setVisible(!showInstruction);
    if (showInstruction) {
        m_instruction->setText(s.instruction());
    } else {
        const QSignalBlocker blocker(m_autoMode);
        // findData() gives -1 for a mode without an item, which would leave the box with no
        // selection, so each mode needs an item.
        m_autoMode->setCurrentIndex(m_autoMode->findData(int(s.autoMode())));
        m_autoMode->setEnabled(!busy);
        m_rerun->setEnabled(!busy);
    }

    const std::optional<QString> suggestion = s.suggestionText();
    m_suggestionRow->setVisible(suggestion.has_value());
    // The text alone decides whether the row shows; the suggestion is tested as well because its
    // confidence is read next. Low confidence gets the tune glyph, the other levels the sparkle.
    if (suggestion && s.suggestion()) {
        const char32_t glyph
            = s.suggestion()->confidence == PhotoPerspectiveConfidence::low ? kTuneGlyph : kSparkleGlyph;
        m_suggestionIcon->setPixmap(icon(glyph, kAccent).pixmap(QSize(18, 18)));
        m_suggestionText->setText(*suggestion);
    }

    // Without a message the whole box disappears, and the old text stays in the hidden label until
    // the next message replaces it.
    m_status->setVisible(s.message().has_value());
    if (s.message())
        m_statusText->setText(*s.message());

    {
        const QSignalBlocker blocker(m_actionOptions);
        // Checking one option unchecks the other through the exclusive group.
        m_actionOptions->button(int(s.action()))->setChecked(true);
        for (QAbstractButton *option : m_actionOptions->buttons())
            option->setEnabled(!busy);
    }

    m_explanation->setText(s.actionExplanation());
    const std::optional<QString> offsetNote = s.offsetDimensionsNote();
    m_offsetNote->setVisible(offsetNote.has_value());
    if (offsetNote)
        m_offsetNote->setText(*offsetNote);

    // The choice belongs to the photo correction and needs at least one line in the document; with
    // no lines there is nothing to align beforehand.
    m_alignRow->setVisible(!align && !s.arguments().document.lines.isEmpty());
    {
        const QSignalBlocker blocker(m_alignBefore);
        m_alignBefore->setChecked(s.alignBeforeCorrection());
    }
    m_alignBefore->setEnabled(!busy);
    m_alignSubtitle->setText(s.alignBeforeCorrectionSubtitle());

    m_note->setText(s.actionNote());
    // The reference grid is offered only for the photo correction.
    m_grid->setVisible(!align);
    {
        const QSignalBlocker blocker(m_grid);
        m_grid->setChecked(s.showGrid());
    }
    m_reset->setText(s.resetLabel());
    // Follows applying() alone, while the choices above follow busy().
    m_reset->setEnabled(!s.applying());
}
