/*
 * Builds the inspector's input widgets and passes what the user enters on to the callbacks given
 * by the caller. Each builder returns a widget without a parent, so the caller must place it in a
 * layout or delete it. The callbacks are stored in connections that have the widget itself as
 * context, so they go when the widget goes; an empty callback is skipped. Starting values are set
 * so that building a field never calls its callback. Separately, a guarded helper runs an edit on
 * a controller that may already be gone.
 */
#include "src/editor/viewer_inspector_fields.h"

#include "contract/model_errors.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextBlock>
#include <QVBoxLayout>

namespace viewer_inspector_fields {

namespace {

constexpr int kVisibleLines = 3;

// A dropdown whose shown label ends in an ellipsis when it is too long for the field.
class ElidingComboBox : public QComboBox
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        // The style draws the frame and arrow first, then the label shortened to the width of its
        // edit field. Only the local option is altered, so the combo box keeps the full label and
        // its data.
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = option.fontMetrics.elidedText(option.currentText, Qt::ElideRight, text.width());
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

QComboBox *dropdown(const QString &key, const QList<DropdownChoice> &choices, int current,
    std::function<void(const QVariant &)> onChoose)
{
    auto *combo = new ElidingComboBox;
    combo->setObjectName(key);
    // The width hint comes from the minimum of 8 characters, not from the longest label, so one
    // long choice cannot widen the whole form.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *view = new QListView(combo);
    view->setTextElideMode(Qt::ElideRight);
    combo->setView(view);
    auto *model = new QStandardItemModel(combo);
    for (const DropdownChoice &choice : choices) {
        auto *item = new QStandardItem(choice.label);
        item->setData(choice.value, Qt::UserRole);
        // The popup shortens long labels too, so the tool tip is where the full label can be read.
        item->setToolTip(viewerPlainToolTip(choice.label));
        item->setEnabled(choice.enabled);
        model->appendRow(item);
    }
    combo->setModel(model);
    // Setting a model makes QComboBox select its first enabled item, so "nothing chosen" must be
    // set explicitly as -1. With 4 choices, 3 selects the last one, while 4 or -1 leaves the field
    // blank.
    combo->setCurrentIndex(current >= 0 && current < choices.size() ? current : -1);
    // The activated signal comes from user choices only, also when the same entry is picked again;
    // setCurrentIndex in code does not reach onChoose.
    QObject::connect(combo, &QComboBox::activated, combo, [combo, onChoose = std::move(onChoose)](int index) {
        const QVariant value = combo->itemData(index, Qt::UserRole);
        if (onChoose)
            onChoose(value);
    });
    return combo;
}

QLineEdit *lineField(
    const QString &key, const QString &text, int maxLength, std::function<void(const QString &)> onSubmit)
{
    auto *field = new QLineEdit;
    field->setObjectName(key);
    // The limit is set before the text, so a text that is too long is cut when it is set. A
    // negative value leaves QLineEdit's own default limit in place.
    if (maxLength >= 0)
        field->setMaxLength(maxLength);
    field->setText(text);
    // Setting the text leaves the cursor at its end; moving it back shows the beginning of a long
    // text.
    field->setCursorPosition(0);
    QObject::connect(field, &QLineEdit::returnPressed, field, [field, onSubmit = std::move(onSubmit)] {
        if (onSubmit)
            onSubmit(field->text());
    });
    return field;
}

// A negative length makes left() return the whole text, which matches the "no limit" case in
// keepWithinLength. The signal is connected last, so the starting text does not run that check.
MultiLineField::MultiLineField(const QString &text, int maxLength, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_maxLength(maxLength)
{
    setTabChangesFocus(true);
    setPlainText(text.left(maxLength));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &MultiLineField::keepWithinLength);
}

// With the fixed vertical policy this hint is the field's height. For a line spacing of 16, a
// document margin of 4 and contents margins of 1 at top and bottom it is 48 + 8 + 2 = 58.
QSize MultiLineField::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int lines = fontMetrics().lineSpacing() * kVisibleLines;
    const int height = lines + int(2 * document()->documentMargin()) + margins.top() + margins.bottom();
    return QSize(QPlainTextEdit::sizeHint().width(), height);
}

void MultiLineField::keyPressEvent(QKeyEvent *event)
{
    // Only Shift is tested, so Enter with Ctrl submits as well. A submitting key never reaches the
    // base class, which would otherwise insert a line break.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted(toPlainText());
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Runs after every text change, so pasted text is limited as well as typed text. The cut is made
// at the end: with a limit of 5, typing x after "ab" in "abcde" gives "abxcd".
void MultiLineField::keepWithinLength()
{
    const QString text = toPlainText();
    if (m_maxLength < 0 || text.size() <= m_maxLength)
        return;
    // Without the blocker setPlainText would emit textChanged and enter this method again.
    const QSignalBlocker blocker(this);
    setPlainText(text.left(m_maxLength));
    // setPlainText moves the cursor to the start; it goes to the end so that typing carries on
    // there.
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
}

MultiLineField *multiLineField(
    const QString &key, const QString &text, int maxLength, std::function<void(const QString &)> onSubmit)
{
    auto *field = new MultiLineField(text, maxLength);
    field->setObjectName(key);
    QObject::connect(field, &MultiLineField::submitted, field, [onSubmit = std::move(onSubmit)](const QString &value) {
        if (onSubmit)
            onSubmit(value);
    });
    return field;
}

QCheckBox *toggle(const QString &key, const QString &label, bool checked, std::function<void(bool)> onToggle)
{
    auto *box = new QCheckBox(label);
    box->setObjectName(key);
    box->setChecked(checked);
    // Listens to clicked, not toggled, so a setChecked call from code does not look like a user
    // change.
    QObject::connect(box, &QCheckBox::clicked, box, [onToggle = std::move(onToggle)](bool on) {
        if (onToggle)
            onToggle(on);
    });
    return box;
}

// The layout makes the returned box the parent of the field, so deleting the box deletes the field
// too.
QWidget *labelled(const QString &caption, QWidget *field)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    return box;
}

void applyEdit(
    const QPointer<ViewerEditController> &controller, const std::function<void(ViewerEditController &)> &edit)
{
    // The pointer becomes null when the controller is destroyed, so a widget that outlives it does
    // nothing here. Only FormatException is swallowed below; any other exception goes on to the
    // caller.
    if (!controller)
        return;
    try {
        edit(*controller);
    } catch (const FormatException &) {
        // Refused by the document's validation: the element stays as it was.
    }
}

} // namespace viewer_inspector_fields
