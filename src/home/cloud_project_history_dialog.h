#pragma once

#include "cloud/viewer_cloud_records.h"
#include "src/home/cloud_library_view.h"
#include "theme/viewer_modal_dialog.h"

#include <optional>

// What the history dialog closes with: the chosen revision and what to do with it.
struct CloudRevisionChoice
{
    ViewerCloudBackup revision;
    CloudRevisionAction action = CloudRevisionAction::open;
};

// "Zgodovina: <name>": every revision of the project, newest first, one row each
// ("cloud-revision-<id>") with its number, date and size, a download button
// ("cloud-revision-download-<id>") and "Odpri" ("cloud-revision-open-<id>"); either closes the
// dialog with its choice, "Zapri" and every other way close it without one. Open it with open()
// and wait for finished(). UI thread.
class CloudProjectHistoryDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit CloudProjectHistoryDialog(ViewerCloudProject project, QWidget *parent = nullptr);

    const ViewerCloudProject &project() const { return m_project; }
    // Set once the dialog closed with a choice.
    const std::optional<CloudRevisionChoice> &choice() const { return m_choice; }

private:
    void connectRows();

    ViewerCloudProject m_project;
    std::optional<CloudRevisionChoice> m_choice;
};
