/*
 * Checks that the bundled catalogue gives Qt's own texts in Slovenian. The fixture loads the
 * translator, keeps ownership of it and has it installed for the length of a test. One test asks
 * for single texts by their lookup key; the other builds real widgets and reads what they show,
 * which also covers the keys Qt itself uses. The widgets are created after the translator is
 * installed, so they pick up its texts as they are built.
 */
#include "resources/viewer_qt_translations.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Installs the bundled catalogue for one test and takes it away again.
class QtCatalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_translator = loadViewerQtTranslations();
        ASSERT_TRUE(m_translator);
        ASSERT_TRUE(QCoreApplication::installTranslator(m_translator.get()));
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp fails, so the pointer may be null. The application does
        // not own an installed translator, so it is taken out before the pointer frees it.
        if (m_translator)
            QCoreApplication::removeTranslator(m_translator.get());
    }

    std::unique_ptr<QTranslator> m_translator;
};

TEST_F(QtCatalogue, AnswersQtsOwnTextsInSlovenian)
{
    struct Case
    {
        const char *context;
        const char *source;
        const char *disambiguation;
        QString slovenian;
    };
    // A text is found by context, source and disambiguation together, and two entries here need
    // the last one. When nothing matches, translate() returns the source text, so a missing entry
    // shows up as English.
    const Case cases[] = {
        { "QFileDialog", "Look in:", nullptr, QStringLiteral("Išči v:") },
        { "QFileDialog", "File &name:", nullptr, QStringLiteral("&Ime datoteke:") },
        { "QFileDialog", "Files of type:", nullptr, QStringLiteral("Vrsta datotek:") },
        { "QFileDialog", "%1 already exists.\nDo you want to replace it?", nullptr,
            QStringLiteral("%1 že obstaja.\nAli jo želite zamenjati?") },
        { "QFileSystemModel", "Date Modified", nullptr, QStringLiteral("Datum spremembe") },
        { "QFileSystemModel", "Type", "All other platforms", QStringLiteral("Vrsta") },
        { "QAbstractFileIconProvider", "Folder", "All other platforms", QStringLiteral("Mapa") },
        { "QPlatformTheme", "Cancel", nullptr, QStringLiteral("Prekliči") },
        { "QPlatformTheme", "&Yes", nullptr, QStringLiteral("&Da") },
        { "QMessageBox", "Show Details...", nullptr, QStringLiteral("Prikaži podrobnosti …") },
        { "QLineEdit", "Select All", nullptr, QStringLiteral("Izberi vse") },
        { "QWidgetTextControl", "&Paste", nullptr, QStringLiteral("&Prilepi") },
        { "QScrollBar", "Scroll here", nullptr, QStringLiteral("Pomakni sem") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source, c.disambiguation), c.slovenian) << c.source;
}

TEST_F(QtCatalogue, LabelsTheFileDialogButtonsAndTheFieldMenuInSlovenian)
{
    // The dialog keeps its state in the user's Qt settings: here in the test's own folder.
    QTemporaryDir settingsFolder;
    ASSERT_TRUE(settingsFolder.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    // Declared after the folder and before the dialog: on leaving the test, even through a failed
    // assertion, the dialog goes first, then the path is put back, then the folder is removed.
    const auto restoreSettings = qScopeGuard([] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    });

    auto dialog = std::make_unique<QFileDialog>();
    // A native dialog would not offer the named child widgets looked up below.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    const auto labelText = [&](const char *name) {
        const auto *label = dialog->findChild<QLabel *>(QLatin1String(name));
        // A missing label then fails the comparison instead of dereferencing null.
        return label ? label->text() : QStringLiteral("(none)");
    };
    EXPECT_EQ(labelText("lookInLabel"), QStringLiteral("Išči v:"));
    EXPECT_EQ(labelText("fileNameLabel"), QStringLiteral("&Ime datoteke:"));
    EXPECT_EQ(labelText("fileTypeLabel"), QStringLiteral("Vrsta datotek:"));
    const auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_TRUE(buttons);
    ASSERT_TRUE(buttons->button(QDialogButtonBox::Cancel));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Prekliči"));
    // Destroying the dialog makes it save its state, which has to happen while the settings still
    // point at the temporary folder.
    dialog.reset();

    QDialogButtonBox standard(QDialogButtonBox::Ok | QDialogButtonBox::Save);
    EXPECT_EQ(standard.button(QDialogButtonBox::Ok)->text(), QStringLiteral("V redu"));
    EXPECT_EQ(standard.button(QDialogButtonBox::Save)->text(), QStringLiteral("Shrani"));

    QLineEdit field(QStringLiteral("Kuhinja"));
    // createStandardContextMenu() hands the menu over to the caller, who must delete it.
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        // An action's text can carry its shortcut after a tab, as in "&Kopiraj\tCtrl+C"; the part
        // before the tab is what gets compared.
        if (!action->isSeparator())
            texts.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral("&Razveljavi"), QStringLiteral("&Uveljavi"), QStringLiteral("&Izreži"),
            QStringLiteral("&Kopiraj"), QStringLiteral("&Prilepi"), QStringLiteral("Izbriši"),
            QStringLiteral("Izberi vse") }));
}

} // namespace
