#pragma once

#include "src/info/viewer_photo_info_sections.h"
#include "theme/viewer_modal_dialog.h"

#include <functional>
#include <optional>

class QWidget;

// What the user can do from the photo information list; the page wires them to its operations.
// The dialog stays open after either.
struct ViewerPhotoInfoActions
{
    // A text note or marker was clicked: select it and centre the canvas on its position.
    std::function<void(const SketchSelection &selection, const NormalizedPoint &point)> focusAnnotation;
    // A marker's "Odpri povezano fotografijo" button: open the linked capture.
    std::function<void(const QString &captureId)> openPhotoLink;
};

// The scrolling list of the dialog (key "photo-info-panel"): one collapsible section tile per
// section of photoInfoSections, collapsed at first; without a capture the centred text
// "Nobena fotografija ni izbrana". Built once from the values given; it does not follow later changes.
QWidget *buildPhotoInfoPanel(const std::optional<ViewerPhotoInfoInput> &input, const ViewerPhotoInfoActions &actions);

// "Informacije o fotografiji" (key "viewer-photo-info-dialog"): the common frame with the information
// icon, no actions, at most 650 wide, 24 around the body; the body is a box 65 % of the window's height
// (160..650) holding the panel. Open it with open() (or showFor) and await finished(); never exec().
// UI thread.
class ViewerPhotoInfoDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    ViewerPhotoInfoDialog(const ViewerPhotoInfoInput &input, ViewerPhotoInfoActions actions, QWidget *parent);

    // The page's "show photo information": opens the dialog over `parent`'s window without blocking;
    // the dialog deletes itself when closed. Returns it, so that the caller may await finished().
    static ViewerPhotoInfoDialog *showFor(
        QWidget *parent, const ViewerPhotoInfoInput &input, ViewerPhotoInfoActions actions);

    // Height of the body box for a window of that height: 65 %, clamped to 160..650.
    static int bodyHeightFor(int windowHeight);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_box = nullptr;
};
