#pragma once

#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A project that can receive moved photos: the caller's cloud project reduced to what the dialog shows.
struct ViewerCaptureMoveCandidate
{
    QString projectId;
    QString projectName;

    bool operator==(const ViewerCaptureMoveCandidate &) const = default;
};

// Where the photos go: a listed project or a new one by its trimmed name; exactly one is set.
struct ViewerCaptureMoveDestination
{
    std::optional<ViewerCaptureMoveCandidate> project;
    std::optional<QString> newProjectName;

    bool operator==(const ViewerCaptureMoveDestination &) const = default;
};

inline constexpr int viewerCaptureMoveNameMaxLength = 80;

// The refusal of a typed new project name, none when it is valid: blank or longer than 80
// characters, "neurejeno" in any case, or the name of a listed project in any case.
std::optional<QString> viewerCaptureMoveNameError(
    const QString &typed, const QList<ViewerCaptureMoveCandidate> &projects);
// The refusal when no project is chosen.
std::optional<QString> viewerCaptureMoveProjectError(const std::optional<QString> &chosenProjectId);

// Asks where the selected photos go (key "viewer-capture-move-dialog"): "Premaknjenih bo <moved>
// fotografij.", the note on connected photos when more move than were selected, a switch between
// "Obstoječ projekt" (disabled without projects) and "Nov projekt", then the drop-down
// "viewer-capture-move-existing" or the name field "viewer-capture-move-new-name". "Premakni
// fotografije" ("viewer-capture-move-confirm") validates the form and accepts when it is valid;
// "Prekliči" and the close button reject. Open it with open() and await finished(). UI thread.
class ViewerCaptureMoveDestinationDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    // `projects` come filtered and sorted by the caller.
    ViewerCaptureMoveDestinationDialog(
        QList<ViewerCaptureMoveCandidate> projects, int selectedCount, int movedCount, QWidget *parent = nullptr);
    ~ViewerCaptureMoveDestinationDialog() override;

    // Opens the dialog over `parent`, waits until it closes and deletes it; none unless confirmed.
    static QCoro::Task<std::optional<ViewerCaptureMoveDestination>> ask(
        QWidget *parent, QList<ViewerCaptureMoveCandidate> projects, int selectedCount, int movedCount);

    bool createProject() const { return m_createProject; }
    void setCreateProject(bool create, bool focusName = true);
    const std::optional<QString> &chosenProjectId() const { return m_chosenProjectId; }
    // The answer once confirmed; none before.
    const std::optional<ViewerCaptureMoveDestination> &destination() const { return m_destination; }
    // The refusal under the visible field; empty while there is none.
    QString errorText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void confirm();
    void showError(const std::optional<QString> &error);

    QList<ViewerCaptureMoveCandidate> m_projects;
    bool m_createProject = false;
    std::optional<QString> m_chosenProjectId;
    std::optional<ViewerCaptureMoveDestination> m_destination;
    QButtonGroup *m_segments = nullptr;
    QWidget *m_newSection = nullptr;
    QWidget *m_existingSection = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_existing = nullptr;
    QLabel *m_nameError = nullptr;
    QLabel *m_projectError = nullptr;
};
