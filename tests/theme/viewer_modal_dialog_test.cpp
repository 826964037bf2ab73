/*
 * Checks the modal dialog frame first as a top-level dialog of a chosen size, then as a child laid
 * over a real window. The first fixture builds a new dialog for each open() call and lets pending
 * events run, after which the tests read the laid-out geometry. Closing is followed through
 * QDialog::finished, which tells a rejection apart from a custom close step that leaves the dialog
 * up. The overlay fixture activates its window before each test, so that focus, shortcuts and
 * pixels can be compared with and without the dialog above them.
 */
#include "theme/viewer_modal_dialog.h"

#include "tests/support/color_assertions.h"
#include "tests/theme/color_blend.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using C = ViewerOvrikColors;

// A body of a fixed natural size.
QWidget *fixedBody(int height)
{
    // The body is made without a parent. It joins the dialog's widget tree when the dialog is
    // built, so each open() needs a new one.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("test-body"));
    // A bare QWidget has no size hint, so the minimum height serves as its natural height. Raising
    // the minimum later is how the tests make a body grow.
    body->setMinimumHeight(height);
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return body;
}

// Holds one dialog at a time. Pointers into its widget tree, such as the title or an action, must
// not be used after the next open().
class ViewerModalDialogFrame : public testing::Test
{
protected:
    // The theme belongs to the application, not to a dialog, so setting it once for the whole
    // suite is enough.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // A dialog laid out as if the window were `width` × `height`.
    ViewerModalDialog &open(ViewerModalDialogContent content, int width = 900, int height = 700)
    {
        // Tests about the frame alone leave the body out and get one 120 px high. The default is
        // made only when needed, since an unused widget without a parent would have no owner.
        if (!content.body)
            content.body = fixedBody(120);
        // Assigning the new dialog destroys the previous one together with its children. A
        // QSignalSpy must therefore be created after open(), on the dialog it is to watch.
        dialog = std::make_unique<ViewerModalDialog>(std::move(content));
        dialog->resize(width, height);
        dialog->show();
        // Showing a widget posts layout work. Running the pending events here lets callers read
        // final geometry straight away.
        QApplication::processEvents();
        return *dialog;
    }

    // The rectangle is relative to the surface's parent. The tests use it as dialog coordinates,
    // for instance to aim a click at the frame.
    QRect surfaceGeometry() const { return dialog->surface()->geometry(); }

    // Where a widget of the frame lies in the surface's coordinates.
    QRect inSurface(const QWidget *widget) const
    {
        // mapTo() needs the surface to be an ancestor of the widget, so this works only for
        // widgets the dialog has taken in. QRect's right() and bottom() are the last pixel inside,
        // hence the + 1 wherever a distance is measured from them.
        return QRect(widget->mapTo(dialog->surface(), QPoint(0, 0)), widget->size());
    }

    // Found by object name, so renaming the title widget would make this null and break the tests
    // that measure it.
    QWidget *title() const { return dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title")); }

    std::unique_ptr<ViewerModalDialog> dialog;
};

TEST_F(ViewerModalDialogFrame, KeepsWideOrNarrowMarginsFromTheWindowEdges)
{
    // One window width with the margins and header padding expected for it.
    struct Case
    {
        int width;
        int horizontal;
        int vertical;
        int headerPadding;
    };
    // The two widths sit on either side of the 540 px limit. At 539 the surface is 539 − 24 = 515
    // wide and 700 − 32 = 668 high; at 540 it is 540 − 48 = 492 wide and 700 − 56 = 644 high, so
    // one more pixel of window gives a smaller frame.
    for (const Case &c : { Case { 539, 12, 16, 16 }, Case { 540, 24, 28, 24 } }) {
        // A fixed body stretches the frame to the full height, so both margins show.
        open({ .title = QStringLiteral("Nastavitve"), .scrollable = false }, c.width, 700);
        EXPECT_EQ(dialog->isWide(), c.width >= 540);
        EXPECT_EQ(surfaceGeometry(), QRect(c.horizontal, c.vertical, c.width - 2 * c.horizontal, 700 - 2 * c.vertical))
            << c.width;
        EXPECT_EQ(inSurface(title()).left(), c.headerPadding) << c.width;
    }
}

TEST_F(ViewerModalDialogFrame, IsAtMostMaxWidthWideAndCentred)
{
    // The 440 px limit is well below the 952 px that the wide margins would leave. The remaining
    // 1000 − 440 = 560 is split evenly, which puts the left edge at 280.
    open({ .title = QStringLiteral("Izvoz"), .maxWidth = 440 }, 1000, 700);
    const QRect frame = surfaceGeometry();
    EXPECT_EQ(frame.width(), 440);
    EXPECT_EQ(frame.left(), 280);
    EXPECT_EQ(frame.top() + frame.height() / 2, 350);
}

TEST_F(ViewerModalDialogFrame, IsTheLiftedRaisedSurfaceKeyedAsTheOpaqueSurface)
{
    // The lookup asks for both the type and the object name, and the pointer must equal surface().
    // A second surface under the same name could not pass unnoticed if it were found first.
    open({ .title = QStringLiteral("Nastavitve") });
    const auto *surface = dialog->findChild<ViewerOvrikSurface *>(QStringLiteral("viewer-modal-opaque-surface"));
    ASSERT_EQ(surface, dialog->surface());
    EXPECT_EQ(surface->look(),
        (ViewerOvrikSurfaceLook {
            .radius = 24, .elevation = ViewerOvrikElevation::raised, .lifted = true, .opacity = 1.0 }));
}

TEST_F(ViewerModalDialogFrame, IconBoxPushesTheTitleRightOnlyWhenThereIsAnIconOrLeadingWidget)
{
    open({ .title = QStringLiteral("Brez ikone") });
    EXPECT_EQ(inSurface(title()).left(), 24);
    // With an icon the title starts after 24 of padding, the 44 px box and a 14 px gap, at 82.
    // Without one, neither the box nor the gap is kept free.
    open({ .title = QStringLiteral("Z ikono"), .icon = char32_t(0xE8B8) });
    EXPECT_EQ(inSurface(title()).left(), 24 + 44 + 14);
    // A leading widget smaller than the box keeps its own size and leaves the title where an icon
    // would: (44 − 38) / 2 = 3 px remain on each side of it.
    auto *leading = new QWidget;
    leading->setFixedSize(38, 38);
    open({ .title = QStringLiteral("Z znakom"), .leading = leading });
    EXPECT_EQ(inSurface(title()).left(), 24 + 44 + 14);
    // Centred in the 44 × 44 box.
    EXPECT_EQ(inSurface(leading).left(), 24 + 3);
}

TEST_F(ViewerModalDialogFrame, EndsWithTheBodyWhenThereAreNoActionsAndNoFooter)
{
    // With nothing below the body, only the 24 px bottom padding separates it from the surface's
    // edge. The height check shows that the frame shrank to the body instead of stretching it.
    open({ .title = QStringLiteral("Podatki"), .body = fixedBody(120) });
    const QRect body = inSurface(dialog->body());
    EXPECT_EQ(body.bottom() + 1 + 24, surfaceGeometry().height());
    EXPECT_EQ(body.height(), 120);
}

TEST_F(ViewerModalDialogFrame, ShowsTheFooterAboveTheActionsWithAGapOnlyWhenBothArePresent)
{
    auto *footer = fixedBody(30);
    auto *action = new QPushButton(QStringLiteral("Shrani"));
    open({ .title = QStringLiteral("Objava"), .actions = { action }, .footer = footer });
    // This is the distance from the first row below the footer to the first row of the button: the
    // 14 px gap alone, with no further spacing added.
    EXPECT_EQ(inSurface(action).top() - (inSurface(footer).bottom() + 1), 14);
    EXPECT_EQ(inSurface(action).bottom() + 1 + 24, surfaceGeometry().height());
    // Actions are aligned to the end.
    EXPECT_EQ(inSurface(action).right() + 1 + 24, surfaceGeometry().width());

    // The first footer went away with its dialog, so the second case needs its own. Here the
    // footer ends at the padding, which shows that the 14 px gap is dropped when no actions
    // follow.
    auto *lonely = fixedBody(30);
    open({ .title = QStringLiteral("Objava"), .footer = lonely });
    EXPECT_EQ(inSurface(lonely).bottom() + 1 + 24, surfaceGeometry().height());
}

TEST_F(ViewerModalDialogFrame, WrapsActionsIntoRowsAlignedToTheEnd)
{
    // Fixed sizes make the wrapping depend on the numbers below and not on a font or a button
    // style.
    QList<QWidget *> actions;
    for (int i = 0; i < 3; ++i) {
        auto *action = new QWidget;
        action->setFixedSize(180, 36);
        actions.append(action);
    }
    // A width of 500 is under the 540 limit, so the narrow margins and padding apply. Two actions
    // with their gap need 180 + 10 + 180 = 370 px, while three would need 560.
    open({ .title = QStringLiteral("Veliko dejanj"), .actions = actions }, 500, 700);
    // 500 − 2 × 12 margins − 2 × 16 padding leaves 444: two buttons a row.
    EXPECT_EQ(inSurface(actions[0]).top(), inSurface(actions[1]).top());
    // Rows are 10 px apart, the same distance as between neighbours in a row.
    EXPECT_EQ(inSurface(actions[2]).top(), inSurface(actions[0]).bottom() + 1 + 10);
    EXPECT_EQ(inSurface(actions[1]).left(), inSurface(actions[0]).right() + 1 + 10);
    // The lone action of the second row shares its right edge with the last action of the first,
    // so each row is aligned on its own.
    EXPECT_EQ(inSurface(actions[1]).right(), inSurface(actions[2]).right());
}

TEST_F(ViewerModalDialogFrame, FixedBodyFillsTheWindowOrTheMaximumHeight)
{
    // A body that does not scroll takes all the height on offer, 1000 − 2 × 28 = 944, although its
    // own minimum is only 120. With maxHeight 760 the smaller of the two values wins.
    open({ .title = QStringLiteral("Urejevalnik"), .scrollable = false }, 900, 1000);
    EXPECT_EQ(surfaceGeometry().height(), 1000 - 56);
    open({ .title = QStringLiteral("Urejevalnik"), .maxHeight = 760, .scrollable = false }, 900, 1000);
    EXPECT_EQ(surfaceGeometry().height(), 760);
}

TEST_F(ViewerModalDialogFrame, ScrollingBodyTakesItsNaturalHeightUpToTheWindowAndScrollsBeyond)
{
    // The strict comparison shows that a short scrolling body does not stretch the frame to the
    // 644 px available.
    open({ .title = QStringLiteral("Kratko"), .body = fixedBody(100) }, 900, 700);
    const int shortHeight = surfaceGeometry().height();
    EXPECT_LT(shortHeight, 700 - 56);
    EXPECT_EQ(inSurface(dialog->body()).height(), 100);

    // A 2000 px body cannot fit, so the frame stops at the margins and the scroll bar must have a
    // range to reach the rest.
    open({ .title = QStringLiteral("Dolgo"), .body = fixedBody(2000) }, 900, 700);
    EXPECT_EQ(surfaceGeometry().height(), 700 - 56);
    const auto *scroll = dialog->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(ViewerModalDialogFrame, SwitchesBetweenAFixedAndAScrollingBodyInPlace)
{
    open({ .title = QStringLiteral("Oblak"), .body = fixedBody(100), .maxHeight = 760, .scrollable = false }, 900,
        1000);
    // Kept to prove that switching moves this very widget instead of building another; any state
    // inside the body would be lost otherwise.
    QWidget *body = dialog->body();
    EXPECT_EQ(surfaceGeometry().height(), 760);
    EXPECT_EQ(dialog->findChild<QScrollArea *>(), nullptr);

    // Scrolling: the frame takes the body's natural height, and the same body scrolls in it.
    dialog->setScrollable(true);
    QApplication::processEvents();
    EXPECT_TRUE(dialog->isScrollable());
    EXPECT_LT(surfaceGeometry().height(), 400);
    EXPECT_EQ(dialog->body(), body);
    EXPECT_TRUE(body->isVisible());
    EXPECT_EQ(inSurface(body).height(), 100);
    const auto *scroll = dialog->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->isAncestorOf(body));

    // And back: the body fills the frame's maximum height again, out of any scroll view.
    dialog->setScrollable(false);
    QApplication::processEvents();
    // processEvents() does not carry out deleteLater(). Sending the deferred deletions explicitly
    // lets a scroll area released that way disappear before findChild() looks for it, and the body
    // must already be out of it by then.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(surfaceGeometry().height(), 760);
    EXPECT_TRUE(body->isVisible());
    EXPECT_EQ(dialog->findChild<QScrollArea *>(), nullptr);
}

TEST_F(ViewerModalDialogFrame, FollowsTheBodyWhenItGrows)
{
    // The height and the top edge are noted before the change, since the growth is judged against
    // both.
    open({ .title = QStringLiteral("Nalaganje"), .body = fixedBody(100) }, 900, 700);
    const int before = surfaceGeometry().height();
    const int top = surfaceGeometry().top();
    dialog->body()->setMinimumHeight(200);
    // The second pass leaves room for layout work that the first one posts.
    QApplication::processEvents();
    QApplication::processEvents();
    // All of the added 100 px goes into the frame, so the header and padding keep their size.
    EXPECT_EQ(surfaceGeometry().height(), before + 100);
    // It grows below its top: what was under the pointer stays there.
    EXPECT_EQ(surfaceGeometry().top(), top);

    // Grown past the window, it moves up only as far as the margins ask.
    dialog->body()->setMinimumHeight(560);
    QApplication::processEvents();
    QApplication::processEvents();
    // bottom() names the last row inside the frame: 700 − 28 leaves rows up to 671. The frame may
    // no longer keep its top here, because its lower margin comes first.
    EXPECT_EQ(surfaceGeometry().bottom(), 700 - 28 - 1);
}

TEST_F(ViewerModalDialogFrame, LongTitlesStopAtTwoLines)
{
    // Twenty repeats make a title of 340 characters, far more than two lines can hold at this
    // width.
    open({ .title = QStringLiteral("Zelo dolg naslov ").repeated(20) }, 500, 700);
    // The line height is rounded up before it is doubled. twoLines / 2 is therefore exactly one
    // line, which the short title below relies on.
    const int twoLines = 2 * int(std::ceil(viewerOvrikTheme().textTheme.titleLarge->lineHeight()));
    EXPECT_EQ(title()->height(), twoLines);
    open({ .title = QStringLiteral("Kratek") }, 500, 700);
    EXPECT_EQ(title()->height(), twoLines / 2);
}

TEST_F(ViewerModalDialogFrame, CloseButtonFollowsShowAndCanClose)
{
    // canClose only disables the button and does not remove it. A later setCanClose() takes effect
    // on the shown dialog without reopening it.
    open({ .title = QStringLiteral("Zaseden"), .canClose = false });
    ASSERT_NE(dialog->closeButton(), nullptr);
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    EXPECT_EQ(dialog->closeButton()->toolTip(), QStringLiteral("Zapri"));
    dialog->setCanClose(true);
    EXPECT_TRUE(dialog->closeButton()->isEnabled());

    // Without a close button, closeButton() is null whatever canClose says, so callers have to
    // check it before use.
    open({ .title = QStringLiteral("Brez gumba"), .showCloseButton = false, .canClose = true });
    EXPECT_EQ(dialog->closeButton(), nullptr);
    open({ .title = QStringLiteral("Brez gumba"), .showCloseButton = false, .canClose = false });
    EXPECT_EQ(dialog->closeButton(), nullptr);
}

TEST_F(ViewerModalDialogFrame, CloseButtonRejectsOrRunsOnClose)
{
    open({ .title = QStringLiteral("Zapri me") });
    // click() emits its signals before it returns, so the count can be read on the next line
    // without running events.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->closeButton()->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);

    // A given onClose replaces the rejection: it runs once, finished stays silent and the dialog
    // remains open until the callback's owner closes it.
    int calls = 0;
    open({ .title = QStringLiteral("Po svoje"), .onClose = [&] { ++calls; } });
    QSignalSpy untouched(dialog.get(), &QDialog::finished);
    dialog->closeButton()->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(untouched.count(), 0);
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ViewerModalDialogFrame, EscapeDoesWhatTheCloseButtonDoes)
{
    // One combination of settings with what a single Escape press must lead to. name is only for
    // the failure message.
    struct Case
    {
        const char *name;
        bool closeButton;
        bool canClose;
        bool barrierDismissible;
        bool withOnClose;
        // Holds 0 or 1, and is used both as the expected signal count and as the condition for
        // reading the result code.
        int finishedAfterEscape;
        int onCloseCalls;
    };
    // An existing close button decides alone: if it is enabled, Escape does its work even with a
    // refused barrier, and if it is disabled, Escape does nothing even when the barrier would
    // accept. Only without the button does the barrier setting count.
    const Case cases[] = {
        { "a refused barrier leaves Escape to the close button", true, true, false, false, 1, 0 },
        { "Escape runs the close button's own step", true, true, false, true, 0, 1 },
        { "nothing while the close button waits for a step", true, false, true, false, 0, 0 },
        { "nothing while the close button waits, barrier refused", true, false, false, true, 0, 0 },
        { "without a close button Escape follows the barrier", false, true, true, false, 1, 0 },
        { "without a close button a refused barrier refuses Escape", false, true, false, false, 0, 0 },
    };
    for (const Case &c : cases) {
        // The trace adds the row's name to failures inside the loop, which would otherwise all
        // point to the same lines.
        SCOPED_TRACE(c.name);
        int calls = 0;
        ViewerModalDialogContent content { .title = QStringLiteral("Ekipa in dostopi") };
        content.showCloseButton = c.closeButton;
        content.canClose = c.canClose;
        if (c.withOnClose)
            content.onClose = [&calls] { ++calls; };
        open(std::move(content));
        // Set on the open dialog and before the key press, so Escape has to be judged by the
        // setting at the time of the press.
        dialog->setBarrierDismissible(c.barrierDismissible);
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        EXPECT_EQ(finished.count(), c.finishedAfterEscape);
        EXPECT_EQ(calls, c.onCloseCalls);
        // The spy holds no entry when nothing finished, so at(0) may be read only in the rows that
        // expect a rejection.
        if (c.finishedAfterEscape) {
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
        }
    }
}

TEST_F(ViewerModalDialogFrame, APressOnARefusedBarrierStaysRefused)
{
    open({ .title = QStringLiteral("Ne prekinjaj") });
    dialog->setBarrierDismissible(false);
    QSignalSpy kept(dialog.get(), &QDialog::finished);
    // The point (3, 3) lies outside the surface, which starts at (24, 28) or further in at this
    // window size. The press therefore lands on the barrier.
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(kept.count(), 0);
}

TEST_F(ViewerModalDialogFrame, EscapeAndTheBarrierAreSetApart)
{
    // Escape still closes a dialog whose barrier does not.
    open({ .title = QStringLiteral("Konzola") });
    dialog->setBarrierDismissible(false);
    // The dialog now has two different answers: a press on the barrier is refused first, and then
    // Escape on the same dialog still finishes it.
    dialog->setEscapeDismissible(true);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(finished.count(), 0);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);

    // And the other way round.
    open({ .title = QStringLiteral("Nameščanje") });
    // The explicit setting outranks the enabled close button, which would otherwise let Escape
    // through. The barrier is left at its default and still closes.
    dialog->setEscapeDismissible(false);
    QSignalSpy pressed(dialog.get(), &QDialog::finished);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_EQ(pressed.count(), 0);
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(pressed.count(), 1);
}

TEST_F(ViewerModalDialogFrame, ANewMaxWidthLaysTheFrameOutAgain)
{
    open({ .title = QStringLiteral("Ekipa"), .maxWidth = 820 }, 1400, 800);
    EXPECT_EQ(surfaceGeometry().width(), 820);
    // The geometry is read without running events in between, so setMaxWidth() has to lay the
    // frame out before it returns.
    dialog->setMaxWidth(1180);
    EXPECT_EQ(surfaceGeometry().width(), 1180);
    EXPECT_EQ(surfaceGeometry().center().x(), dialog->rect().center().x());
    // Never wider than the window allows.
    dialog->setMaxWidth(2000);
    // The limit is an upper bound only: with 24 px margins the 1400 px window leaves 1352, less
    // than the 2000 asked for.
    EXPECT_EQ(surfaceGeometry().width(), 1400 - 2 * dialog->windowMargins().left());
}

TEST_F(ViewerModalDialogFrame, AHiddenFooterTakesNoHeight)
{
    auto *done = new QPushButton(QStringLiteral("Končano"));
    open({ .title = QStringLiteral("Račun"), .actions = { done } });
    // Measured while the row is shown, to compare both the hidden and the restored state with it.
    const int withFooter = surfaceGeometry().height();
    dialog->setFooterVisible(false);
    QApplication::processEvents();
    EXPECT_FALSE(done->isVisible());
    // The frame must lose more than the button's own height, because the space that set the row
    // apart has to go as well.
    EXPECT_LT(surfaceGeometry().height(), withFooter - done->sizeHint().height());
    dialog->setFooterVisible(true);
    QApplication::processEvents();
    EXPECT_TRUE(done->isVisible());
    EXPECT_EQ(surfaceGeometry().height(), withFooter);
}

TEST_F(ViewerModalDialogFrame, PressOnTheBarrierRejectsButPressOnTheFrameDoesNot)
{
    open({ .title = QStringLiteral("Okno") });
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // QTest sends the click to the dialog itself and not to the child under the point. The dialog
    // must therefore tell frame from barrier by position.
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, surfaceGeometry().center());
    EXPECT_EQ(finished.count(), 0);
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(ViewerModalDialogFrame, PaintsTheBarrierAroundASandFrame)
{
    open({ .title = QStringLiteral("Barve") }, 800, 600);
    // grab() renders the widget into a pixmap, so the colours can be read without a picture of the
    // screen.
    const QImage image = dialog->grab().toImage();
    EXPECT_TRUE(colorNear(image.pixelColor(2, 2), *viewerOvrikTheme().dialogTheme->barrierColor, 3));
    const QRect frame = surfaceGeometry();
    // This point is 30 px above the lower edge, past the 24 px padding and inside the plain body,
    // where no text can disturb the exact match.
    EXPECT_TRUE(colorNear(image.pixelColor(frame.center().x(), frame.bottom() - 30), C::sand, 0));
}

using theme_test::over;

// A window filled with linen, under which an overlay dialog opens.
class OverlayWindow : public testing::Test
{
protected:
    // This fixture has a suite of its own, so it cannot count on another suite having set the
    // theme.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        // Without this the window would not be sure to paint its linen, and the darkened barrier
        // would have no known colour below it.
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, C::linen);
        window.setPalette(palette);
        auto *layout = new QVBoxLayout(&window);
        outside = new QLineEdit(&window);
        layout->addWidget(outside);
        // The stretch holds the field at the top of the window, above the centred dialog, where
        // only the barrier covers it.
        layout->addStretch(1);
        window.resize(640, 480);
        window.show();
        window.activateWindow();
        // Keyboard focus needs an active window. A failure here stops the test before its body
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A dialog whose body holds two fields.
    std::unique_ptr<ViewerModalDialog> openDialog()
    {
        auto *body = new QWidget;
        auto *layout = new QVBoxLayout(body);
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QLineEdit);
        // The dialog is a child of the window but owned by the returned pointer. The test's local
        // variable ends before the fixture's window does, so the dialog leaves the window's
        // children in time and is not deleted twice.
        auto dialog = std::make_unique<ViewerModalDialog>(
            ViewerModalDialogContent { .title = QStringLiteral("Nad oknom"), .body = body }, &window);
        dialog->open();
        QApplication::processEvents();
        return dialog;
    }

    QWidget window;
    QLineEdit *outside = nullptr;
};

TEST_F(OverlayWindow, IsAChildOfTheWindowWhoseBarrierDarkensTheWindowsPixels)
{
    const auto dialog = openDialog();
    // As a child widget the dialog is painted together with the window. This is why it needs no
    // translucent background to let the window show through its barrier.
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_FALSE(dialog->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(dialog->geometry(), window.rect());
    EXPECT_TRUE(ViewerModalDialog::isAnyOverlayShown());

    // The barrier lies over the window's own fill: linen darkened by ink at 0.3, not black.
    const QImage image = window.grab().toImage();
    // The barrier colour carries its own opacity, so the expected pixel is that colour blended
    // over linen.
    const QColor barrier = *viewerOvrikTheme().dialogTheme->barrierColor;
    EXPECT_TRUE(colorNear(image.pixelColor(3, 3), over(C::linen, barrier), 2));
    EXPECT_TRUE(colorNear(
        image.pixelColor(dialog->surface()->geometry().center().x(), dialog->surface()->geometry().bottom() - 30),
        C::sand, 0));

    // The dialog object still exists after reject(). The overlay state and the window's pixels
    // must follow its being shown, not its lifetime.
    dialog->reject();
    EXPECT_FALSE(ViewerModalDialog::isAnyOverlayShown());
    EXPECT_TRUE(colorNear(window.grab().toImage().pixelColor(3, 3), C::linen, 0));
}

TEST_F(OverlayWindow, KeepsTheFocusAndTheShortcutsOfTheWindowWhileShown)
{
    int fired = 0;
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_F5), &window);
    // The application context would normally let F5 fire wherever the focus is, which makes it the
    // hardest case for the dialog to hold back.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, &window, [&] { ++fired; });
    // The window's own Escape does not take the key from the dialog.
    int escaped = 0;
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    QObject::connect(escape, &QShortcut::activated, &window, [&] { ++escaped; });
    // The focus starts in the window's own field, so the dialog has to take it over when it opens.
    outside->setFocus();

    auto dialog = openDialog();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    // Five presses go past the two fields and the close button. Tab therefore has to wrap round
    // inside the dialog and must not reach the window's field.
    for (int press = 0; press < 5; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F5);
    EXPECT_EQ(fired, 0);

    // Escape closes it and the window's shortcut works again.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // The focus is inside a child of the window, so the window's Escape shortcut would match too.
    // One finished signal and no activation show that the dialog got the key.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(escaped, 0);
    outside->setFocus();
    QTest::keyClick(outside, Qt::Key_F5);
    EXPECT_EQ(fired, 1);
}

TEST_F(OverlayWindow, TakesThePointerOverTheBarrier)
{
    // With the focus nowhere before, a press that reached the field would leave it there.
    outside->clearFocus();
    const auto dialog = openDialog();
    // childAt() returns the visible child on top at a point. Getting the dialog, and not the field
    // or the surface, proves that the barrier lies there.
    EXPECT_EQ(window.childAt(outside->geometry().center()), dialog.get());
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    // The dialog covers the window from its origin, so a point in window coordinates is valid in
    // the dialog as well.
    QTest::mouseClick(dialog.get(), Qt::LeftButton, {}, outside->geometry().center());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(outside->hasFocus());
}

TEST_F(ViewerModalDialogFrame, CoversItsParentWindow)
{
    QWidget window;
    window.resize(640, 480);
    window.show();
    // Declared after the window, so it is destroyed first and is never deleted by its parent.
    ViewerModalDialog covering({ .title = QStringLiteral("Nad oknom"), .body = fixedBody(50) }, &window);
    covering.show();
    EXPECT_EQ(covering.size(), QSize(640, 480));
    // The dialog must follow its parent at once, as no events are run before the check. At 500 px
    // it also falls below the 540 limit and turns narrow.
    window.resize(500, 400);
    EXPECT_EQ(covering.size(), QSize(500, 400));
    EXPECT_FALSE(covering.isWide());
}

} // namespace
