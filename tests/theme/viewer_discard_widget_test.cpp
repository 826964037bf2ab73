#include "theme/viewer_discard_widget.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// A part taken out of use is gone from lookups at once, stays under its parent until it goes, and goes
// once the event loop runs: a button of it may still be emitting its signal when it is discarded.
TEST(ViewerDiscardWidget, APartIsHiddenNamelessAtOnceAndDeletedLater)
{
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *part = new QWidget;
    part->setObjectName(QStringLiteral("old-part"));
    auto *inner = new QVBoxLayout(part);
    auto *button = new QPushButton(QStringLiteral("Shrani"));
    button->setObjectName(QStringLiteral("old-save"));
    inner->addWidget(button);
    column->addWidget(part);
    page.show();

    QPointer<QWidget> watched = part;
    QObject::connect(button, &QPushButton::clicked, &page, [&] { viewerDiscardWidget(part); });
    button->click();

    ASSERT_FALSE(watched.isNull());
    EXPECT_TRUE(part->isHidden());
    EXPECT_EQ(part->parentWidget(), &page);
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("old-part")), nullptr);
    EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("old-save")), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    viewerDiscardWidget(nullptr);
}
