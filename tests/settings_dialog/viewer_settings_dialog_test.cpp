#include "src/settings_dialog/viewer_settings_dialog.h"

#include "tests/support/reduced_motion_scope.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

namespace {

const QStringList kSections { QStringLiteral("account"), QStringLiteral("cloud"), QStringLiteral("structure"),
    QStringLiteral("measurements"), QStringLiteral("export") };

// A record that differs from the defaults in every field.
ViewerSettings changedSettings()
{
    return { .captureSort = ViewerCaptureSort::capturedOldestFirst,
        .autoPublishCloudEdits = false,
        .cloudRefreshSeconds = 20,
        .compactProjectTree = true,
        .showMeasurementUnits = false,
        .imageExportFormat = ViewerImageExportFormat::png };
}

class SettingsDialog : public testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    ViewerSettingsDialog &open(const ViewerSettings &settings)
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 800);
        window->show();
        dialog = new ViewerSettingsDialog(settings, window.get());
        dialog->open();
        QApplication::processEvents();
        return *dialog;
    }

    template <typename T> T *find(const QString &key) const
    {
        T *widget = dialog->findChild<T *>(key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }
    QAbstractButton *button(const QString &key) const { return find<QAbstractButton>(key); }
    QComboBox *combo(const QString &key) const { return find<QComboBox>(key); }
    QAbstractButton *header(const QString &id) const { return button(QStringLiteral("viewer-settings-section-") + id); }
    QWidget *body(const QString &id) const
    {
        return find<QWidget>(QStringLiteral("viewer-settings-section-body-") + id);
    }

    // Chooses the item showing `text`, as the user does.
    void choose(QComboBox *box, const QString &text)
    {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    ReducedMotionScope reduced { true };
    std::unique_ptr<QWidget> window;
    ViewerSettingsDialog *dialog = nullptr;
};

TEST_F(SettingsDialog, IsTheSettingsFrameWithFiveClosedSectionsInOrder)
{
    open(ViewerSettings::defaults());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("viewer-settings-dialog"));
    EXPECT_EQ(dialog->surface()->width(), 620);
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Nastavitve"));
    const QStringList titles { QStringLiteral("Zorvel Viewer"), QStringLiteral("Zorvel Cloud"),
        QStringLiteral("Projektna struktura"), QStringLiteral("Prikaz meritev"), QStringLiteral("Izvoz slik") };
    int previous = -1;
    for (int i = 0; i < kSections.size(); ++i) {
        QAbstractButton *h = header(kSections[i]);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->text(), titles[i]);
        EXPECT_TRUE(h->isCheckable());
        EXPECT_FALSE(h->isChecked());
        EXPECT_TRUE(body(kSections[i])->isHidden());
        const int top = h->mapTo(dialog, QPoint(0, 0)).y();
        EXPECT_GT(top, previous);
        previous = top;
    }
}

TEST_F(SettingsDialog, HeadersOpenAndCloseTheirSectionsAndTheAccountSectionIsEmptyWithoutAGateway)
{
    open(ViewerSettings::defaults());
    header(QStringLiteral("cloud"))->click();
    EXPECT_TRUE(header(QStringLiteral("cloud"))->isChecked());
    EXPECT_FALSE(body(QStringLiteral("cloud"))->isHidden());
    EXPECT_TRUE(body(QStringLiteral("export"))->isHidden());
    header(QStringLiteral("cloud"))->click();
    EXPECT_TRUE(body(QStringLiteral("cloud"))->isHidden());

    header(QStringLiteral("account"))->click();
    EXPECT_FALSE(body(QStringLiteral("account"))->isHidden());
    EXPECT_TRUE(body(QStringLiteral("account"))->findChildren<QAbstractButton *>().isEmpty());
    EXPECT_TRUE(body(QStringLiteral("account"))->findChildren<QLabel *>().isEmpty());
}

TEST_F(SettingsDialog, ScreenReadersMeetHeadersAsButtonsWithTheirExpandedState)
{
    open(ViewerSettings::defaults());
    QAccessibleInterface *cloud = QAccessible::queryAccessibleInterface(header(QStringLiteral("cloud")));
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->role(), QAccessible::Button);
    EXPECT_EQ(cloud->text(QAccessible::Name), QStringLiteral("Zorvel Cloud"));
    const auto expansion = [](QAccessibleInterface *face) {
        const QAccessible::State state = face->state();
        return std::tuple(bool(state.expandable), bool(state.expanded), bool(state.collapsed), bool(state.checkable));
    };
    EXPECT_EQ(expansion(cloud), std::tuple(true, false, true, false));

    // Pressing through the screen reader opens the section like a click.
    ASSERT_NE(cloud->actionInterface(), nullptr);
    ASSERT_TRUE(cloud->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    cloud->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(body(QStringLiteral("cloud"))->isHidden());
    EXPECT_EQ(expansion(cloud), std::tuple(true, true, false, false));
    EXPECT_EQ(expansion(QAccessible::queryAccessibleInterface(header(QStringLiteral("export")))),
              std::tuple(true, false, true, false));

    header(QStringLiteral("cloud"))->click();
    EXPECT_EQ(expansion(cloud), std::tuple(true, false, true, false));
}

TEST_F(SettingsDialog, ControlsShowTheRecordPassedIn)
{
    open(changedSettings());
    EXPECT_FALSE(button(QStringLiteral("viewer-settings-auto-publish"))->isChecked());
    EXPECT_TRUE(button(QStringLiteral("viewer-settings-compact-tree"))->isChecked());
    EXPECT_FALSE(button(QStringLiteral("viewer-settings-measurement-units"))->isChecked());
    EXPECT_EQ(
        combo(QStringLiteral("viewer-settings-refresh-interval"))->currentText(), QStringLiteral("Vsakih 20 sekund"));
    EXPECT_EQ(combo(QStringLiteral("viewer-settings-capture-sort"))->currentText(),
        QStringLiteral("Čas zajema · najstarejše najprej"));
    EXPECT_EQ(combo(QStringLiteral("viewer-settings-image-export-format"))->currentText(),
        QStringLiteral("PNG · brez izgub"));
}

TEST_F(SettingsDialog, DropDownsListTheirItemsInOrder)
{
    open(ViewerSettings::defaults());
    const auto items = [](QComboBox *box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    EXPECT_EQ(items(combo(QStringLiteral("viewer-settings-refresh-interval"))),
        (QStringList { QStringLiteral("Vsakih 5 sekund"), QStringLiteral("Vsakih 10 sekund"),
            QStringLiteral("Vsakih 20 sekund"), QStringLiteral("Vsakih 60 sekund") }));
    EXPECT_EQ(items(combo(QStringLiteral("viewer-settings-capture-sort"))),
        (QStringList { QStringLiteral("Struktura projekta"), QStringLiteral("Čas zajema · najnovejše najprej"),
            QStringLiteral("Čas zajema · najstarejše najprej") }));
    EXPECT_EQ(items(combo(QStringLiteral("viewer-settings-image-export-format"))),
        (QStringList { QStringLiteral("PNG · brez izgub"), QStringLiteral("JPG · manjša datoteka") }));
}

TEST_F(SettingsDialog, SavingAtOnceReturnsTheRecordPassedIn)
{
    open(changedSettings());
    button(QStringLiteral("viewer-settings-save"))->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    ASSERT_TRUE(dialog->savedSettings());
    EXPECT_EQ(*dialog->savedSettings(), changedSettings());
}

TEST_F(SettingsDialog, EveryControlChangesItsFieldOfTheSavedRecord)
{
    open(ViewerSettings::defaults());
    // Changes made in a section that is then closed stay.
    header(QStringLiteral("cloud"))->click();
    button(QStringLiteral("viewer-settings-auto-publish"))->click();
    choose(combo(QStringLiteral("viewer-settings-refresh-interval")), QStringLiteral("Vsakih 60 sekund"));
    header(QStringLiteral("cloud"))->click();
    header(QStringLiteral("structure"))->click();
    choose(combo(QStringLiteral("viewer-settings-capture-sort")), QStringLiteral("Čas zajema · najnovejše najprej"));
    button(QStringLiteral("viewer-settings-compact-tree"))->click();
    header(QStringLiteral("measurements"))->click();
    button(QStringLiteral("viewer-settings-measurement-units"))->click();
    header(QStringLiteral("export"))->click();
    choose(combo(QStringLiteral("viewer-settings-image-export-format")), QStringLiteral("PNG · brez izgub"));

    button(QStringLiteral("viewer-settings-save"))->click();
    ASSERT_TRUE(dialog->savedSettings());
    EXPECT_EQ(*dialog->savedSettings(),
        (ViewerSettings { .captureSort = ViewerCaptureSort::capturedNewestFirst,
            .autoPublishCloudEdits = false,
            .cloudRefreshSeconds = 60,
            .compactProjectTree = true,
            .showMeasurementUnits = false,
            .imageExportFormat = ViewerImageExportFormat::png }));
}

TEST_F(SettingsDialog, ARowPressTogglesItsSwitch)
{
    open(ViewerSettings::defaults());
    header(QStringLiteral("measurements"))->click();
    QAbstractButton *units = button(QStringLiteral("viewer-settings-measurement-units"));
    QTest::mouseClick(units->parentWidget(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(units->isChecked());
    EXPECT_FALSE(dialog->workingSettings().showMeasurementUnits);
}

TEST_F(SettingsDialog, ResetShowsTheDefaultsAndOnlySaveReturnsThem)
{
    open(changedSettings());
    button(QStringLiteral("viewer-settings-reset"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->workingSettings(), ViewerSettings::defaults());
    EXPECT_TRUE(button(QStringLiteral("viewer-settings-auto-publish"))->isChecked());
    EXPECT_EQ(
        combo(QStringLiteral("viewer-settings-refresh-interval"))->currentText(), QStringLiteral("Vsakih 10 sekund"));
    EXPECT_EQ(combo(QStringLiteral("viewer-settings-image-export-format"))->currentText(),
        QStringLiteral("JPG · manjša datoteka"));
    EXPECT_FALSE(dialog->savedSettings());

    button(QStringLiteral("viewer-settings-save"))->click();
    EXPECT_EQ(dialog->savedSettings(), ViewerSettings::defaults());
}

TEST_F(SettingsDialog, CancelAndTheCloseButtonReturnNothing)
{
    for (int closeButton = 0; closeButton < 2; ++closeButton) {
        open(changedSettings());
        button(QStringLiteral("viewer-settings-reset"))->click();
        if (closeButton)
            dialog->closeButton()->click();
        else
            button(QStringLiteral("viewer-settings-cancel"))->click();
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(dialog->savedSettings()) << closeButton;
    }
}

TEST_F(SettingsDialog, SectionsAreInsetSurfaces)
{
    open(ViewerSettings::defaults());
    const auto *box = find<ViewerOvrikSurface>(QStringLiteral("viewer-settings-section-box-cloud"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->look(),
        (ViewerOvrikSurfaceLook {
            .radius = 16, .elevation = ViewerOvrikElevation::inset, .opacity = 1.0, .depth = 1 }));
    EXPECT_EQ(button(QStringLiteral("viewer-settings-save"))->text(), QStringLiteral("Shrani"));
    EXPECT_EQ(button(QStringLiteral("viewer-settings-reset"))->text(), QStringLiteral("Ponastavi"));
    EXPECT_EQ(button(QStringLiteral("viewer-settings-cancel"))->text(), QStringLiteral("Prekliči"));
}

} // namespace
