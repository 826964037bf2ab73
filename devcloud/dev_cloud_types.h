#pragma once

// Plain values of the loopback back end: the clock, faults, the request log and a reply.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// The value of the first header of this name, compared without regard to case.
inline std::optional<QByteArray> devCloudHeader(const QList<QPair<QByteArray, QByteArray>> &headers,
                                                const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// The back end's notion of now, in milliseconds since the epoch; tests set and advance it.
class DevCloudClock
{
public:
    qint64 nowMs() const { return m_fixedMs ? *m_fixedMs : QDateTime::currentMSecsSinceEpoch(); }
    qint64 nowSeconds() const { return nowMs() / 1000; }
    void set(qint64 msSinceEpoch) { m_fixedMs = msSinceEpoch; }
    void advanceSeconds(qint64 seconds) { m_fixedMs = nowMs() + seconds * 1000; }

private:
    std::optional<qint64> m_fixedMs;
};

// One injected misbehaviour of a route. A fault replaces or distorts the normal answer.
struct DevCloudFault
{
    enum class Kind {
        reply, // answer `status` with `body` and `contentType` in place of the normal answer
        delay, // wait `delayMs`, then answer normally
        redirect, // answer 302 to `location`
        noContentLength, // the normal answer without Content-Length, then close the connection
        stallAfter, // send the head and `bytes` bytes of the normal body, then nothing more
        oversize, // announce the normal length but send `bytes` bytes more
        reset, // reset the connection without an answer
        answerLost, // carry the request out, then close the connection without an answer
        declaredLength, // the normal answer announcing `bytes` as its Content-Length, then close
        bodyOfSize, // answer 200 with `bytes` bytes of "x" in place of the normal answer
        holdAfter, // send the head and `bytes` bytes of the normal body, the rest once the server releases `gate`
    };
    Kind kind = Kind::reply;
    int status = 500;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;
    QByteArray location;
    QByteArray gate; // holdAfter: the name a release opens (empty: any release)
    qint64 bytes = 0;
    bool always = false; // else used once

    static DevCloudFault replyWith(int status, QByteArray body, QByteArray contentType = "application/json")
    {
        DevCloudFault fault;
        fault.status = status;
        fault.body = std::move(body);
        fault.contentType = std::move(contentType);
        return fault;
    }
    static DevCloudFault of(Kind kind, qint64 bytes = 0)
    {
        DevCloudFault fault;
        fault.kind = kind;
        fault.bytes = bytes;
        return fault;
    }
    DevCloudFault forever() const
    {
        DevCloudFault copy = *this;
        copy.always = true;
        return copy;
    }
};

// One request as it arrived.
struct DevCloudRequest
{
    QByteArray method;
    QString path; // decoded, without query
    QString query; // the raw query, without "?"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The body of an object upload, written to this file as it arrived (`body` stays empty).
    QString bodyFile;
    qint64 bodyLength = 0; // the body's length, in memory or in the file
    int connection = 0; // the number of the connection it came on, counted from 1

    QByteArray header(const QByteArray &name) const { return devCloudHeader(headers, name).value_or(QByteArray()); }
    bool hasHeader(const QByteArray &name) const { return devCloudHeader(headers, name).has_value(); }
    QString route() const { return QString::fromLatin1(method) + u' ' + path; }
};

// An answer before it is written: a body in memory or a file streamed from disk.
struct DevCloudReply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString file; // when set, the body is this file's bytes

    static DevCloudReply json(int status, const QByteArray &body)
    {
        DevCloudReply reply;
        reply.status = status;
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
        reply.body = body;
        return reply;
    }
    void setHeader(const QByteArray &name, const QByteArray &value) { headers.append(qMakePair(name, value)); }
};
