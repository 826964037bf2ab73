#pragma once

// A cloud gateway for page and holder tests: it keeps an account that the test sets (each change
// is announced like the real service does), counts the calls, and answers the real-service
// question as the test chooses.

#include "cloud/viewer_cloud_gateway.h"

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

    QCoro::Task<bool> signIn(QString email, QString) override
    {
        ++signIns;
        if (failing)
            throw std::runtime_error("sign-in failed");
        setAccount(ViewerCloudAccount {
            QStringLiteral("00000000-0000-4000-8000-000000000001"), email, ViewerSessionVerification::verified });
        co_return true;
    }
    QCoro::Task<bool> signUp(QString, QString) override
    {
        ++signUps;
        if (failing)
            throw std::runtime_error("sign-up failed");
        co_return false;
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

    bool realService = false;
    bool failing = false;
    ViewerSessionStorageMode storageMode = ViewerSessionStorageMode::remembered;
    int signIns = 0;
    int signUps = 0;
    int signOuts = 0;
    int disposals = 0;

private:
    std::optional<ViewerCloudAccount> m_account;
};
