#pragma once

#include "src/editor/viewer_edit_controller.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The input controls of the selection inspector and the placement dialogs. UI thread.
namespace viewer_inspector_fields {

// One entry of a dropdown; a disabled one is listed but cannot be chosen.
struct DropdownChoice
{
    QString label;
    QVariant value;
    bool enabled = true;
};

// A dropdown keyed `key` showing `current` (none when out of range); `onChoose` gets the value of
// every choice the user makes, the current one again included. Long labels end in an ellipsis.
QComboBox *dropdown(const QString &key, const QList<DropdownChoice> &choices, int current,
    std::function<void(const QVariant &)> onChoose);

// A single-line text field of at most `maxLength` characters (none when negative) that hands its
// text to `onSubmit` when Enter is pressed; leaving it commits nothing.
QLineEdit *lineField(
    const QString &key, const QString &text, int maxLength, std::function<void(const QString &)> onSubmit);

// A text field up to three lines high that keeps at most `maxLength` characters. Enter submits,
// Shift+Enter breaks the line.
class MultiLineField : public QPlainTextEdit
{
    Q_OBJECT

public:
    MultiLineField(const QString &text, int maxLength, QWidget *parent = nullptr);

    QSize sizeHint() const override;

Q_SIGNALS:
    void submitted(const QString &text);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void keepWithinLength();

    int m_maxLength;
};

MultiLineField *multiLineField(
    const QString &key, const QString &text, int maxLength, std::function<void(const QString &)> onSubmit);

// A switch with its label; `onToggle` gets every change the user makes.
QCheckBox *toggle(const QString &key, const QString &label, bool checked, std::function<void(bool)> onToggle);

// `field` under a caption.
QWidget *labelled(const QString &caption, QWidget *field);

// Runs an edit on the controller when it still exists. An edit the document refuses (a value that
// fails validation) changes nothing and is not reported.
void applyEdit(
    const QPointer<ViewerEditController> &controller, const std::function<void(ViewerEditController &)> &edit);

} // namespace viewer_inspector_fields
