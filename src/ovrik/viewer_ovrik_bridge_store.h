#pragma once

#include "src/ovrik/ovrik_process_identity.h"
#include "src/ovrik/viewer_ovrik_bridge_exception.h"
#include "src/ovrik/viewer_ovrik_envelope.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The private folder that Ovrik and the viewer exchange requests, receipts and the connection store
// through: viewerLocalAppDataRoot() + "Merovan/OvrikZorvel/work" (Ovrik on Linux must use the same
// rule), with request files and receipts in its "requests" folder and "connections-v1.json" in it.
//
// Every operation runs on the UI thread; the files are small and bounded, so they are read and
// written directly. Each operation first checks the folder (initialize) and reads afresh: the store
// keeps nothing but its paths. The recognised failures are ViewerOvrikBridgeException; other
// file-system failures are FileSystemException, malformed JSON is nlohmann's json::exception or
// FormatException, a connection record that is not an object is TypeError. The store must outlive
// the tasks it returns until their first wait; after a wait they use only their own copies.
//
// Several viewers (and a second start) may share the folder: every write of the connection store
// happens under an exclusive lock of the file "connections-v1.json.lock" beside it, and a request
// runs only under its claim. Both are flock locks, which the system frees when their holder dies.
class ViewerOvrikBridgeStore
{
public:
    using Json = nlohmann::ordered_json;

    // A request claimed by its id: while it lives no other claim of that id succeeds, in this or
    // any other process.
    class Claim
    {
    public:
        Claim(int descriptor, QByteArray path);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        // Lets go of the lock but keeps the file, for a request whose answer could not be written.
        void leaveForNextStart();

    private:
        int m_descriptor;
        QByteArray m_path;
    };

    // The two steps of the atomic write that tests replace: the rename (0 or an errno) and the wait
    // between its attempts.
    struct FileSteps
    {
        std::function<int(const QByteArray &from, const QByteArray &to)> rename;
        std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
    };

    // The folder under viewerLocalAppDataRoot(); touches nothing on disk.
    ViewerOvrikBridgeStore();
    // The folder under `localAppDataRoot`; an empty root gives a relative folder, which the folder
    // check refuses.
    explicit ViewerOvrikBridgeStore(const QString &localAppDataRoot, FileSteps steps = {});

    const QString &folder() const { return m_folder; }
    const QString &requests() const { return m_requests; }

    // The folder check: the folder must be absolute and free of symbolic links; creates "requests"
    // (mode 0700, with missing parents); the folder and "requests" must be owned by the user and
    // writable by nobody else.
    QCoro::Task<> initialize() const;
    // Reads and validates one request file of "requests".
    QCoro::Task<ViewerOvrikEnvelope> read(QString path) const;
    // The same without a wait, for a process about to end.
    ViewerOvrikEnvelope readNow(const QString &path) const;
    // Writes "<requestId>.receipt.json": schemaVersion 1, requestId, then `fields` in their order.
    QCoro::Task<> receipt(ViewerOvrikEnvelope envelope, Json fields) const;
    // The same in one attempt without a wait, for a process about to end.
    void receiptNow(const QString &requestId, Json fields) const;
    // Whether "<requestId>.receipt.json" is there.
    bool hasReceipt(const QString &requestId) const;
    // Writes an "error" receipt for a request that failed to be read, when its entry is UUID-named
    // right in "requests", whatever kind of entry it is (a link, a folder, a fifo is never opened
    // for it); otherwise writes nothing.
    QCoro::Task<> reject(QString path, ViewerOvrikBridgeException exception) const;
    // The connection records in file order; empty when the store does not exist yet.
    QCoro::Task<QList<Json>> grants() const;
    // Writes the records whole, under the store's lock.
    QCoro::Task<> saveGrants(QList<Json> records) const;
    // The read-modify-write of the store under its lock: reads the records afresh, lets `change`
    // alter them and writes them back; returns them as written. Nothing is written when `change`
    // throws. The lock is waited for (in steps, without blocking the thread) at most about 10 s; then
    // the failure is "busy" (another viewer writes the store).
    QCoro::Task<QList<Json>> changeGrants(std::function<void(QList<Json> &records)> change) const;

    // Claims the request id (a UUID): none when the request is already claimed, here or in another
    // process. The claim's lock file ("request-<id>.lock" in the folder) goes with the claim; while
    // it is held the file names its holder's process. A request this process holds (hold()) is
    // handed over: the first claim of its id here gets that claim.
    std::unique_ptr<Claim> claim(const QString &requestId) const;
    // Claims the request of the file `path` for this process the moment it is taken, before anything
    // here has read or queued it, and keeps the claim until a claim() of its id takes it over: a
    // process that dies meanwhile leaves a claim that the next start answers. False when `path` is
    // no request entry of "requests" (of any kind) or another process holds the request. Never throws.
    bool hold(const QString &path) const;
    // The claim held here (hold()) for the request of the file `path`, given up by the process: for
    // a request refused without being run, whose claim must go with its answer. None when nothing
    // here holds it. Never throws.
    std::unique_ptr<Claim> takeHeld(const QString &path) const;
    // What a start wrote into the claim file of a request it hands to the channel's owner.
    struct HandOverMark
    {
        QString requestId;
        QByteArray content;
    };
    // For a start that hands the request of the file `path` to the channel's owner `owner` before it
    // has sent it: the claim file names this process and the owner (its id and start time), its
    // lock free, so that the owner takes the claim over when it reads the request, and a start
    // after the owner has gone without reading it answers it. None when nothing was marked (no
    // request entry of "requests", or another process holds the request). Makes no folder; never
    // throws.
    std::optional<HandOverMark> markHandOver(const QString &path, const OvrikProcessIdentity &owner) const;
    // For a start whose hand-over did not reach the owner (refused, cut short, the owner gone): takes
    // its mark back before it runs or answers the request itself. True when the mark was still there
    // as written and nobody held it: the request is held here from now on, as by hold(). False when
    // another party took it meanwhile (the owner read the line, or answered it as it ended, or a
    // start answered it): that party answers it, never this start. Never throws.
    bool takeBackHandOver(const HandOverMark &mark) const;
    // Every request still held (taken, never passed on): one whose file is there and which has no
    // receipt is answered with `fields`. For a process about to end: the claims stay until it ends, and
    // a later claim of those ids here fails, so that nothing here answers them again.
    static void answerHeld(const Json &fields);

    // Claims left by processes that died while they ran a request (the file names a holder, its
    // lock is free), and marks of hand-overs whose channel owner has gone (no process runs under its
    // id with its start time; an id that cannot be a process id is a gone owner; a mark of an older
    // version, without the start time, names a gone owner when the process under its id started
    // after the mark was written): each request without a receipt is answered with `fields` (a
    // "pending" failure), never run; then the claim goes. A request entry that is gone gets no
    // receipt. The request
    // `exceptRequestId` is left alone (its own start runs it). Gives the ids answered.
    QStringList answerStrandedClaims(const Json &fields, const QString &exceptRequestId = {}) const;
    // For the channel's owner `owner` once its channel is closed: the marks of hand-overs to it whose
    // line it never read are answered the same way, as nothing reads those lines now. Gives the ids
    // answered.
    QStringList answerUnreadHandOvers(const Json &fields, const OvrikProcessIdentity &owner) const;

private:
    // The free claims of the folder for which `take` (given the claim file's descriptor) holds,
    // answered and removed as answerStrandedClaims says.
    QStringList answerFreeClaims(
        const Json &fields, const QString &exceptRequestId, const std::function<bool(int descriptor)> &take) const;
    // Holds the store's lock until it is destroyed.
    class StoreLock;
    QCoro::Task<std::unique_ptr<StoreLock>> lockStore() const;
    QCoro::Task<> write(QString file, Json content) const;
    // The checks and the temporary file of a write; gives the temporary file.
    QString prepareWrite(const QString &target, const Json &content) const;
    static Json receiptContent(const QString &requestId, Json fields);
    void checkFolder() const;
    QString requestPlace(const QString &path) const;
    // The path of a request entry of "requests" of any kind (a link is not followed); empty for an
    // entry that is not there or has no request's name or place.
    QString requestEntry(const QString &path) const;
    // The request id that the name of the file `path` of "requests" gives; empty for any other file,
    // and with `fileMustBeThere` unless a request entry is there (requestEntry).
    QString requestIdOf(const QString &path, bool fileMustBeThere) const;
    QString receiptPath(const QString &requestId) const;
    QString claimPath(const QString &requestId) const;

    QString m_folder;
    QString m_requests;
    FileSteps m_steps;
};
