#pragma once

// The sample project opened on a page, for tests that click and type on its canvas.

#include "src/editor/zorvel_viewer_canvas.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/page_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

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

// A page with data folders of its own; dialogs still open are rejected before it goes.
class PageWithOwnFoldersTest : public ::testing::Test
{
protected:
    ScopedTemporaryFolder files;
    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", data.path().toUtf8() };
    ScopedEnvironmentVariable dataHome { "XDG_DATA_HOME", data.path().toUtf8() };
    std::unique_ptr<ZorvelViewerPage> page;

    void TearDown() override
    {
        if (page) {
            for (QDialog *dialog : page->findChildren<QDialog *>())
                dialog->reject();
        }
        settle();
        page.reset();
        settle();
    }

    // A new page of `size`, shown as the active window.
    void showActivePage(QSize size)
    {
        page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values {});
        page->resize(size);
        page->show();
        page->activateWindow();
        QApplication::setActiveWindow(page.get());
        settle();
    }
};
