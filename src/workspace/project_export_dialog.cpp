/*
 * Builds a modal dialog for choosing an export kind and a set of captures, and holds the choice
 * until the caller asks for it. Parts::build() creates the widgets first, because the base class
 * needs the finished body and buttons in its constructor; the private constructor then keeps the
 * pointers it needs and connects the signals. User input goes one way: a click reaches setMode()
 * or setSelected(), which store the new state and call sync(), and sync() writes that state back
 * into the widgets. The members m_mode and m_selected are therefore the truth, and the check marks
 * just mirror them. selection() hands the choice out after the confirming button has accepted the
 * dialog.
 */
#include "src/workspace/project_export_dialog.h"

#include "contract/viewer_count_texts.h"
#include "src/workspace/viewer_workspace_style.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// These code points lie in Unicode's private use area, so they mean something only in the icon
// font that draws them.
constexpr char32_t kChecklistGlyph = 0xE6B1;
constexpr char32_t kPhotoGlyph = 0xE410;
constexpr char32_t kSummaryGlyph = 0xF071;
constexpr char32_t kFolderCopyGlyph = 0xEBBD;
constexpr char32_t kEyeGlyph = 0xE8F4;
constexpr char32_t kShieldGlyph = 0xE9E0;
constexpr char32_t kFolderGlyph = 0xE2C7;

// The width is also the limit at which the mode chips wrap, and dialogContent() adds the paddings
// to it for its maximum width: change them together.
constexpr int kBodyWidth = 720;
constexpr int kBodyHeight = 590;

// One export kind as the chip row offers it. The text pointers must outlive the chips'
// construction, which the string literals in kModes do.
struct ModeChoice
{
    // UTF-16, because the labels hold letters outside Latin-1 such as "č"; the text must end with
    // a null for QString::fromUtf16().
    const char16_t *label;
    ViewerProjectExportMode mode;
    // Becomes the chip's object name and also the id in its style sheet selector, so it must be
    // plain Latin-1, valid as an id and different for each chip.
    const char *key;
    char32_t icon;
};

// A chip's height: 6 above and below a 20-px label, and its hairline border.
constexpr int kChipHeight = 34;

// The order here is the order of the chips on screen. The dialog's starting mode must have an
// entry, or sync() would leave every chip unchecked.
const ModeChoice kModes[] = {
    { u"Fotografije PNG z meritvami", ViewerProjectExportMode::annotatedPngs, "export-mode-pngs", kImageGlyph },
    { u"Posamezne datoteke PDF", ViewerProjectExportMode::individualPdfs, "export-mode-pdfs", kPdfGlyph },
    { u"Fotografije JPG z meritvami", ViewerProjectExportMode::annotatedJpgs, "export-mode-jpgs", kPhotoGlyph },
    { u"Skupno projektno poročilo PDF", ViewerProjectExportMode::projectReport, "export-mode-report", kSummaryGlyph },
    { u"Poročilo PDF za vsako mapo", ViewerProjectExportMode::folderReports, "export-mode-folder-reports",
        kFolderCopyGlyph },
};

// The label has no parent yet; the layout it is added to gives it one, and with that its owner.
QLabel *glyphLabel(char32_t glyph, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(viewerMaterialIcon(glyph, color, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// A choice chip: an 18-px icon before its label, filled while selected.
QPushButton *modeChip(const ModeChoice &choice)
{
    const PelvarColorScheme &s = scheme();
    auto *chip = new QPushButton(QString::fromUtf16(choice.label));
    chip->setObjectName(QString::fromLatin1(choice.key));
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setIcon(viewerMaterialIcon(choice.icon, s.onSurfaceVariant, withOpacity(s.onSurface, 0.38)));
    chip->setIconSize(QSize(18, 18));
    // The rules name the chip by its id, so the object name must be set before this line.
    const QString selector = QStringLiteral("QPushButton#") + chip->objectName();
    // Fully rounded: the radius is just under half the chip's fixed height (style sheets drop radii that
    // add up to the whole height).
    chip->setStyleSheet(
        QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %8px; "
                       "padding: 0px 12px; min-height: %9px; max-height: %9px; }"
                       "%1:hover { background: %5; }"
                       "%1:checked { background: %6; color: %7; border-color: %6; }")
            .arg(selector, viewerCssColor(s.surface), viewerCssColor(s.onSurfaceVariant),
                viewerCssColor(s.outlineVariant), viewerCssColor(s.surfaceContainerHigh),
                viewerCssColor(s.secondaryContainer), viewerCssColor(s.onSecondaryContainer))
            .arg(kChipHeight / 2 - 1)
            .arg(kChipHeight - 2));
    // The first arg() call fills %1 to %7 in one pass, and the two single calls then fill the
    // lowest places left, %8 and %9. With a chip height of 34 the radius is 34 / 2 - 1 = 16 and
    // the content height 34 - 2 = 32, to which the two 1-px borders add the missing 2.
    return chip;
}

// A capture's row: the check box at the start, the title and subtitle, and an eye at the end for
// the capture shown on the page. A press anywhere on the row toggles its check box.
class CaptureRow : public QWidget
{
public:
    // Copies what it shows out of the capture and keeps no reference to it. The check box starts
    // unticked; the dialog's first sync() gives it its state.
    CaptureRow(const ViewerCapture &capture, bool current, QWidget *parent)
        : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 16, 8);
        row->setSpacing(12);
        m_check = new QCheckBox(this);
        m_check->setObjectName(QStringLiteral("project-export-capture-") + capture.capture.id);
        // The check box has no text of its own, so a screen reader needs the photo's name from
        // here.
        m_check->setAccessibleName(capture.capture.displayPhotoName());
        row->addWidget(m_check);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(capture.capture.displayPhotoName(), this);
        // Names are data: as plain text, a name such as "<b>1</b>" is shown as typed instead of
        // being read as markup.
        title->setTextFormat(Qt::PlainText);
        auto *subtitle = new QLabel(capture.capture.roomName + QStringLiteral(" · ")
                + measurementCountText(capture.capture.document.lines.size()),
            this);
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(viewerCssColor(viewerMutedColor())));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        if (current) {
            auto *eye = glyphLabel(kEyeGlyph, 20, scheme().primary);
            eye->setObjectName(QStringLiteral("project-export-current"));
            eye->setToolTip(QStringLiteral("Trenutno odprta fotografija"));
            row->addWidget(eye);
        }
    }

    // Lets the dialog connect to the box and set it; the row stays its owner.
    QCheckBox *check() const { return m_check; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The toggle waits for the release and is dropped when the pointer has left the row. It
        // goes through click() rather than setChecked(), because the dialog listens to clicked(),
        // which setChecked() does not emit. A click that the check box takes itself does not come
        // here, so it is not toggled twice.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_check->click();
        QWidget::mouseReleaseEvent(event);
    }

private:
    QCheckBox *m_check = nullptr;
};

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(viewerCssColor(scheme().outlineVariant)));
    return line;
}

} // namespace

// Carries the widgets from build() to the private constructor. It is needed because the base class
// takes the body and buttons before any member of the dialog exists to hold them.
struct ProjectExportDialog::Parts
{
    QWidget *body = nullptr;
    // Each chip with the mode it stands for, in the order of kModes.
    QList<std::pair<ViewerProjectExportMode, QAbstractButton *>> chips;
    // Each check box with its capture's id, in the order of the candidates.
    QList<std::pair<QString, QCheckBox *>> rows;
    QLabel *count = nullptr;
    QPushButton *selectAll = nullptr;
    QPushButton *clearAll = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *confirm = nullptr;

    // The caller owns the returned struct, but not the widgets it points to: those pass to their
    // Qt parents. No signal is connected here, as there is no dialog yet to receive it.
    static Parts *build(const Values &values)
    {
        auto *parts = new Parts;
        auto *body = new QWidget;
        body->setFixedSize(kBodyWidth, kBodyHeight);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *intro = new QLabel(
            QStringLiteral("Izberi vrsto izvoza in fotografije. V izvoz bodo vključeni vidni sloji z meritvami."),
            body);
        intro->setWordWrap(true);
        column->addWidget(intro);
        column->addSpacing(14);

        // The chips wrap at the body's width, 8 apart within and between rows.
        auto *chipRows = new QVBoxLayout;
        chipRows->setSpacing(8);
        QHBoxLayout *chipRow = nullptr;
        int rowWidth = 0;
        for (const ModeChoice &choice : kModes) {
            QPushButton *chip = modeChip(choice);
            // The chip joins the body before it is measured, so that whatever style or font it
            // inherits there counts in its width.
            chip->setParent(body);
            const int width = chip->sizeHint().width();
            // The first chip opens a row whatever its width. For chips 250, 220 and 230 wide, the
            // row grows to 250, 478 and 716, which fits in 720; another chip of 200 would need 924
            // and starts a new row with rowWidth 200.
            if (!chipRow || rowWidth + 8 + width > kBodyWidth) {
                chipRow = new QHBoxLayout;
                chipRow->setSpacing(8);
                chipRows->addLayout(chipRow);
                rowWidth = width;
            } else {
                rowWidth += 8 + width;
            }
            chipRow->addWidget(chip);
            parts->chips.append({ choice.mode, chip });
        }
        // The stretch takes up the rest of each row, so the chips keep their own widths at the
        // start. It comes after the loop because a stretch added earlier would stand between two
        // chips.
        for (int index = 0; index < chipRows->count(); ++index)
            if (auto *row = qobject_cast<QHBoxLayout *>(chipRows->itemAt(index)->layout()))
                row->addStretch(1);
        column->addLayout(chipRows);
        column->addSpacing(14);

        auto *header = new QHBoxLayout;
        header->setSpacing(8);
        parts->count = new QLabel(body);
        parts->count->setTextFormat(Qt::PlainText);
        parts->count->setObjectName(QStringLiteral("project-export-count"));
        QFont bold = parts->count->font();
        bold.setBold(true);
        parts->count->setFont(bold);
        header->addWidget(parts->count, 1);
        parts->selectAll = viewerDialogActionButton(QStringLiteral("Izberi vse"), "text", std::nullopt);
        parts->selectAll->setObjectName(QStringLiteral("project-export-select-all"));
        parts->clearAll = viewerDialogActionButton(QStringLiteral("Počisti"), "text", std::nullopt);
        parts->clearAll->setObjectName(QStringLiteral("project-export-clear-all"));
        header->addWidget(parts->selectAll);
        header->addWidget(parts->clearAll);
        column->addLayout(header);
        column->addSpacing(6);

        // The candidates in an outlined frame, rows divided by hairlines.
        auto *frame = new QFrame(body);
        frame->setObjectName(QStringLiteral("project-export-captures"));
        // The selector is the frame's id, so the widgets inside do not get the border too.
        frame->setStyleSheet(QStringLiteral("#project-export-captures { border: 1px solid %1; border-radius: 12px; }")
                                 .arg(viewerCssColor(scheme().outlineVariant)));
        auto *frameLayout = new QVBoxLayout(frame);
        // The 1-px margins keep the scroll area from covering the frame's border.
        frameLayout->setContentsMargins(1, 1, 1, 1);
        auto *scroll = new QScrollArea(frame);
        scroll->setFrameShape(QFrame::NoFrame);
        // The list follows the viewport's width, which suits the missing horizontal scroll bar.
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget;
        list->setObjectName(QStringLiteral("project-export-capture-list"));
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (qsizetype index = 0; index < values.captures.size(); ++index) {
            const ViewerCapture &capture = values.captures[index];
            // A divider goes before every row but the first, so four captures have three dividers
            // and an empty list has none.
            if (index > 0)
                rows->addWidget(divider(list));
            // An empty optional equals no id, so without a current capture no row gets the eye.
            auto *row = new CaptureRow(capture, values.currentCaptureId == capture.capture.id, list);
            rows->addWidget(row);
            parts->rows.append({ capture.capture.id, row->check() });
        }
        // Holds a short list at the top instead of spreading its rows over the viewport.
        rows->addStretch(1);
        scroll->setWidget(list);
        frameLayout->addWidget(scroll);
        // The frame is the stretching item: it takes the height that the other parts leave of the
        // fixed 590, and longer lists scroll inside it.
        column->addWidget(frame, 1);
        column->addSpacing(12);

        auto *note = new QHBoxLayout;
        note->setSpacing(8);
        note->addWidget(glyphLabel(kShieldGlyph, 20, scheme().primary));
        auto *noteText = new QLabel(QStringLiteral("Izvoz ohrani prikaz trenutno vidnih slojev in meritev."), body);
        noteText->setWordWrap(true);
        note->addWidget(noteText, 1);
        column->addLayout(note);

        parts->body = body;
        // The two action buttons stay out of the body; dialogContent() passes them to the dialog
        // frame.
        parts->cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
        parts->cancel->setObjectName(QStringLiteral("project-export-cancel"));
        parts->confirm = viewerDialogActionButton(QStringLiteral("Izberi mapo in izvozi"), "filled", kFolderGlyph);
        parts->confirm->setObjectName(QStringLiteral("project-export-confirm"));
        return parts;
    }
};

namespace {

// Runs while the base class is being constructed, so it works from its arguments alone and must
// not need a dialog object.
ViewerModalDialogContent dialogContent(
    const ProjectExportDialog::Values &values, QWidget *body, QPushButton *cancel, QPushButton *confirm)
{
    ViewerModalDialogContent content;
    content.title = ProjectExportDialog::titleFor(values.folderName);
    content.icon = kChecklistGlyph;
    content.body = body;
    content.actions = { cancel, confirm };
    // The body's 720 plus the left and right padding of 24 each.
    content.maxWidth = 768;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.showCloseButton = true;
    content.canClose = true;
    return content;
}

} // namespace

// A name that is present but empty still counts as a folder and gives empty quotation marks.
QString ProjectExportDialog::titleFor(const std::optional<QString> &folderName)
{
    if (folderName)
        return QStringLiteral("Izvoz mape »") + *folderName + QStringLiteral("«");
    return QStringLiteral("Izvoz fotografij in projektnega poročila");
}

// The values are copied, not moved, into the first argument: build() reads the same object, and
// the order in which the arguments are evaluated is not fixed.
ProjectExportDialog::ProjectExportDialog(Values values, QWidget *parent)
    : ProjectExportDialog(values, parent, Parts::build(values))
{
}

// The base class comes first and reads `values` while they are whole; after that they are moved
// into m_values, so the body must use m_values.
ProjectExportDialog::ProjectExportDialog(Values values, QWidget *parent, Parts *built)
    : ViewerModalDialog(dialogContent(values, built->body, built->cancel, built->confirm), parent)
    , m_values(std::move(values))
{
    // Frees the struct when the constructor ends, also if it throws. The handlers below must
    // capture `this` and never `parts`.
    const std::unique_ptr<Parts> parts(built);
    setObjectName(QStringLiteral("project-export-dialog"));
    setWindowTitle(titleFor(m_values.folderName));
    m_chips = parts->chips;
    m_rows = parts->rows;
    m_count = parts->count;
    m_confirm = parts->confirm;

    // The comparison is exact, so "JPG" or "jpeg" also starts on the PNG mode.
    m_mode = m_values.imageExportFormat == u"jpg" ? ViewerProjectExportMode::annotatedJpgs
                                                  : ViewerProjectExportMode::annotatedPngs;
    // Every capture starts selected, so the user takes away what the export should not hold.
    for (const ViewerCapture &capture : std::as_const(m_values.captures))
        m_selected.insert(capture.capture.id);

    // Listening to clicked() and not toggled() keeps sync() from calling back into these handlers,
    // since setChecked() emits only the latter. The capture `mode = mode` makes a real variable of
    // the structured binding.
    for (const auto &[mode, chip] : std::as_const(m_chips))
        connect(chip, &QAbstractButton::clicked, this, [this, mode = mode] { setMode(mode); });
    for (const auto &[id, check] : std::as_const(m_rows))
        connect(check, &QAbstractButton::clicked, this, [this, id = id](bool ticked) {
            // The change is made on a copy, so that m_selected changes in setSelected() alone,
            // together with the widgets.
            QSet<QString> next = m_selected;
            if (ticked)
                next.insert(id);
            else
                next.remove(id);
            setSelected(next);
        });
    connect(parts->selectAll, &QPushButton::clicked, this, [this] {
        QSet<QString> all;
        for (const ViewerCapture &capture : std::as_const(m_values.captures))
            all.insert(capture.capture.id);
        setSelected(all);
    });
    connect(parts->clearAll, &QPushButton::clicked, this, [this] { setSelected({}); });
    connect(parts->cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // Repeats the condition that sync() puts on the button, so an empty choice cannot be
        // accepted here.
        if (m_selected.isEmpty())
            return;
        // Set before accept(), because that emits finished(), and a handler of it may ask for
        // selection() at once.
        m_accepted = true;
        accept();
    });
    sync();
}

std::optional<ProjectExportSelection> ProjectExportDialog::selection() const
{
    // Both conditions count: an accept that did not come from the confirming button leaves
    // m_accepted false, and a later rejection changes result().
    if (!m_accepted || result() != QDialog::Accepted)
        return std::nullopt;
    return ProjectExportSelection { m_mode, m_selected };
}

// Also needed when the mode stays the same: a click on the checked chip has just unchecked it, and
// sync() checks it again.
void ProjectExportDialog::setMode(ViewerProjectExportMode mode)
{
    m_mode = mode;
    sync();
}

void ProjectExportDialog::setSelected(const QSet<QString> &selected)
{
    m_selected = selected;
    sync();
}

// Makes the chips exclusive without a button group: the one whose mode equals m_mode is checked
// and the others are unchecked. The constructor calls it last, so that the widgets show the
// starting state.
void ProjectExportDialog::sync()
{
    for (const auto &[mode, chip] : std::as_const(m_chips))
        chip->setChecked(mode == m_mode);
    for (const auto &[id, check] : std::as_const(m_rows))
        check->setChecked(m_selected.contains(id));
    // With 5 of 12 captures ticked this reads "Fotografije (5/12)".
    m_count->setText(QStringLiteral("Fotografije (%1/%2)").arg(m_selected.size()).arg(m_values.captures.size()));
    m_confirm->setEnabled(!m_selected.isEmpty());
}
