/*
 * Builds a yes-or-no question about unsaved changes. The constructors form a chain: the first
 * supplies the default texts, the second makes the two buttons, and the last hands them to the
 * base class and connects them. The answer is the dialog's result, with no state kept here.
 */
#include "src/workspace/viewer_discard_changes_dialog.h"

#include "theme/viewer_ovrik_style.h"

#include <QLabel>
#include <QPushButton>

namespace {

constexpr char32_t kTuneGlyph = 0xE429;

// The variant is stored as a dynamic property, under the name the theme defines, and not as a
// style of its own.
QPushButton *actionButton(const QString &key, const QString &text, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Called while the base class is being constructed, so it depends on its arguments alone. The
// title is fixed, whatever question is asked.
ViewerModalDialogContent content(const QString &question, QPushButton *cancel, QPushButton *confirm)
{
    auto *text = new QLabel(question);
    text->setObjectName(QStringLiteral("viewer-discard-changes-text"));
    // Lets a long question break into lines within the maximum width.
    text->setWordWrap(true);
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Neshranjene spremembe");
    content.icon = kTuneGlyph;
    content.body = text;
    content.actions = {cancel, confirm};
    content.maxWidth = 620;
    content.scrollable = true;
    return content;
}

} // namespace

ViewerDiscardChangesDialog::ViewerDiscardChangesDialog(QWidget *parent)
    : ViewerDiscardChangesDialog(parent,
          QStringLiteral("Projekt vsebuje neshranjene uredniške spremembe. Ali želiš zapreti zavihek in jih zavreči?"),
          QStringLiteral("Zavrzi in zapri"))
{
}

ViewerDiscardChangesDialog::ViewerDiscardChangesDialog(
    QWidget *parent, const QString &text, const QString &confirmText)
    : ViewerDiscardChangesDialog(parent, text,
          actionButton(QStringLiteral("viewer-discard-changes-cancel"), QStringLiteral("Prekliči"), "text"),
          actionButton(QStringLiteral("viewer-discard-changes-confirm"), confirmText, "filled"))
{
}

// Takes the buttons as parameters because they are needed twice: by the base class for the frame
// and by the body for the connections.
ViewerDiscardChangesDialog::ViewerDiscardChangesDialog(
    QWidget *parent, const QString &text, QPushButton *cancel, QPushButton *confirm)
    : ViewerModalDialog(content(text, cancel, confirm), parent)
{
    setObjectName(QStringLiteral("viewer-discard-changes-dialog"));
    setWindowTitle(QStringLiteral("Neshranjene spremembe"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
}
