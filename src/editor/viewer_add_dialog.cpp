/*
 * Builds the content the small add dialogs share and connects their two buttons. Both steps derive
 * the buttons' object names from `key`, which is how the second finds what the first made; it must
 * therefore run with the same key, once the dialog holds the buttons.
 */
#include "src/editor/viewer_add_dialog.h"

#include "src/editor/viewer_editor_icons.h"
#include "theme/viewer_ovrik_style.h"

#include <QPushButton>

namespace {

QPushButton *addDialogActionButton(const QString &text, const QString &key, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    // Buttons in a QDialog are auto-default otherwise, and Enter would press the one in focus.
    button->setAutoDefault(false);
    return button;
}

} // namespace

ViewerModalDialogContent viewerAddDialogContent(const QString &title, QWidget *body, const QString &key, double maxWidth)
{
    return ViewerModalDialogContent {
        .title = title,
        .icon = viewer_editor_glyph::tune,
        .body = body,
        .actions = { addDialogActionButton(QStringLiteral("Prekliči"), key + QStringLiteral("-cancel"), "text"),
            addDialogActionButton(QStringLiteral("Dodaj"), key + QStringLiteral("-add"), "filled") },
        .maxWidth = maxWidth,
        .scrollable = true,
        .bodyPadding = QMargins(24, 24, 24, 24),
        .showCloseButton = true,
    };
}

void connectViewerAddDialogActions(ViewerModalDialog *dialog, const QString &key, const std::function<void()> &add)
{
    QObject::connect(dialog->findChild<QPushButton *>(key + QStringLiteral("-cancel")), &QPushButton::clicked, dialog,
        &QDialog::reject);
    // `add` is copied, so the caller's function object need not outlive this call.
    QObject::connect(dialog->findChild<QPushButton *>(key + QStringLiteral("-add")), &QPushButton::clicked, dialog,
        [add] { add(); });
}
