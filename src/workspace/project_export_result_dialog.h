#pragma once

#include "src/export/viewer_project_export_service.h"
#include "theme/viewer_modal_dialog.h"

class QPushButton;

// Tells how many files a project export wrote and where (key "project-export-result-dialog"), in the
// common dialog frame; "Končano" and every other way of closing end it. Open it with open() and
// wait for finished(). UI thread.
class ProjectExportResultDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ProjectExportResultDialog(const ViewerProjectExportResult &result, QWidget *parent);

    // The title for a result of `mode`.
    static QString titleFor(ViewerProjectExportMode mode);

private:
    ProjectExportResultDialog(const ViewerProjectExportResult &result, QWidget *parent, QPushButton *done);
};
