#pragma once

// Opens a structure dialog over a shown window, as the page does, and reads what it shows.

#include "tests/structure_dialogs/utf8_texts.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

class StructureDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        window->show();
    }

    void TearDown() override
    {
        // Dialogs still open are rejected, so that their waiting tasks end before the window goes.
        for (ViewerModalDialog *dialog : window->findChildren<ViewerModalDialog *>()) {
            if (dialog->isVisible())
                dialog->reject();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

    // The answer of a dialog task, once it has ended.
    template <typename T> struct Answer
    {
        bool done = false;
        T value {};
    };

    template <typename T> static QCoro::Task<> collect(QCoro::Task<T> asking, std::shared_ptr<Answer<T>> into)
    {
        T value = co_await asking;
        into->value = std::move(value);
        into->done = true;
    }

    // Starts `asking` (a dialog over the window) and returns where its answer arrives.
    template <typename T> std::shared_ptr<Answer<T>> start(QCoro::Task<T> asking)
    {
        auto answer = std::make_shared<Answer<T>>();
        collect(std::move(asking), answer);
        QApplication::processEvents();
        return answer;
    }

    // The topmost shown dialog with `key`, or null.
    ViewerModalDialog *shownDialog(const QString &key) const
    {
        ViewerModalDialog *found = nullptr;
        for (ViewerModalDialog *dialog : window->findChildren<ViewerModalDialog *>(key)) {
            if (dialog->isVisible())
                found = dialog;
        }
        return found;
    }

    template <typename W = QWidget> static W *child(const QObject *root, const QString &key)
    {
        return root ? root->findChild<W *>(key) : nullptr;
    }

    static void press(QAbstractButton *button)
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }

    // Types `text` into the field after clearing it.
    static void type(QLineEdit *field, const QString &text)
    {
        ASSERT_NE(field, nullptr);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // The test library types only ASCII keys; other characters are inserted as typed text.
        for (QChar c : text) {
            if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
                QTest::keyClick(field, char(c.unicode()));
            else
                field->insert(QString(c));
        }
    }

    static void pressEnter(QWidget *widget)
    {
        QTest::keyClick(widget, Qt::Key_Return);
        QApplication::processEvents();
    }

    // Whether the widget is shown whole: neither clipped by a scrolling frame nor covered.
    static bool shownWhole(const QWidget *widget)
    {
        return widget && widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
    }

    // Lets the closed dialogs' tasks resume and their dialogs go.
    static void settle()
    {
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
};
