#pragma once

// A cloud gateway for page and holder tests: it keeps an account that the test sets (each change
// is announced like the real service does), counts the calls, and answers the real-service
// question as the test chooses.

#include "cloud/viewer_cloud_gateway.h"

#include <exception>
#include <functional>
#include <stdexcept>

class FakeCloudGateway : public ViewerCloudGateway
{
public:
    bool isCloudService() const override { return realService; }
    std::optional<ViewerCloudAccount> account() const override { return m_account; }
    ViewerSessionStorageMode sessionStorageMode() const override { return storageMode; }

    // Sets the account and announces it when it changed.
    void setAccount(std::optional<ViewerCloudAccount> account)
    {
        if (account == m_account)
            return;
        m_account = std::move(account);
        Q_EMIT accountChanges(m_account);
    }

    QCoro::Task<bool> signIn(QString email, QString password) override
    {
        ++signIns;
        lastEmail = email;
        lastPassword = password;
        if (authFailure)
            std::rethrow_exception(authFailure);
        if (failing)
            throw std::runtime_error("sign-in failed");
        setAccount(ViewerCloudAccount {
            QStringLiteral("00000000-0000-4000-8000-000000000001"), email, ViewerSessionVerification::verified });
        co_return true;
    }
    QCoro::Task<bool> signUp(QString email, QString password) override
    {
        ++signUps;
        lastEmail = email;
        lastPassword = password;
        if (authFailure)
            std::rethrow_exception(authFailure);
        if (failing)
            throw std::runtime_error("sign-up failed");
        if (signUpOpensSession)
            setAccount(ViewerCloudAccount {
                QStringLiteral("00000000-0000-4000-8000-000000000002"), email, ViewerSessionVerification::verified });
        co_return signUpOpensSession;
    }
    QCoro::Task<> signOut() override
    {
        ++signOuts;
        setAccount(std::nullopt);
        co_return;
    }
    QCoro::Task<> dispose() override
    {
        ++disposals;
        if (failing)
            throw std::runtime_error("release failed");
        co_return;
    }

    // Library loads and revision downloads: through the hooks when set, else `library` and the
    // file `downloadedFile`. Every call is counted or recorded.
    QCoro::Task<ViewerCloudLibrary> loadLibrary() override
    {
        ++libraryLoads;
        if (onLoadLibrary) {
            QCoro::Task<ViewerCloudLibrary> loading = onLoadLibrary();
            ViewerCloudLibrary loaded = co_await loading;
            co_return loaded;
        }
        co_return library;
    }
    QCoro::Task<QString> downloadBackup(ViewerCloudBackup revision) override
    {
        downloads.append(revision);
        if (onDownloadBackup) {
            QCoro::Task<QString> downloading = onDownloadBackup(revision);
            QString file = co_await downloading;
            co_return file;
        }
        co_return downloadedFile;
    }
    QCoro::Task<QString> downloadLatest(ViewerCloudProject project) override
    {
        QCoro::Task<QString> downloading = downloadBackup(project.latest);
        QString file = co_await downloading;
        co_return file;
    }

    bool realService = false;
    bool failing = false;
    ViewerSessionStorageMode storageMode = ViewerSessionStorageMode::remembered;
    int signIns = 0;
    int signUps = 0;
    int signOuts = 0;
    int disposals = 0;
    // Sign-in and sign-up: what they throw when set, whether a sign-up opens a session, what they were given.
    std::exception_ptr authFailure;
    bool signUpOpensSession = false;
    QString lastEmail;
    QString lastPassword;
    ViewerCloudLibrary library;
    std::function<QCoro::Task<ViewerCloudLibrary>()> onLoadLibrary;
    QString downloadedFile;
    std::function<QCoro::Task<QString>(ViewerCloudBackup)> onDownloadBackup;
    int libraryLoads = 0;
    QList<ViewerCloudBackup> downloads;

private:
    std::optional<ViewerCloudAccount> m_account;
};
