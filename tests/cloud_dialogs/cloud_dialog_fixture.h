/*
 * Runs the dialog as a coroutine and lets a test act as the user. `open` starts the dialog and
 * keeps its task in `running`, while `collect` waits for the answer and puts it in `outcome`. The
 * test then clicks widgets found by object name and lets the event loop turn until `outcome.done`
 * is set, through `result` or `closeAndWait`. A dialog that a test leaves open is closed in
 * `TearDown`, before the window goes.
 */
#pragma once

// Opens the cloud projects dialog over a shown window, as the page does, and reads what it shows.

#include "src/cloud_dialogs/viewer_cloud_dialog.h"
#include "src/cloud_dialogs/viewer_credentials_dialog.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

class CloudDialogFixture : public ::testing::Test
{
protected:
    // `done` is separate because an empty selection is a valid answer: the dialog closed without a
    // project being picked.
    struct Outcome
    {
        bool done = false;
        std::optional<ViewerCloudOpenSelection> selection;
    };

    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 860);
        window->show();
        cloud = std::make_shared<FakeCloudGateway>();
    }

    // The waiting coroutine writes through a pointer to `outcome`, so an open dialog has to finish
    // while the fixture still exists.
    void TearDown() override
    {
        if (dialog && !outcome.done)
            closeAndWait();
        window.reset();
    }

    // Static, with its state passed as arguments: the coroutine frame keeps its own copies and
    // `into` must outlive it. `done` is set last, so whoever polls it finds the selection in
    // place.
    static QCoro::Task<> collect(QCoro::Task<std::optional<ViewerCloudOpenSelection>> showing, Outcome *into)
    {
        std::optional<ViewerCloudOpenSelection> selection = co_await showing;
        into->selection = std::move(selection);
        into->done = true;
    }

    // Opens the dialog over the window with `gateway` (the fake unless given).
    void open(std::shared_ptr<ViewerCloudGateway> gateway = {})
    {
        // Cleared before the start, so an answer from an earlier dialog in the same test is not
        // taken for this one's.
        outcome = Outcome {};
        // A QCoro task runs at once up to its first suspension, so the dialog can be searched for
        // right after this call.
        running = collect(ViewerCloudDialog::show(window.get(), gateway ? gateway : cloud), &outcome);
        dialog = nullptr;
        // A dialog closed earlier can remain a child of the window until its deferred deletion, so
        // visibility picks out the current one.
        for (ViewerCloudDialog *shown : window->findChildren<ViewerCloudDialog *>()) {
            if (shown->isVisible())
                dialog = shown;
        }
        ASSERT_NE(dialog, nullptr);
        QApplication::processEvents();
    }

    void closeAndWait()
    {
        ASSERT_TRUE(dialog);
        ASSERT_NE(dialog->closeButton(), nullptr);
        EXPECT_TRUE(dialog->closeButton()->isEnabled());
        dialog->closeButton()->click();
        ASSERT_TRUE(waitUntil([this] { return outcome.done; }));
        // Carries out pending deleteLater calls now, so that closed widgets do not linger into the
        // next `open`.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool finished() const { return outcome.done; }

    // Also waits for the end. A timeout is reported as a failure and then gives an empty
    // selection.
    std::optional<ViewerCloudOpenSelection> result()
    {
        EXPECT_TRUE(waitUntil([this] { return outcome.done; }));
        return outcome.selection;
    }

    // Searches by object name under `root`, or in the whole dialog without one. A miss is recorded
    // as a failure and returns null, so callers that use the widget check it first.
    template <typename T> T *findKey(const QString &key, const QWidget *root = nullptr) const
    {
        T *widget = (root ? root : static_cast<const QWidget *>(dialog.data()))->findChild<T *>(key);
        EXPECT_NE(widget, nullptr) << key.toStdString();
        return widget;
    }

    void clickKey(const QString &key)
    {
        QAbstractButton *button = findKey<QAbstractButton>(key);
        ASSERT_NE(button, nullptr);
        // click() does nothing on a disabled button, so without this check a test would fail later
        // and less clearly.
        ASSERT_TRUE(button->isEnabled()) << key.toStdString();
        button->click();
    }

    // For the id "project-1" this looks for "viewer-cloud-open-project-1".
    QPushButton *openButton(const QString &projectId) const
    {
        return findKey<QPushButton>(QStringLiteral("viewer-cloud-open-") + projectId);
    }

    // Every text shown under `root` (the dialog unless given): labels, titles and subtitles.
    QStringList labelTexts(const QWidget *root = nullptr) const
    {
        const QWidget *from = root ? root : dialog.data();
        QStringList texts;
        for (const QLabel *label : from->findChildren<QLabel *>()) {
            if (!label->text().isEmpty())
                texts.append(label->text());
        }
        // Titles and subtitles are recognised by object name and read through their accessible
        // name. They come after the label texts, whatever their place on the screen.
        for (const QWidget *widget : from->findChildren<QWidget *>()) {
            const QString name = widget->objectName();
            if (name == QLatin1String("viewer-modal-title") || name == QLatin1String("viewer-modal-subtitle"))
                texts.append(widget->accessibleName());
        }
        return texts;
    }

    // The text of the dialog's message box; empty without one.
    QString messageText() const
    {
        const QWidget *box = dialog->findChild<QWidget *>(QStringLiteral("viewer-cloud-message"));
        if (!box)
            return {};
        const QStringList texts = labelTexts(box);
        return texts.isEmpty() ? QString() : texts.constFirst();
    }

    // Gives null when none is visible, without recording a failure, so tests assert on the result.
    ViewerCredentialsDialog *credentialsDialog() const
    {
        ViewerCredentialsDialog *found = nullptr;
        for (ViewerCredentialsDialog *shown : dialog->findChildren<ViewerCredentialsDialog *>()) {
            if (shown->isVisible())
                found = shown;
        }
        return found;
    }

    // Needs a non-null dialog that has both fields. setText replaces what was there and does not
    // emit textEdited.
    static void fillCredentials(ViewerCredentialsDialog *credentials, const QString &email, const QString &password)
    {
        credentials->findChild<QLineEdit *>(QStringLiteral("viewer-cloud-email"))->setText(email);
        credentials->findChild<QLineEdit *>(QStringLiteral("viewer-cloud-password"))->setText(password);
    }

    static void submit(ViewerCredentialsDialog *credentials)
    {
        credentials->findChild<QPushButton *>(QStringLiteral("viewer-cloud-credentials-submit"))->click();
    }

    static ViewerCloudAccount ana()
    {
        return { QStringLiteral("00000000-0000-4000-8000-00000000000a"), QStringLiteral("ana@example.com"),
            ViewerSessionVerification::verified };
    }
    static ViewerCloudAccount bor()
    {
        return { QStringLiteral("00000000-0000-4000-8000-00000000000b"), QStringLiteral("bor@example.com"),
            ViewerSessionVerification::verified };
    }

    // Builds a project with a single revision, which is both `latest` and the whole history. The
    // id "p" gives the revision "revision-p". The checksum has the length of a SHA-256 in hex but
    // belongs to no real content, and `createdAt` must parse, since the result is dereferenced
    // unchecked.
    static ViewerCloudProject project(
        const QString &id, const QString &name, qint64 byteLength, const char16_t *createdAt = u"2026-03-01T10:00:00Z")
    {
        ViewerCloudBackup revision;
        revision.id = QStringLiteral("revision-") + id;
        revision.userId = ana().id;
        revision.projectId = id;
        revision.projectName = name;
        revision.byteLength = byteLength;
        revision.sha256 = QString(64, QLatin1Char('a'));
        revision.createdAt = *Timestamp::parseIso8601(QStringView(createdAt));
        revision.projectUpdatedAt = revision.createdAt;
        ViewerCloudProject result;
        result.projectId = id;
        result.projectName = name;
        result.latest = revision;
        result.revisions = { revision };
        return result;
    }

    std::unique_ptr<QWidget> window;
    std::shared_ptr<FakeCloudGateway> cloud;
    // Becomes null by itself when the dialog is deleted, so tests can check it after a close.
    QPointer<ViewerCloudDialog> dialog;
    Outcome outcome;
    // Holds the task for as long as the dialog is up; `open` replaces it.
    QCoro::Task<> running;
};
