#pragma once

// For tests of the end with unsaved edits: with ZORVEL_EDIT_PROBE=1 the application, once its page
// shows a capture it may edit, draws one line on that capture as the line tool would and writes
// "edited <capture id>" to standard output. Without the variable nothing is installed. UI thread;
// call once the root exists.

#include "src/workspace/viewer_page.h"
#include "src/workspace/zorvel_viewer_app.h"

#include <QPointer>
#include <QTimer>

#include <cstdio>

class EditProbe
{
public:
    // Installs the watch when the variable asks for it; true when installed.
    static bool installIfRequested(ZorvelViewerApp *root)
    {
        if (qEnvironmentVariable("ZORVEL_EDIT_PROBE") != QLatin1String("1"))
            return false;
        auto *timer = new QTimer(root);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, root, [timer, root = QPointer<ZorvelViewerApp>(root)] {
            auto *page = root ? qobject_cast<ZorvelViewerPage *>(root->builtPage()) : nullptr;
            if (!page)
                return;
            ZorvelViewerPageState &state = page->state();
            const std::optional<ViewerCapture> &capture = state.workingCopy().capture;
            if (!capture || state.busy() || !state.canEdit())
                return;
            timer->stop();
            timer->deleteLater();
            const std::shared_ptr<ViewerEditController> editor = state.ensureEditorFor(*capture);
            editor->setTool(ViewerEditorTool::line);
            editor->beginLineDraft(NormalizedPoint{0.2, 0.3});
            editor->updateLineDraft(NormalizedPoint{0.7, 0.6});
            const bool drawn = editor->commitLineDraft();
            std::printf("%s %s\n", drawn ? "edited" : "not edited", qPrintable(capture->capture.id));
            std::fflush(stdout);
        });
        timer->start();
        return true;
    }
};
