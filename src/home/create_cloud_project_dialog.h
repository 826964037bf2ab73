#pragma once

#include "theme/viewer_modal_dialog.h"

#include <QString>
#include <QStringList>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

// What the creation dialog gives: the trimmed name, client and address (client and address may be
// empty) and 1..100 space names.
struct CloudProjectDraft
{
    QString name;
    QString clientName;
    QString address;
    QStringList spaceNames;

    bool operator==(const CloudProjectDraft &) const = default;
};

// The limits of the creation form, in UTF-16 code units as the fields count them.
inline constexpr int kCloudProjectNameMaxLength = 80;
inline constexpr int kCloudProjectClientMaxLength = 120;
inline constexpr int kCloudProjectAddressMaxLength = 240;
inline constexpr int kCloudProjectMaxSpaces = 100;
inline constexpr int kCloudSpaceNameMaxLength = 80;

// The error text of a project name, none when it is valid.
std::optional<QString> validateCloudProjectName(const QString &value);
// The spaces text split at every run of CR and LF characters, each piece trimmed, empty ones dropped.
QStringList cloudSpaceNames(const QString &text);
// The error text of the spaces text, none when it is valid.
std::optional<QString> validateCloudSpaces(const QString &text);

// "Nov Zorvel Cloud projekt" ("cloud-create-project-dialog"): name ("cloud-project-name"), client
// ("cloud-project-client"), address ("cloud-project-address") and spaces, one a line
// ("cloud-project-spaces"). The form is validated when "Ustvari in odpri"
// ("cloud-project-create-submit") is pressed; each field's error shows below it
// ("<field key>-error"). A valid form closes the dialog with its draft; "Prekliči" and every other
// way close it without one. Open it with open() and wait for finished(). UI thread.
class CreateCloudProjectDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit CreateCloudProjectDialog(QWidget *parent = nullptr);

    // Set once the dialog closed with a valid form.
    const std::optional<CloudProjectDraft> &draft() const { return m_draft; }

    // Validates the form and, when every field is valid, closes the dialog with its draft.
    void submit();

private:
    QLineEdit *m_name = nullptr;
    QLineEdit *m_client = nullptr;
    QLineEdit *m_address = nullptr;
    QPlainTextEdit *m_spaces = nullptr;
    QLabel *m_nameError = nullptr;
    QLabel *m_spacesError = nullptr;
    std::optional<CloudProjectDraft> m_draft;
};
