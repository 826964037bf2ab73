#pragma once

#include "src/settings/viewer_settings.h"
#include "theme/viewer_modal_dialog.h"

#include <optional>

// The dialog "Nastavitve" (object name "viewer-settings-dialog"): the six per-computer settings in five
// sections that start closed ("viewer-settings-section-account", "-cloud", "-structure", "-measurements",
// "-export"), each opened and closed by its header button. The controls edit a working copy:
// - "viewer-settings-auto-publish" (switch), "viewer-settings-compact-tree" (switch),
//   "viewer-settings-measurement-units" (switch): checkable buttons;
// - "viewer-settings-refresh-interval", "viewer-settings-capture-sort",
//   "viewer-settings-image-export-format": combo boxes whose item data is the value (seconds, or the
//   enum's integer value).
// Actions: "viewer-settings-reset" ("Ponastavi": the working copy becomes the defaults, the dialog stays
// open), "Prekliči" (rejects) and "viewer-settings-save" ("Shrani": accepts with the working copy).
//
// The account section "Zorvel Viewer" holds the administration entries the caller gives (the dialog takes
// them over), which show only for an administrator; without entries the section opens to an empty body.
//
// Open it with open() and await finished(); savedSettings() then holds the result. UI thread.
class ViewerSettingsDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerSettingsDialog(
        ViewerSettings settings, QWidget *parent = nullptr, QList<QWidget *> accountEntries = {});
    ~ViewerSettingsDialog() override;

    // The working copy as the controls show it.
    const ViewerSettings &workingSettings() const { return m_settings; }
    // The working copy when the dialog closed through "Shrani"; none while open or when dismissed.
    const std::optional<ViewerSettings> &savedSettings() const { return m_saved; }

private:
    void connectControls();
    void showSettings();
    void change(const ViewerSettings::Changes &changes);

    ViewerSettings m_settings;
    std::optional<ViewerSettings> m_saved;
};
