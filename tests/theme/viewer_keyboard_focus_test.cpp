/*
 * Drives real widgets with simulated keys and clicks to pin down where the keyboard focus goes and
 * when its ring shows. The fixture supplies a themed window that a test fills with widgets and
 * then shows, because focus can only be held in a shown, active window. Tests then put the focus
 * on a known stop, send keys and compare the focused widget, or the ring's target, with what they
 * expect. Whether a ring shows depends on the last use of keyboard or pointer, which outlives a
 * single window, so tests that care set it with a key press or a click first.
 */
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "tests/support/color_assertions.h"
#include "tests/support/qt_printers.h"
#include "tests/support/tab_order_walk.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Each test gets a fresh window. The widgets built in a test are parented to it, directly or
// through a layout or scroll area, and die with it.
class ViewerKeyboardFocus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
        window = std::make_unique<QWidget>();
        window->resize(640, 420);
    }

    // A pointer press ends the keyboard use of the test, so that no ring shows in the tests after it.
    void TearDown() override
    {
        if (window->isVisible())
            QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(1, 1));
    }

    // Call this after the layout is filled and before the first setFocus. Setting the active
    // window directly spares the test from waiting for the window system to activate it, and
    // processing events lets the layout place the widgets, on which the order on screen depends.
    void show()
    {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        QApplication::processEvents();
    }

    QPushButton *button(const QString &text, QWidget *parent)
    {
        // The text doubles as the object name, so a walk over the stops can be compared with a
        // plain list of names. The focus policy is set outright because a style or platform may
        // otherwise leave buttons out of the Tab order.
        auto *b = new QPushButton(text, parent);
        b->setObjectName(text);
        b->setFocusPolicy(Qt::StrongFocus);
        return b;
    }

    // The tests put the focus on the stop they expect first before calling this, so that the list
    // starts there.
    QStringList walkNames()
    {
        QStringList names;
        for (QWidget *w : tab_order::walk())
            names.append(w->objectName());
        return names;
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(ViewerKeyboardFocus, TabFollowsTheScreenWhateverTheOrderOfCreation)
{
    // A grid filled from its last cell backwards: the focus chain runs the other way round.
    auto *grid = new QGridLayout(window.get());
    const QStringList names { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
        QStringLiteral("e"), QStringLiteral("f") };
    // Index 5, "f", is created first and lands in row 1, column 2; index 0, "a", comes last in row
    // 0, column 0. Qt's own chain follows creation and would run from f to a.
    for (qsizetype i = names.size() - 1; i >= 0; --i)
        grid->addWidget(button(names[i], window.get()), int(i / 3), int(i % 3));
    show();
    window->findChild<QWidget *>(QStringLiteral("a"))->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(walkNames(), names);
    tab_order::expectFollowsScreen(window.get(), QStringLiteral("grid"));
}

TEST_F(ViewerKeyboardFocus, AContainerIsWalkedWholeWhereItStands)
{
    // A tall left panel beside a column of buttons: the panel's stops come before the column's, though
    // the column's second button lies above the panel's second one.
    auto *row = new QHBoxLayout(window.get());
    auto *panel = new QWidget(window.get());
    auto *panelColumn = new QVBoxLayout(panel);
    auto *column = new QWidget(window.get());
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->addWidget(button(QStringLiteral("right-1"), column));
    columnLayout->addWidget(button(QStringLiteral("right-2"), column));
    // This stretch keeps both right-hand buttons at the top, while the one in the panel pushes
    // "left-2" to the bottom. Sorting stops by height alone would give left-1, right-1, right-2,
    // left-2, which is the order this layout is meant to tell apart from the expected one.
    columnLayout->addStretch(1);
    panelColumn->addWidget(button(QStringLiteral("left-1"), panel));
    panelColumn->addStretch(1);
    panelColumn->addWidget(button(QStringLiteral("left-2"), panel));
    row->addWidget(panel);
    row->addWidget(column);
    show();
    window->findChild<QWidget *>(QStringLiteral("left-1"))->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(walkNames(),
        (QStringList { QStringLiteral("left-1"), QStringLiteral("left-2"), QStringLiteral("right-1"),
            QStringLiteral("right-2") }));
    tab_order::expectFollowsScreen(window.get(), QStringLiteral("regions"));
}

TEST_F(ViewerKeyboardFocus, BacktabWalksTheSameOrderBackwards)
{
    auto *row = new QHBoxLayout(window.get());
    // Inserting at 0 puts each new button before the earlier ones: created as three, two, one,
    // they stand on screen as one, two, three. Going back from "three" along the creation order
    // would not lead to "two", so the check fails if only that order is used.
    for (const char *name : { "three", "two", "one" })
        row->insertWidget(0, button(QString::fromLatin1(name), window.get()));
    show();
    QWidget *three = window->findChild<QWidget *>(QStringLiteral("three"));
    three->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(three, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("two"));
}

TEST_F(ViewerKeyboardFocus, AScrolledStopIsBroughtIntoView)
{
    auto *layout = new QVBoxLayout(window.get());
    auto *scroll = new QScrollArea(window.get());
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    // Thirty rows of 40 pixels need at least 1200 pixels, far more than the 420 of the window, so
    // the later rows start out of view.
    for (int i = 0; i < 30; ++i) {
        QPushButton *b = button(QStringLiteral("row-%1").arg(i), inner);
        b->setFixedHeight(40);
        column->addWidget(b);
    }
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    show();
    inner->findChild<QWidget *>(QStringLiteral("row-0"))->setFocus(Qt::OtherFocusReason);
    // Each key goes to whichever widget has the focus at that moment. Twenty presses from "row-0"
    // end on "row-20", which also shows that no stop was skipped or added between them.
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *focus = QApplication::focusWidget();
    ASSERT_EQ(focus->objectName(), QStringLiteral("row-20"));
    // The button's rectangle is translated into the viewport's coordinates, which move with the
    // scrolling. The check wants all of it inside, so a row cut off at the edge fails.
    const QRect shown(focus->mapTo(scroll->viewport(), QPoint(0, 0)), focus->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown));
}

TEST_F(ViewerKeyboardFocus, ReturnActivatesAFocusedButtonAsSpaceDoes)
{
    auto *row = new QHBoxLayout(window.get());
    QPushButton *push = button(QStringLiteral("Odpri datoteko"), window.get());
    auto *tool = new QToolButton(window.get());
    tool->setFocusPolicy(Qt::StrongFocus);
    auto *header = new QToolButton(window.get());
    header->setCheckable(true);
    header->setFocusPolicy(Qt::StrongFocus);
    auto *check = new QCheckBox(QStringLiteral("PDF"), window.get());
    for (QWidget *w : std::initializer_list<QWidget *> { push, tool, header, check })
        row->addWidget(w);
    show();

    // Return, the keypad's Enter and Space must give one click each, hence three in all. The spy
    // is made anew for each button, so the counts do not add up across the loop. The check box is
    // left out because it follows another rule, tested below.
    for (QAbstractButton *b : std::initializer_list<QAbstractButton *> { push, tool, header }) {
        SCOPED_TRACE(tab_order::describe(b).toStdString());
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key_Return);
        QTest::keyClick(b, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(b, Qt::Key_Space);
        EXPECT_EQ(clicked.count(), 3);
    }
    // Three clicks on a checkable button switch it on, off and on again, so it ends checked. A
    // press that clicked twice or not at all would also show here.
    EXPECT_TRUE(header->isChecked());

    // A check box keeps Qt's keys: Space toggles it, Return does not.
    check->setFocus(Qt::TabFocusReason);
    QTest::keyClick(check, Qt::Key_Return);
    EXPECT_FALSE(check->isChecked());
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_TRUE(check->isChecked());

    // A disabled button stays still.
    push->setFocus(Qt::TabFocusReason);
    push->setEnabled(false);
    // Created after the button was disabled, so the three clicks from the loop above are not in
    // its count.
    QSignalSpy none(push, &QAbstractButton::clicked);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(none.count(), 0);
}

// QDialog clicks a focused auto-default button on Return by itself, and a focused button also
// answers Return outside a dialog, as the test before shows. Both could react to the same press,
// which would run a dialog's action twice, so the count must be exactly one.
TEST_F(ViewerKeyboardFocus, ReturnClicksADialogsFocusedPushButtonOnce)
{
    auto *done = new QPushButton(QStringLiteral("Končano"));
    ViewerModalDialogContent content { .title = QStringLiteral("Ekipa") };
    content.body = new QWidget;
    content.actions = { done };
    ViewerModalDialog dialog(std::move(content), window.get());
    show();
    dialog.open();
    QApplication::processEvents();
    QSignalSpy clicked(done, &QAbstractButton::clicked);
    done->setFocus(Qt::TabFocusReason);
    QTest::keyClick(done, Qt::Key_Return);
    EXPECT_EQ(clicked.count(), 1);
}

// The two pixels across the middle of the widget's left edge that the ring covers, before and after.
struct EdgeSample
{
    // The index is the distance in pixels from the widget's left edge, 0 to 3. The same index
    // means the same spot in both arrays, which lets the two be compared pair by pair.
    QColor before[4];
    QColor after[4];
};

// Grabs the whole window twice, with the focus change in between, and reads the same pixels from
// both images. The change is passed in as a function so that the first grab is surely taken before
// it. The window is grabbed rather than the target, so whatever is drawn over the widget from
// outside is in the picture too.
EdgeSample sampleLeftEdge(QWidget *window, QWidget *target, const std::function<void()> &focus)
{
    EdgeSample sample;
    const QPoint origin = target->mapTo(window, QPoint(0, target->height() / 2));
    const QImage before = window->grab().toImage();
    focus();
    QApplication::processEvents();
    const QImage after = window->grab().toImage();
    // Positions are in logical pixels, the image in device pixels. With a ratio of 2, an origin at
    // x = 10 and i = 3, the pixel read is at x = 26.
    const double ratio = before.devicePixelRatio();
    for (int i = 0; i < 4; ++i) {
        const QPoint p((origin.x() + i) * ratio, origin.y() * ratio);
        sample.before[i] = before.pixelColor(p);
        sample.after[i] = after.pixelColor(p);
    }
    return sample;
}

// Whether some pixel of the ring keeps 3:1 against the ground it was drawn on.
double bestContrast(const EdgeSample &sample)
{
    // Equal colours have a ratio of 1, so a ring that was not drawn leaves the result at 1 and
    // misses the limit of 3. One pixel with enough contrast is sufficient, since a ring may blend
    // into its ground at some of the four.
    double best = 1;
    for (int i = 0; i < 4; ++i)
        best = std::max(best, contrastRatio(sample.after[i], sample.before[i]));
    return best;
}

TEST_F(ViewerKeyboardFocus, AKeyboardFocusDrawsARingThatKeepsThreeToOneAgainstItsGround)
{
    auto *row = new QHBoxLayout(window.get());
    QPushButton *outlined = button(QStringLiteral("outlined"), window.get());
    QPushButton *filled = button(QStringLiteral("filled"), window.get());
    filled->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
    QPushButton *text = button(QStringLiteral("text"), window.get());
    text->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
    auto *tool = new QToolButton(window.get());
    tool->setFocusPolicy(Qt::StrongFocus);
    tool->setText(QStringLiteral("i"));
    auto *check = new QCheckBox(QStringLiteral("PDF"), window.get());
    auto *dark = button(QStringLiteral("dark"), window.get());
    // A nearly black ground in the light theme. A single ring colour chosen for light grounds
    // could pass on the other widgets and still vanish here.
    dark->setStyleSheet(QStringLiteral("background: #162028; color: white; border: none;"));
    for (QWidget *w : std::initializer_list<QWidget *> { outlined, filled, text, tool, check, dark })
        row->addWidget(w);
    show();
    // The keyboard is in use.
    window->setFocus(Qt::OtherFocusReason);
    // Shift counts as a key press but neither moves the focus nor clicks anything.
    QTest::keyClick(window.get(), Qt::Key_Shift);

    for (QWidget *w : std::initializer_list<QWidget *> { outlined, filled, text, tool, check, dark }) {
        SCOPED_TRACE(tab_order::describe(w).toStdString());
        // Focus starts elsewhere: the ground is sampled unfocused.
        window->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
        // The focus is given with the Tab reason, as a real Tab press would give it, without
        // depending on the order of the stops.
        const EdgeSample sample = sampleLeftEdge(window.get(), w, [w] { w->setFocus(Qt::TabFocusReason); });
        EXPECT_EQ(viewerFocusRingTarget(), w);
        EXPECT_GE(bestContrast(sample), 3.0);
    }
}

TEST_F(ViewerKeyboardFocus, APointerFocusOrATextFieldShowsNoRing)
{
    auto *row = new QHBoxLayout(window.get());
    QPushButton *push = button(QStringLiteral("push"), window.get());
    auto *field = new QLineEdit(window.get());
    row->addWidget(push);
    row->addWidget(field);
    show();
    QTest::mouseClick(push, Qt::LeftButton);
    push->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(viewerFocusRingTarget(), nullptr);
    // Tab does move the focus to the line edit, so the keyboard is in use, yet the field gets no
    // ring because it is a text field. The next Tab wraps round to the button, the only other
    // stop, and there the ring appears.
    QTest::keyClick(push, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(viewerFocusRingTarget(), nullptr);
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), push);
    EXPECT_EQ(viewerFocusRingTarget(), push);
    // A press of the pointer ends the keyboard's ring.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(viewerFocusRingTarget(), nullptr);
}

// Qt hands the focus of a widget that is hidden on as a Tab press would; no key was pressed, so no ring.
TEST_F(ViewerKeyboardFocus, AFocusHandedOnByAHidingWidgetShowsTheRingOnlyAfterAKeyPress)
{
    auto *row = new QHBoxLayout(window.get());
    QPushButton *covering = button(QStringLiteral("covering"), window.get());
    QPushButton *first = button(QStringLiteral("first"), window.get());
    QPushButton *second = button(QStringLiteral("second"), window.get());
    for (QWidget *w : { covering, first, second })
        row->addWidget(w);
    show();
    // The click in the margin makes the pointer the last thing used, so that a ring left over from
    // keyboard use cannot blur the result.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(1, 1));
    covering->setFocus(Qt::OtherFocusReason);
    // Hiding the focused button makes Qt move the focus to the next stop, "first". The later Tab
    // proves that the missing ring was due to the lack of a key press, not to the widget.
    covering->hide();
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_EQ(viewerFocusRingTarget(), nullptr);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), second);
    EXPECT_EQ(viewerFocusRingTarget(), second);
}

// A region whose content is replaced while a field in it has the focus: the field of the new content
// with the same focus key gets it, else the region keeps it and Tab goes on into the new content.
TEST_F(ViewerKeyboardFocus, ARebuildGivesTheFocusToTheReplacementOrKeepsItInItsRegion)
{
    const struct
    {
        const char *name;
        bool replacementHasTheField;
    } cases[] = { { "same field", true }, { "field gone", false } };
    auto *row = new QVBoxLayout(window.get());
    QPushButton *before = button(QStringLiteral("before"), window.get());
    auto *region = new QWidget(window.get());
    auto *regionLayout = new QVBoxLayout(region);
    QPushButton *after = button(QStringLiteral("after"), window.get());
    row->addWidget(before);
    row->addWidget(region);
    row->addWidget(after);
    // Builds one version of the region's content. The value goes into the field's object name, so
    // the old field is "value-1" and the new one "value-2", while both carry the focus key
    // "value": only the key can link them. "remove" comes first, so it is the stop that Tab
    // reaches when entering the content.
    const auto content = [](bool withField, const QString &value) {
        auto *fields = new QWidget;
        auto *column = new QVBoxLayout(fields);
        auto *remove = new QPushButton(QStringLiteral("Izbriši"), fields);
        remove->setObjectName(QStringLiteral("remove"));
        column->addWidget(remove);
        if (withField) {
            auto *field = new QLineEdit(value, fields);
            field->setObjectName(QStringLiteral("value-") + value);
            setViewerFocusKey(field, QStringLiteral("value"));
            column->addWidget(field);
        }
        return fields;
    };
    QWidget *shown = content(true, QStringLiteral("1"));
    regionLayout->addWidget(shown);
    show();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *old = shown;
        auto *field = old->findChild<QLineEdit *>();
        ASSERT_TRUE(field);
        field->setFocus(Qt::OtherFocusReason);
        // End is a key that stays within the field. It puts the keyboard in use, so the missing
        // ring on the region further down cannot be explained by pointer use.
        QTest::keyClick(field, Qt::Key_End);
        {
            // The keeper's scope spans the whole exchange: it begins while the old field still has
            // the focus and ends once the new content is in the layout. Hiding the old content
            // before that would already let Qt move the focus elsewhere.
            const ViewerFocusKeeper keeper(region);
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
            shown = content(c.replacementHasTheField, QStringLiteral("2"));
            regionLayout->addWidget(shown);
        }
        QApplication::processEvents();
        // processEvents does not carry out deleteLater outside a running event loop, so the
        // deletion is delivered by hand. The checks below thus run with the old field truly gone.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (c.replacementHasTheField) {
            ASSERT_EQ(QApplication::focusWidget(), shown->findChild<QLineEdit *>());
            EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("value-2"));
        } else {
            ASSERT_EQ(QApplication::focusWidget(), region);
            EXPECT_EQ(viewerFocusRingTarget(), nullptr);
            QTest::keyClick(region, Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), shown->findChild<QWidget *>(QStringLiteral("remove")));
            // The Tab above moved the focus into the content, so it is put back on the region to
            // test the other direction. From there Backtab must leave for the stop before the
            // region.
            region->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(region, Qt::Key_Backtab);
            EXPECT_EQ(QApplication::focusWidget(), before);
            // Back to a content with the field for the next case.
            delete shown;
            shown = content(true, QStringLiteral("1"));
            regionLayout->addWidget(shown);
            QApplication::processEvents();
        }
    }
    EXPECT_NE(QApplication::focusWidget(), after);
}

// A scroll area whose content holds stops is no stop itself; one holding none stays one, so the keyboard
// can scroll it.
TEST_F(ViewerKeyboardFocus, AScrollAreaIsAStopOnlyWhenItsContentHoldsNone)
{
    auto *column = new QVBoxLayout(window.get());
    QPushButton *top = button(QStringLiteral("top"), window.get());
    auto *withStops = new QScrollArea(window.get());
    withStops->setObjectName(QStringLiteral("with-stops"));
    auto *inner = new QWidget;
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->addWidget(button(QStringLiteral("inner-1"), inner));
    innerColumn->addWidget(button(QStringLiteral("inner-2"), inner));
    withStops->setWidget(inner);
    withStops->setWidgetResizable(true);
    auto *textOnly = new QScrollArea(window.get());
    textOnly->setObjectName(QStringLiteral("text-only"));
    // A label takes no focus, so this area has no stop inside and remains one itself.
    textOnly->setWidget(new QLabel(QStringLiteral("Dolgo besedilo")));
    column->addWidget(top);
    column->addWidget(withStops);
    column->addWidget(textOnly);
    show();
    top->setFocus(Qt::OtherFocusReason);
    // "with-stops" is missing from the list: the walk goes from "top" straight to the buttons
    // inside it.
    EXPECT_EQ(walkNames(),
        (QStringList { QStringLiteral("top"), QStringLiteral("inner-1"), QStringLiteral("inner-2"),
            QStringLiteral("text-only") }));
    tab_order::expectFollowsScreen(window.get(), QStringLiteral("scroll areas"));

    // Handed the focus along the chain (as Qt does when the focused widget hides), the scroll area passes it
    // on to what it holds.
    withStops->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), inner->findChild<QWidget *>(QStringLiteral("inner-1")));
}

TEST_F(ViewerKeyboardFocus, ADialogOpensOnItsFirstFieldElseItsMainAction)
{
    struct Case
    {
        const char *name;
        bool withField;
        bool withDefault;
        QString expected;
    };
    // "other" stands above the field in the body, so the first row also shows that a text field
    // wins over an earlier button. In the last row the action is not the default button, so
    // nothing marks it as the main one, and the focus falls to the first stop in the body.
    const Case cases[] = {
        { "the first field, not the close button", true, true, QStringLiteral("field") },
        { "the main action", false, true, QStringLiteral("main") },
        { "the first stop other than the close button", false, false, QStringLiteral("other") },
    };
    show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        auto *other = button(QStringLiteral("other"), body);
        column->addWidget(other);
        if (c.withField) {
            auto *field = new QLineEdit(body);
            field->setObjectName(QStringLiteral("field"));
            column->addWidget(field);
        }
        auto *main = new QPushButton(QStringLiteral("Nadaljuj"));
        main->setObjectName(QStringLiteral("main"));
        main->setDefault(c.withDefault);
        ViewerModalDialogContent content { .title = QStringLiteral("Prijava") };
        content.body = body;
        content.actions = { main };
        auto dialog = std::make_unique<ViewerModalDialog>(std::move(content), window.get());
        dialog->open();
        QApplication::processEvents();
        // Stops the test when nothing has the focus, since the next lines dereference the pointer.
        ASSERT_TRUE(QApplication::focusWidget());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.expected)
            << tab_order::describe(QApplication::focusWidget()).toStdString();
        tab_order::expectFollowsScreen(dialog.get(), QString::fromLatin1(c.name));
        dialog->reject();
    }
}

} // namespace
