#pragma once

// The sample project opened on a page, for tests that click and type on its canvas.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/workspace/page_test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

// Opens a copy of the sample project made in `folder` and waits until the canvas shows its photo at rest.
inline void openSampleProject(ZorvelViewerPage &page, const QString &folder, int timeoutMs)
{
    const QString copy = QDir(folder).filePath(QStringLiteral("sample-project.zorvel"));
    QFile::remove(copy);
    ASSERT_TRUE(QFile::copy(builtSampleProject(), copy));
    ZorvelViewerPageState &state = page.state();
    awaitBlocking(state.openPath(copy));
    settle();
    ASSERT_TRUE(state.workingCopy().capture) << state.statusMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&page] {
            auto *canvas = page.findChild<ZorvelViewerCanvasState *>(QStringLiteral("viewer-canvas"));
            return canvas && canvas->photoState() == ZorvelViewerCanvasState::PhotoState::shown
                && !canvas->isAnimating();
        },
        timeoutMs));
    settle();
}
