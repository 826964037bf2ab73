#pragma once

#include "cloud/viewer_cloud_records.h"
#include "src/ovrik/viewer_ovrik_connection_choice.h"
#include "src/ovrik/viewer_ovrik_request.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

// Asks whether an Ovrik project may be connected, and to which cloud project: a new one, or one of
// the account's own offered ones into which the Ovrik rooms are merged. "Poveži in uskladi" closes
// it with a choice; "Prekliči", the barrier and Escape close it without one. Names from the request
// and the cloud are shown as plain text. Open it with open() and wait for finished(), or use ask().
class ViewerOvrikConnectionDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    static inline const QString kNew = QStringLiteral("new");

    ViewerOvrikConnectionDialog(ViewerOvrikRequest request, QList<ViewerCloudProject> projects, QWidget *parent);

    // "new" or the id of the chosen offered project.
    const QString &selection() const { return m_selection; }
    // The choice the confirmation gave; none until then and after any other way of closing.
    const std::optional<ViewerOvrikConnectionChoice> &choice() const { return m_choice; }

    // Shows the dialog over `parent` and waits: the choice, or none when it was closed otherwise
    // (also when it was destroyed with its parent).
    static QCoro::Task<std::optional<ViewerOvrikConnectionChoice>> ask(
        QWidget *parent, ViewerOvrikRequest request, QList<ViewerCloudProject> projects);

    // The frame's content and the widgets the dialog wires up.
    struct Parts;

private:
    ViewerOvrikConnectionDialog(Parts parts, QWidget *parent);
    void choose(int index);

    QComboBox *m_projects = nullptr;
    QLabel *m_explanation = nullptr;
    QString m_selection = kNew;
    std::optional<ViewerOvrikConnectionChoice> m_choice;
};

// Waits until the dialog has closed: its result code, or QDialog::Rejected when it was destroyed
// first. The dialog must already be open. Resumes from the event loop.
QCoro::Task<int> viewerOvrikDialogResult(QDialog *dialog);
