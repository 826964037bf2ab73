/*
 * Renders standard widgets under the application's theme and checks their sizes and pixels, mostly
 * by grabbing a window and sampling chosen points. Fixtures for a dialog and a long list share the
 * light theme, while the separate tests apply it themselves. The drop-down tests also switch an
 * application-wide translucency override, which they clear at the end because it would change
 * later pop-ups. The rest covers wheel handling, the file dialog, and the palette, style sheet and
 * icons derived from the theme.
 */
#include "theme/viewer_ovrik_style.h"

#include "tests/support/color_assertions.h"
#include "tests/support/gui_printers.h"
#include "tests/theme/color_blend.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_window_translucency.h"

#include <QAbstractButton>
#include <QAbstractFileIconProvider>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QFontInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using C = ViewerOvrikColors;

using theme_test::over;

::testing::AssertionResult near(const QColor &actual, const QColor &expected)
{
    // One step per channel absorbs the rounding of a blend done once by the painter and once by
    // the test. Alpha is compared too.
    const int tolerance = 1;
    if (std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // The failure carries both colours, since a plain true or false would not tell which channel
    // was off.
    failure << "colour " << ::testing::PrintToString(actual) << ", expected " << ::testing::PrintToString(expected);
    return failure;
}

// A dialog of standard widgets under the application's light theme, rendered offscreen.
class ThemedWidgets : public testing::Test
{
protected:
    // Set before the first dialog of the suite is built, so the widgets are styled from the start.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        auto *layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(20, 20, 20, 20);
        filled = new QPushButton(QStringLiteral("Shrani"));
        // The variant is a dynamic property. It is set before the dialog is shown, so the button
        // is drawn and measured with it from the first time.
        filled->setProperty(viewerButtonVariantProperty, QStringLiteral("filled"));
        outlined = new QPushButton(QStringLiteral("Prekliči"));
        disabledText = new QPushButton(QStringLiteral("Več"));
        disabledText->setProperty(viewerButtonVariantProperty, QStringLiteral("text"));
        disabledText->setEnabled(false);
        field = new QLineEdit;
        combo = new QComboBox;
        combo->addItem(QStringLiteral("Pritličje"));
        spin = new QSpinBox;
        checked = new QCheckBox(QStringLiteral("Izbrano"));
        checked->setChecked(true);
        // The type is spelled out because the pointers are of different widget classes and no
        // common type would be deduced. Left alignment keeps each widget at its natural width, and
        // adding it to the layout gives it to the dialog.
        for (QWidget *widget :
            std::initializer_list<QWidget *>{filled, outlined, disabledText, field, combo, spin, checked})
            layout->addWidget(widget, 0, Qt::AlignLeft);
        dialog.resize(360, 420);
        dialog.show();
    }

    // Renders the whole dialog, so a see-through part of a widget shows the panel colour behind
    // it.
    QImage render() { return dialog.grab().toImage(); }

    // A widget's pixel at a point of its own, in the dialog's rendering.
    QColor pixel(const QImage &image, QWidget *widget, QPoint point)
    {
        return image.pixelColor(widget->mapTo(&dialog, point));
    }

    // Owns the widgets below through its layout; the pointers are only shortcuts to them.
    QDialog dialog;
    QPushButton *filled = nullptr;
    QPushButton *outlined = nullptr;
    QPushButton *disabledText = nullptr;
    QLineEdit *field = nullptr;
    QComboBox *combo = nullptr;
    QSpinBox *spin = nullptr;
    QCheckBox *checked = nullptr;
};

TEST_F(ThemedWidgets, FillTheDialogWithThePanelColourAndSetTheBodyFont)
{
    const QImage image = render();
    // The point (5, 5) lies in the layout's 20 px margin, where no widget covers the panel.
    EXPECT_EQ(image.pixelColor(5, 5), C::sand);
    EXPECT_EQ(dialog.font().pixelSize(), 13);
    EXPECT_EQ(QFontInfo(dialog.font()).family(), QStringLiteral("Noto Sans"));
}

TEST_F(ThemedWidgets, DrawAFilledButtonCompactAndRoundedInPrimary)
{
    EXPECT_EQ(filled->height(), 35);
    EXPECT_EQ(filled->font().pixelSize(), 12);
    EXPECT_EQ(filled->font().weight(), QFont::DemiBold);
    const QImage image = render();
    // Two pixels below the top edge is above the label, and 6 px from the left edge is beside it,
    // so both points show the plain fill.
    EXPECT_EQ(pixel(image, filled, {filled->width() / 2, 2}), C::indigo);
    EXPECT_EQ(pixel(image, filled, {6, filled->height() / 2}), C::indigo);
    // The 12 px corner leaves the very corner to the dialog.
    EXPECT_EQ(pixel(image, filled, {0, 0}), C::sand);
}

TEST_F(ThemedWidgets, DrawAnOutlinedButtonWithAHairlineBorderAndNoFill)
{
    EXPECT_EQ(outlined->height(), 35);
    const QImage image = render();
    // The border colour has alpha 0x1F, 31 of 255 or about 0.12. The expected pixel is therefore
    // that colour blended over the dialog's sand.
    EXPECT_TRUE(near(pixel(image, outlined, {outlined->width() / 2, 0}), over(C::sand, pelvarArgb(0x1F302F34))));
    // Three pixels down is past the hairline, where a fill would hide the sand.
    EXPECT_EQ(pixel(image, outlined, {outlined->width() / 2, 3}), C::sand);
}

TEST_F(ThemedWidgets, ShowADisabledTextButtonInPebble)
{
    const QImage image = render();
    // Glyph edges are blended with the ground, so the search looks for one pixel of the exact text
    // colour and stops at the first it finds.
    bool pebbleText = false;
    for (int x = 0; x < disabledText->width() && !pebbleText; ++x)
        for (int y = 0; y < disabledText->height() && !pebbleText; ++y)
            pebbleText = pixel(image, disabledText, {x, y}) == C::pebble;
    EXPECT_TRUE(pebbleText);
    // A text button has no fill even when disabled, so the panel shows near its top edge.
    EXPECT_EQ(pixel(image, disabledText, {disabledText->width() / 2, 2}), C::sand);
}

TEST_F(ThemedWidgets, GiveEveryKindOfFieldTheSameHeightFillAndBorder)
{
    // 12 + 12 of content padding around one 20 px line of bodyLarge.
    const QImage image = render();
    // The three classes are drawn by different parts of a style, so the same checks run on each to
    // keep them alike in a form.
    for (QWidget *widget : std::initializer_list<QWidget *>{field, combo, spin}) {
        const char *name = widget->metaObject()->className();
        EXPECT_EQ(widget->height(), 44) << name;
        EXPECT_EQ(pixel(image, widget, {4, widget->height() / 2}), C::sand) << name;
        EXPECT_TRUE(near(pixel(image, widget, {widget->width() / 2, 0}), over(C::sand, pelvarArgb(0x1F302F34))))
            << name;
        // The corner pixel belongs to the panel, which shows that the border is rounded.
        EXPECT_EQ(pixel(image, widget, {0, 0}), C::sand) << name;
    }
    EXPECT_EQ(field->font().pixelSize(), 14);
    EXPECT_EQ(field->palette().color(QPalette::PlaceholderText), C::taupe);
}

TEST_F(ThemedWidgets, OutlineAFocusedFieldInPrimary)
{
    // A widget has focus only in the active window, so activation comes first. The assertion stops
    // the test if the focus did not arrive.
    QApplication::setActiveWindow(&dialog);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    const QImage image = render();
    EXPECT_EQ(pixel(image, field, {field->width() / 2, 0}), C::indigo);
    // Only the border may change with focus; the inside keeps its fill.
    EXPECT_EQ(pixel(image, field, {4, field->height() / 2}), C::sand);
}

TEST_F(ThemedWidgets, FillACheckedBoxWithPrimary)
{
    // The style is asked for the box's rectangle with the same kind of option it paints with, so
    // the sample points follow the box if it moves.
    QStyleOptionButton option;
    option.initFrom(checked);
    const QRect box = checked->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checked);
    EXPECT_EQ(box.size(), QSize(18, 18));
    const QImage image = render();
    // The middle of the box's top edge, above the check mark.
    EXPECT_EQ(pixel(image, checked, box.topLeft() + QPoint(9, 2)), C::indigo);
}

TEST_F(ThemedWidgets, OutlineAnUncheckedBoxAtThreeToOneAgainstItsGround)
{
    // The fixture starts with the box checked, which would fill it and leave no outline to
    // measure.
    checked->setChecked(false);
    QStyleOptionButton option;
    option.initFrom(checked);
    const QRect box = checked->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checked);
    const QImage image = render();
    // The ground is taken from the middle of the empty box, so the contrast is measured between
    // the outline and what it encloses.
    const QColor ground = pixel(image, checked, box.center());
    // The middle of the box's left edge.
    const QColor edge = pixel(image, checked, QPoint(box.left(), box.center().y()));
    EXPECT_GE(contrastRatio(edge, ground), 3.0) << ::testing::PrintToString(edge) << " on "
                                                << ::testing::PrintToString(ground);
}

TEST_F(ThemedWidgets, OpenADropDownAsTheMenuWithoutAFrameOfItsOwn)
{
    // Where windows can be translucent the pop-up's corners are clear; the padding shows the menu.
    combo->showPopup();
    QApplication::processEvents();
    // The view sits inside a container that is the pop-up window. The container is grabbed, since
    // the corners and the padding belong to it.
    QWidget *popup = combo->view()->parentWidget();
    ASSERT_TRUE(popup->isVisible());
    QImage image = popup->grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3), C::sand);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    combo->hidePopup();

    // Where they cannot, the corners are square and the menu's own colour, never black.
    setViewerTranslucentWindowsOverride(false);
    QComboBox square;
    square.addItem(QStringLiteral("Klet"));
    square.show();
    square.showPopup();
    QApplication::processEvents();
    image = square.view()->parentWidget()->grab().toImage();
    // The hairline border over the menu's colour, within antialiasing.
    const QColor corner = image.pixelColor(0, 0);
    // The corner lies on the border, so the menu's colour with ink at 0.12 above it is expected
    // there.
    const QColor hairline = over(C::sand, withOpacity(C::ink, 0.12));
    EXPECT_EQ(corner.alpha(), 255);
    // The three channel differences are added up, so 6 allows about two steps in each.
    EXPECT_LE(std::abs(corner.red() - hairline.red()) + std::abs(corner.green() - hairline.green())
            + std::abs(corner.blue() - hairline.blue()),
        6)
        << ::testing::PrintToString(corner);
    EXPECT_EQ(image.pixelColor(image.width() / 2, 3), C::sand);
    square.hidePopup();
    // An empty value ends the override and returns the decision to the application.
    setViewerTranslucentWindowsOverride(std::nullopt);
}

TEST_F(ThemedWidgets, CastTheMenusShadowUnderATranslucentDropDownAndKeepTheMenuInPlace)
{
    // What one opening looked like: the pop-up window, the menu inside it without the room for the
    // shadow, and the picture of both.
    struct Opened
    {
        QRect popup; // global
        QRect menu; // global
        QImage image;
        QRect menuInImage;
    };
    // Everything is read while the pop-up is shown and before it is hidden again. The events run
    // after hiding let it finish closing, so that the next opening starts afresh.
    const auto open = [](QComboBox &box) {
        box.showPopup();
        QApplication::processEvents();
        QWidget *popup = box.view()->parentWidget();
        Opened opened{QRect(popup->mapToGlobal(QPoint()), popup->size()), {}, popup->grab().toImage(),
            popup->contentsRect()};
        // The contents rectangle is local to the pop-up. Moving it by the window's global corner
        // makes the menus of two boxes comparable.
        opened.menu = opened.menuInImage.translated(opened.popup.topLeft());
        box.hidePopup();
        QApplication::processEvents();
        return opened;
    };
    const QStringList items{QStringLiteral("Klet"), QStringLiteral("Pritličje"), QStringLiteral("Nadstropje")};
    // A pointer press ends a keyboard use an earlier test left, so the current entry shows no ring.
    QWidget pointed;
    // A small window of its own takes the press, so no drop-down is touched by it.
    pointed.resize(40, 40);
    pointed.show();
    QTest::mouseClick(&pointed, Qt::LeftButton, {}, QPoint(2, 2));

    setViewerTranslucentWindowsOverride(false);
    QComboBox square;
    square.addItems(items);
    square.setFixedWidth(220);
    // Away from the screen's edges, which would move the grown pop-up back onto the screen.
    square.move(200, 200);
    square.show();
    const Opened plain = open(square);
    // Without translucency the contents rectangle must equal the whole window, as shadow room
    // would show up as an opaque band.
    EXPECT_EQ(plain.popup, plain.menu) << "no room around an opaque pop-up";

    setViewerTranslucentWindowsOverride(true);
    QComboBox rounded;
    rounded.addItems(items);
    rounded.setFixedWidth(220);
    rounded.move(200, 200);
    rounded.show();
    const Opened first = open(rounded);
    // Opened twice, because room added to an already enlarged window would make it grow with each
    // opening.
    const Opened again = open(rounded);
    setViewerTranslucentWindowsOverride(std::nullopt);

    // The menu has the opaque pop-up's width and left edge; the window grows around it, never twice.
    EXPECT_EQ(first.menu.width(), plain.menu.width());
    // The two boxes are separate windows, so each menu's left edge is measured from its own box
    // and not from the screen.
    EXPECT_EQ(first.menu.left() - rounded.mapToGlobal(QPoint()).x(), plain.menu.left() - square.mapToGlobal(QPoint()).x());
    EXPECT_EQ(first.menu.top(), first.popup.top()) << "the shadow falls down, none above";
    EXPECT_GT(first.popup.bottom(), first.menu.bottom() + 4);
    EXPECT_LT(first.popup.left(), first.menu.left());
    EXPECT_GT(first.popup.right(), first.menu.right());
    // Both rectangles must be equal, as the window could keep its size while the menu shifted
    // inside it.
    EXPECT_EQ(again.popup, first.popup);
    EXPECT_EQ(again.menu, first.menu);

    // Under the menu and beside it a faint ink shadow; far from it nothing.
    const QRect m = first.menuInImage;
    const QColor below = first.image.pixelColor(m.center().x(), m.bottom() + 3);
    EXPECT_GT(below.alpha(), 6) << ::testing::PrintToString(below);
    // The shadow may reach 0.18 of full alpha at most: 0.18 × 255 = 45.9, rounded to 46, with one
    // step of tolerance.
    EXPECT_LE(below.alpha(), qRound(0.18 * 255) + 1);
    // pixelColor() gives the colour with the alpha divided out, so even a faint shadow reads as
    // dark here.
    EXPECT_LT(below.red(), 90) << "ink, not the menu's sand";
    EXPECT_GT(first.image.pixelColor(m.left() - 2, m.center().y()).alpha(), 0);
    EXPECT_GT(first.image.pixelColor(m.right() + 2, m.center().y()).alpha(), 0);
    // The window's lower left corner must be almost clear, or the shadow would end in a visible
    // hard edge.
    EXPECT_LT(first.image.pixelColor(0, first.image.height() - 1).alpha(), 3);
    // The menu itself is drawn as before: sand inside its rounded border.
    EXPECT_EQ(first.image.pixelColor(m.center().x(), m.top() + 3), C::sand);
}

TEST_F(ThemedWidgets, ShowEveryEntryOfADropDownWithAndWithoutTranslucency)
{
    const QStringList entries{QStringLiteral("5 sekund"), QStringLiteral("10 sekund"), QStringLiteral("20 sekund"),
        QStringLiteral("60 sekund"), QStringLiteral("Samodejno"), QStringLiteral("Nikoli")};
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        setViewerTranslucentWindowsOverride(translucent);
        QComboBox box;
        box.addItems(entries);
        box.setFixedWidth(220);
        box.move(200, 120);
        box.show();
        // The second opening reuses the pop-up of the first, so it shows whether the size is still
        // right when nothing is built anew.
        for (int opening = 0; opening < 2; ++opening) {
            box.showPopup();
            QApplication::processEvents();
            QAbstractItemView *view = box.view();
            ASSERT_TRUE(view->isVisible());
            const QRect viewport = view->viewport()->rect();
            int visibleRows = 0;
            for (int row = 0; row < entries.size(); ++row) {
                // visualRect() is given in viewport coordinates, so it is compared with the
                // viewport's own rectangle. Only rows that fit completely are counted.
                const QRect rect = view->visualRect(box.model()->index(row, 0));
                if (rect.top() >= viewport.top() && rect.bottom() <= viewport.bottom())
                    ++visibleRows;
            }
            EXPECT_EQ(visibleRows, entries.size()) << "opening " << opening;
            // A range of 0 means that nothing is left to scroll; rows that fit by a scrolled
            // position alone would not pass.
            EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "opening " << opening;
            // The scroll arrows of a pop-up too short for its entries stay hidden.
            for (const QWidget *child : view->parentWidget()->findChildren<QWidget *>()) {
                // The class is private to Qt and has no public header, so it is recognised by its
                // name.
                if (child->inherits("QComboBoxPrivateScroller")) {
                    EXPECT_FALSE(child->isVisible()) << "opening " << opening;
                }
            }
            box.hidePopup();
            QApplication::processEvents();
        }
    }
    setViewerTranslucentWindowsOverride(std::nullopt);
}

// Qt's own file dialog, where no native chooser is offered, on the application's surfaces.
// A wheel turned over a drop-down inside a scrolling page scrolls the page and leaves the value, unless
// the drop-down has focus; outside a scrolling page the drop-down takes it as before.
TEST(ThemedDropDown, TakesTheWheelInAScrollingPageOnlyWithFocus)
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    QWidget window;
    auto *outer = new QVBoxLayout(&window);
    auto *scroller = new QScrollArea;
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    // Space above and below the box makes the page much taller than the 300 px window, so it can
    // scroll both ways from the box.
    column->addSpacing(600);
    auto *inside = new QComboBox;
    inside->addItems({ QStringLiteral("Vsa"), QStringLiteral("Čakajoča"), QStringLiteral("Preklicana") });
    column->addWidget(inside);
    column->addSpacing(600);
    scroller->setWidget(page);
    scroller->setWidgetResizable(true);
    outer->addWidget(scroller);
    auto *outside = new QComboBox;
    outside->addItems({ QStringLiteral("A"), QStringLiteral("B") });
    outer->addWidget(outside);
    window.resize(300, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // QComboBox accepts focus by wheel by default. StrongFocus leaves only Tab and click, or the
    // first turn of the wheel would focus the box and the next would change its value.
    EXPECT_EQ(inside->focusPolicy(), Qt::StrongFocus);
    scroller->ensureWidgetVisible(inside);
    QCoreApplication::processEvents();
    // The position must be above 0 for the box to be in view, and it is the mark that the page has
    // to pass later.
    const int scrolled = scroller->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // As the window system delivers it: spontaneous, so that an ignored wheel goes on to the parents.
    const auto wheel = [&](QWidget *over) {
        const QPointF local = over->rect().center();
        // An angle of −120 is one notch downwards, which means one entry further in a drop-down.
        QWheelEvent event(local, over->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        // notify() is called directly because sendEvent() would clear the spontaneous flag set
        // above.
        qApp->notify(over, &event);
        QCoreApplication::processEvents();
    };

    wheel(inside);
    EXPECT_EQ(inside->currentIndex(), 0);
    EXPECT_FALSE(inside->hasFocus());
    // The value and the focus stayed as they were, and the same notch moved the page instead.
    EXPECT_GT(scroller->verticalScrollBar()->value(), scrolled);

    // The page has moved on, so the box is brought back into view before it gets the focus.
    scroller->ensureWidgetVisible(inside);
    inside->setFocus();
    QCoreApplication::processEvents();
    wheel(inside);
    EXPECT_EQ(inside->currentIndex(), 1);

    // This box has no focus either, but no scrolling page surrounds it, so the notch changes its
    // value.
    wheel(outside);
    EXPECT_EQ(outside->currentIndex(), 1);
}

TEST(ThemedFileDialog, DrawsItsHeaderAndItsCompleterOnTheApplicationsSurfaces)
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Both names begin with H, so a single typed letter offers them both.
    for (const QString &name : {QStringLiteral("Hiša.zorvel"), QStringLiteral("Hlev.zorvel")}) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, QStringLiteral("Odpri"), folder.path());
    // Qt's own dialog is made of widgets that can be searched and grabbed, which a native chooser
    // is not.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QApplication::processEvents();
    const auto *header = dialog.findChild<QHeaderView *>();
    ASSERT_NE(header, nullptr);
    ASSERT_TRUE(header->isVisible());
    // A colour counts as black only if all three channels are below 48. Dark ink such as (48, 47,
    // 52) does not count, so the text in the header passes.
    const auto isBlack = [](const QColor &c) { return c.alpha() > 0 && c.red() < 48 && c.green() < 48 && c.blue() < 48; };
    const auto countBlack = [&](const QImage &image) {
        int black = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                black += isBlack(image.pixelColor(x, y)) ? 1 : 0;
        }
        return black;
    };
    // The header with its section texts: readable ink on the control colour, never a black band.
    const QImage headerImage = dialog.grab(QRect(header->mapTo(&dialog, QPoint()), header->size())).toImage();
    EXPECT_EQ(countBlack(headerImage), 0);
    // Sampled 3 px from the right edge at half height, where the header has no section text.
    EXPECT_TRUE(near(headerImage.pixelColor(headerImage.width() - 3, headerImage.height() / 2), C::sand))
        << "the control colour beside the last section";

    // The completer's list opens as a pop-up of its own, filled with the menu's colour.
    auto *field = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    QCompleter *completer = field->completer();
    ASSERT_NE(completer, nullptr);
    // The completer offers only what the dialog's model has read of the folder (on a thread of its own).
    const auto *files = dialog.findChild<QFileSystemModel *>();
    ASSERT_NE(files, nullptr);
    // The folder is read in the background, so the test waits for both files to appear. Typing
    // earlier could find nothing to complete. The long limit matters only on a slow machine, since
    // waiting ends as soon as the condition holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->rowCount(files->index(folder.path())) == 2; }, 60000));
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("H"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completer->popup()->isVisible(); }, 60000));
    QAbstractItemView *popup = completer->popup();
    const QImage list = popup->grab().toImage();
    EXPECT_EQ(countBlack(list), 0);
    // Four pixels in from the lower right corner is clear of the entries' text and shows the fill
    // alone.
    const QColor fill = list.pixelColor(list.width() - 4, list.height() - 4);
    EXPECT_EQ(fill.alpha(), 255) << ::testing::PrintToString(fill);
    EXPECT_TRUE(near(fill, C::sand)) << ::testing::PrintToString(fill);
    popup->hide();
}

// A list of fifty rows on a sand panel, too short to show them all.
class ThemedList : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        // The panel paints its own sand, which gives the list a known colour to let through.
        panel.setAutoFillBackground(true);
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window, C::sand);
        panel.setPalette(palette);
        auto *layout = new QVBoxLayout(&panel);
        layout->setContentsMargins(10, 10, 10, 10);
        list = new QListWidget;
        // Fifty rows cannot fit into a panel 200 px high, so the vertical scroll bar has to
        // appear.
        for (int row = 0; row < 50; ++row)
            list->addItem(QStringLiteral("Sloj %1").arg(row));
        layout->addWidget(list);
        panel.resize(300, 200);
        panel.show();
        // A pointer press on the margin ends a keyboard use an earlier test left, so the list that takes
        // the focus shows no ring over its bar.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(2, 2));
        QApplication::processEvents();
    }

    QWidget panel;
    QListWidget *list = nullptr;
};

TEST_F(ThemedList, PaintsNoViewportOfItsOwnOnThePanel)
{
    const QImage image = panel.grab().toImage();
    // The rows are painted on the viewport, so a fill of its own would show there and hide the
    // panel.
    const QWidget *viewport = list->viewport();
    // Right of the rows' text, inside the viewport.
    const QPoint inside = viewport->mapTo(&panel, QPoint(viewport->width() - 12, viewport->height() / 2));
    EXPECT_EQ(image.pixelColor(inside), C::sand);
}

TEST_F(ThemedList, ScrollsWithAThinBarWithoutArrowsWhoseTrackShows)
{
    QScrollBar *bar = list->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), 8);

    QStyleOptionSlider option;
    // QScrollBar's own way to fill the option is protected, so its fields are copied by hand. The
    // style needs range, position and page step to lay out the parts.
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->value();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    // An empty rectangle means that the style reserves no room for arrows, so the track runs the
    // whole length.
    for (QStyle::SubControl arrow : { QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine })
        EXPECT_TRUE(bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar).isEmpty());

    // At the top the thumb starts at the bar's edge; the track below it is a faint tint of the panel.
    const QImage image = panel.grab().toImage();
    // The list is at its top, so 6 px from the upper end is on the thumb and 6 px from the lower
    // end is on the bare track.
    const QColor thumb = image.pixelColor(bar->mapTo(&panel, QPoint(bar->width() / 2, 6)));
    const QColor track = image.pixelColor(bar->mapTo(&panel, QPoint(bar->width() / 2, bar->height() - 6)));
    EXPECT_TRUE(near(track, over(C::sand, withOpacity(C::slate, 0.08))));
    // The thumb is translucent and lies over the track, so two blends are needed: slate at 0.08
    // over sand, then slate at 0.38 over that.
    EXPECT_TRUE(near(thumb, over(over(C::sand, withOpacity(C::slate, 0.08)), withOpacity(C::slate, 0.38))));
}

TEST(ViewerOvrikStyle, WaitsTheThemesTooltipDelayAndSizesIcons)
{
    // The style is built directly from the theme, so these answers do not depend on what the
    // application has installed.
    ViewerOvrikStyle style(buildViewerOvrikTheme(PelvarBrightness::light));
    EXPECT_EQ(style.styleHint(QStyle::SH_ToolTip_WakeUpDelay), 450);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), 18);
    EXPECT_EQ(style.pixelMetric(QStyle::PM_IndicatorWidth), 18);
}

TEST(ViewerOvrikStyle, AnswersTheTooltipDelayThroughTheApplication)
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    // Asks the style the application really uses, so an answer lost on the way from the theme to
    // the installed style would show here.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 450);
}

TEST(ViewerOvrikPalette, MapsTheSchemeOntoQtRoles)
{
    const QPalette light = viewerOvrikPalette(buildViewerOvrikTheme(PelvarBrightness::light));
    EXPECT_EQ(light.color(QPalette::Window), C::linen);
    EXPECT_EQ(light.color(QPalette::WindowText), C::ink);
    // Translucent colours keep their alpha in the palette and are not blended beforehand.
    EXPECT_EQ(light.color(QPalette::Highlight), withOpacity(C::indigo, 0.2));
    EXPECT_EQ(light.color(QPalette::ToolTipBase), withOpacity(C::ink, 0.97));
    EXPECT_EQ(light.color(QPalette::ToolTipText), C::paper);
    // The disabled group is set separately; without the group argument the active colour would be
    // read.
    EXPECT_EQ(light.color(QPalette::Disabled, QPalette::ButtonText), C::pebble);
    const QPalette dark = viewerOvrikPalette(buildViewerOvrikTheme(PelvarBrightness::dark));
    EXPECT_EQ(dark.color(QPalette::Window), C::ink);
    EXPECT_EQ(dark.color(QPalette::Text), C::paper);
    EXPECT_EQ(dark.color(QPalette::PlaceholderText), C::pebble);
}

TEST(ViewerOvrikStyleSheet, TakesItsColoursFromTheThemeStructure)
{
    PelvarThemeData theme = buildViewerOvrikTheme(PelvarBrightness::light);
    // A colour chosen for the test: 0x12, 0x34 and 0x56 are 18, 52 and 86, the numbers looked for
    // in the sheet.
    theme.filledButtonTheme->backgroundColor = pelvarArgb(0xFF123456);
    const QString sheet = viewerOvrikStyleSheet(theme);
    EXPECT_TRUE(sheet.contains(QStringLiteral("background-color: rgba(18, 52, 86, 255)")));
    // The unchanged theme must not contain the colour, or finding it above would prove nothing.
    EXPECT_FALSE(viewerOvrikStyleSheet(buildViewerOvrikTheme(PelvarBrightness::light))
                     .contains(QStringLiteral("rgba(18, 52, 86")));
}

TEST(ViewerOvrikStyle, EveryFileDialogShowsTheSameIconsSoTheirScaledPixmapsAreMadeOnce)
{
    // Qt caches an icon's scaled pixmaps under the icon's own key: icons made anew for each dialog
    // would leave a new set behind with every dialog opened over a day.
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    // Each call builds and destroys a dialog of its own, so equal lists mean that the icons
    // outlive the dialogs.
    const auto iconKeys = [] {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        QList<qint64> keys;
        for (const char *name : { "backButton", "toParentButton", "newFolderButton", "listModeButton" }) {
            const auto *button = dialog.findChild<QAbstractButton *>(QLatin1String(name));
            // A missing button gives −1 and no crash. The check for −1 below is needed, because
            // two lists of missing buttons would be equal as well.
            keys.append(button ? button->icon().cacheKey() : -1);
        }
        keys.append(dialog.iconProvider()->icon(QAbstractFileIconProvider::Folder).cacheKey());
        keys.append(dialog.iconProvider()->icon(QAbstractFileIconProvider::File).cacheKey());
        return keys;
    };
    const QList<qint64> first = iconKeys();
    EXPECT_FALSE(first.contains(-1));
    EXPECT_EQ(iconKeys(), first);
    // Arrows of each direction stay apart.
    QStyleOption rightToLeft;
    // Icons shared by kind alone would give both reading directions the same back arrow, so the
    // direction has to be part of the choice.
    rightToLeft.direction = Qt::RightToLeft;
    EXPECT_NE(QApplication::style()->standardIcon(QStyle::SP_ArrowBack, &rightToLeft).cacheKey(),
        QApplication::style()->standardIcon(QStyle::SP_ArrowBack).cacheKey());
}

} // namespace
