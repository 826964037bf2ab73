#pragma once

#include "src/export/viewer_project_export_service.h"
#include "src/package/viewer_models.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;

// What the user chose in the project export dialog.
struct ProjectExportSelection
{
    ViewerProjectExportMode mode = ViewerProjectExportMode::annotatedPngs;
    QSet<QString> captureIds;
};

// Asks what a project export produces and which captures go into it (key "project-export-dialog"),
// in the common dialog frame: five mode chips, the capture rows with check boxes, "Izberi vse" and
// "Počisti", and "Izberi mapo in izvozi", enabled while a capture is ticked, which accepts. Every
// other way of closing rejects. Open it with open() and wait for finished(); never exec() it. UI thread.
class ProjectExportDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    struct Values
    {
        // The candidates, in package order.
        QList<ViewerCapture> captures;
        // The setting: "jpg" starts on the JPEG mode, anything else on the PNG mode.
        QString imageExportFormat;
        // The capture shown on the page; its row carries an eye.
        std::optional<QString> currentCaptureId;
        // The exported folder's name; none for the whole project.
        std::optional<QString> folderName;
    };

    ProjectExportDialog(Values values, QWidget *parent);

    ViewerProjectExportMode mode() const { return m_mode; }
    const QSet<QString> &selectedCaptureIds() const { return m_selected; }
    // The choice once accepted; none before and after any other ending.
    std::optional<ProjectExportSelection> selection() const;

    // The title for a folder's name, or for the whole project without one.
    static QString titleFor(const std::optional<QString> &folderName);

private:
    struct Parts;
    ProjectExportDialog(Values values, QWidget *parent, Parts *parts);
    void setMode(ViewerProjectExportMode mode);
    void setSelected(const QSet<QString> &selected);
    void sync();

    Values m_values;
    ViewerProjectExportMode m_mode = ViewerProjectExportMode::annotatedPngs;
    QSet<QString> m_selected;
    bool m_accepted = false;
    QList<std::pair<ViewerProjectExportMode, QAbstractButton *>> m_chips;
    QList<std::pair<QString, QCheckBox *>> m_rows;
    QLabel *m_count = nullptr;
    QPushButton *m_confirm = nullptr;
};
