/*
 * Starts a fresh server for each test and turns asynchronous replies into plain values. A test
 * builds a request, which takes its address and key from the running server, and passes it to a
 * sending helper; these all end in the wait that copies status, error, headers and body out of the
 * reply.
 */
#pragma once

// A loopback back end started by the test itself on 127.0.0.1, port 0, and a plain
// QNetworkAccessManager that talks to it as the cloud client does (no redirects followed).

#include "devcloud/dev_cloud_server.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

struct DevCloudResponse
{
    // Stays 0 when no HTTP answer arrived; the error then tells why.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return devCloudHeader(headers, name).value_or(QByteArray()); }
    bool hasHeader(const QByteArray &name) const { return devCloudHeader(headers, name).has_value(); }
    nlohmann::ordered_json json() const
    {
        // With exceptions off, a body that isn't JSON, an empty one included, gives a discarded
        // value instead of throwing.
        return nlohmann::ordered_json::parse(body.toStdString(), nullptr, false);
    }
};

class DevCloudFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<DevCloudServer>();
        // A fatal failure here makes gtest skip the test body, so tests can rely on a started
        // server.
        ASSERT_TRUE(server->start());
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    // A request with the project key in `apikey` and as the bearer unless `bearer` is given;
    // an empty `bearer` sends no Authorization header.
    QNetworkRequest request(const QString &pathAndQuery, std::optional<QString> bearer = std::nullopt,
        bool withApiKey = true) const
    {
        QNetworkRequest request(QUrl(server->baseUrl().toString() + pathAndQuery));
        if (withApiKey)
            request.setRawHeader("apikey", server->anonKey().toLatin1());
        // No bearer given means the project key; an empty string stays empty and drops the header
        // below.
        const QString token = bearer.value_or(server->anonKey());
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        request.setRawHeader("Content-Type", "application/json;charset=UTF-8");
        return request;
    }

    DevCloudResponse send(const QByteArray &method, const QNetworkRequest &request, const QByteArray &body = {})
    {
        QNetworkReply *reply = network.sendCustomRequest(request, method, body);
        return finish(reply);
    }

    // Takes over the reply: the caller must not use it afterwards, only the returned copy.
    DevCloudResponse finish(QNetworkReply *reply)
    {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished won't emit the signal again, so entering the loop
        // would never return.
        if (!reply->isFinished())
            loop.exec();
        DevCloudResponse response;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.error = reply->error();
        response.headers = reply->rawHeaderPairs();
        response.body = reply->readAll();
        reply->deleteLater();
        return response;
    }

    DevCloudResponse post(const QNetworkRequest &request, const nlohmann::ordered_json &body)
    {
        return send("POST", request, QByteArray::fromStdString(body.dump()));
    }

    // A password grant; gives the session JSON.
    nlohmann::ordered_json signInWithPassword(const QString &email, const QString &password)
    {
        const DevCloudResponse response = post(request(QStringLiteral("/auth/v1/token?grant_type=password")),
            { { "email", email.toStdString() }, { "password", password.toStdString() } });
        // Doesn't stop the test; the JSON of a refused sign-in is still returned.
        EXPECT_EQ(response.status, 200) << response.body.toStdString();
        return response.json();
    }

    // Declared before the network manager, so it's destroyed after it.
    std::unique_ptr<DevCloudServer> server;
    QNetworkAccessManager network;
};
