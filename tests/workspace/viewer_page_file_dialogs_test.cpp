// The page's own file dialogs write the files' dates one way, the viewer's, whichever road opens them.

#include "contract/viewer_value_formatters.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/workspace/page_test_support.h"
#include "tests/workspace/viewer_page_test_access.h"

#include <QDateTime>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

using Access = ZorvelViewerPageTestAccess;

namespace {

constexpr int kFileDialogWaitMs = 20000;

TEST(ViewerPageFileDialogs, EveryOpenFileDialogWritesDatesInTheViewersForm)
{
    ScopedTemporaryFolder folder;
    const QDateTime modified(QDate(2026, 12, 17), QTime(9, 5, 40));
    for (const QString &name : { QStringLiteral("tloris.png"), QStringLiteral("hiša.zorvel") }) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        ASSERT_TRUE(file.flush());
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    ZorvelViewerPage page { ZorvelViewerPage::Values {} };
    page.resize(1200, 800);
    page.show();
    settle();
    ZorvelViewerPageState &state = page.state();
    // The request of "Uvozi tloris".
    const ZorvelViewerPageState::CloudPhotoFileRequest floorPlans { QStringLiteral("viewer-floor-plan-file-dialog"),
        QStringLiteral("Tlorisi"), { QStringLiteral("png"), QStringLiteral("pdf") }, QStringLiteral("Uvozi tloris") };

    const struct
    {
        const char *name;
        std::function<QCoro::Task<>()> open;
        const char *key;
    } cases[] = {
        { "open a file", [&]() -> QCoro::Task<> { co_await state.chooseFile(); }, "viewer-open-file-dialog" },
        { "import a floor plan",
            [&]() -> QCoro::Task<> { co_await Access::chooseCloudPhotoFile(state, floorPlans); },
            "viewer-floor-plan-file-dialog" },
    };
    const QString shown = formatDate(Timestamp::fromDateTime(modified));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QCoro::Task<> opening = c.open();
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = page.findChild<QFileDialog *>(QString::fromLatin1(c.key));
                return dialog && dialog->isVisible();
            },
            kFileDialogWaitMs));
        dialog->setNameFilter(QStringLiteral("Vse (*)"));
        dialog->setDirectory(folder.path());
        dialog->setViewMode(QFileDialog::Detail);
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, kFileDialogWaitMs));
        captureScreenIfAsked(QString::fromLatin1(c.key) + QStringLiteral(".png"));
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(view->model()->index(row, 3, view->rootIndex()).data().toString(), shown) << row;
        // The header's room for an icon is one picture for every paint: a new one each time is a new entry
        // in Qt's pixmap cache each time.
        const auto headerIcon = [&] {
            return view->model()->headerData(0, Qt::Horizontal, Qt::DecorationRole).value<QIcon>();
        };
        EXPECT_FALSE(headerIcon().isNull());
        EXPECT_EQ(headerIcon().cacheKey(), headerIcon().cacheKey());
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return opening.isReady(); }, kFileDialogWaitMs));
        settle();
    }
}

// Each new Qt file dialog leaves a little in Qt's caches for good, so "open file" asks every time through
// the same dialog, which starts each question with an empty name and answers only the question it was
// asked.
TEST(ViewerPageFileDialogs, OpenFileAsksAgainThroughTheSameDialog)
{
    ScopedTemporaryFolder folder;
    ZorvelViewerPage page { ZorvelViewerPage::Values {} };
    page.resize(1200, 800);
    page.show();
    settle();
    ZorvelViewerPageState &state = page.state();
    const QString key = QStringLiteral("viewer-open-file-dialog");
    QPointer<QFileDialog> first;
    for (int question = 0; question < 3; ++question) {
        SCOPED_TRACE(question);
        QCoro::Task<> opening = state.chooseFile();
        QFileDialog *dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                dialog = page.findChild<QFileDialog *>(key);
                return dialog && dialog->isVisible();
            },
            kFileDialogWaitMs));
        if (!first)
            first = dialog;
        EXPECT_EQ(dialog, first.data());
        EXPECT_EQ(page.findChildren<QFileDialog *>().size(), 1);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->text().isEmpty());
        QApplication::setActiveWindow(dialog);
        settle();
        EXPECT_EQ(QApplication::focusWidget(), name) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        // Asking while it asks shows nothing more.
        QCoro::Task<> again = state.chooseFile();
        EXPECT_TRUE(again.isReady());
        dialog->setDirectory(folder.path());
        name->setText(QStringLiteral("ni-je.zorvel"));
        dialog->reject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return opening.isReady(); }, kFileDialogWaitMs));
        settle();
        EXPECT_FALSE(dialog->isVisible());
    }
    EXPECT_FALSE(first.isNull());
}

} // namespace
