// The bridge channel: the wire, the peer check, requests kept until "ready", and which of two
// starts owns the socket.

#include "src/ovrik/windows_ovrik_bridge.h"
#include "tests/support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <future>
#include <optional>
#include <thread>

namespace {

// A client of the channel that collects the answer lines.
struct ChannelClient
{
    // The handlers are connected before the socket connects, so that an early answer or close is
    // not missed. They capture this, so a client has to stay at its address; the tests that keep
    // several hold them by unique_ptr.
    explicit ChannelClient(const QString &socketPath)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] { answers += socket.readAll(); });
        QObject::connect(&socket, &QLocalSocket::disconnected, [this] { closed = true; });
        socket.connectToServer(socketPath);
    }

    // Runs the event loop until enough line ends have come or the connection closes, then demands
    // the exact number. More answers than asked for, once read, give false, and a close ends the
    // wait early instead of using up the 20 seconds. The event loop is needed because the channel
    // lives in this same thread.
    bool waitForAnswers(int lines)
    {
        return QTest::qWaitFor([&] { return answers.count('\n') >= lines || closed; }, 20000)
            && answers.count('\n') == lines;
    }

    QLocalSocket socket;
    QByteArray answers;
    bool closed = false;
};

// Collects the launches the channel announces. It has to be connected before the announcement,
// because a signal emitted earlier is not repeated.
struct RecordedLaunches
{
    explicit RecordedLaunches(WindowsOvrikBridge &channel)
    {
        QObject::connect(&channel, &WindowsOvrikBridge::requested,
            [this](const WindowsOvrikBridgeLaunch &launch) { launches.append(launch); });
    }
    QList<WindowsOvrikBridgeLaunch> launches;
};

QByteArray line(const char *text)
{
    return QByteArray(text) + '\n';
}

} // namespace

// The answer says only that a line was read: malformed lines get the same ok as requests, and the
// difference shows in what is taken and announced.
TEST(WindowsOvrikBridgeTest, EveryLineIsAnsweredAndOnlyWellFormedRequestsArrive)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);
    // Each request is taken, before its answer, once; nothing else is.
    QStringList taken;
    channel.setOnTaking([&](const WindowsOvrikBridgeLaunch &launch) {
        // When a launch is taken it must not have been announced yet; taking comes before the
        // requested signal.
        EXPECT_TRUE(std::none_of(recorded.launches.cbegin(), recorded.launches.cend(),
            [&](const WindowsOvrikBridgeLaunch &arrived) { return arrived.path == launch.path; }));
        taken.append(launch.path);
    });

    // Each entry spoils one thing: the JSON itself, the outermost kind, the method, arguments
    // missing or of the wrong kind, a number as path, a text as background or none, an empty line,
    // and a byte that is not valid in UTF-8.
    const QList<QByteArray> malformed {
        line("not json"),
        line("[1,2]"),
        line("{\"method\":\"show\",\"arguments\":{\"path\":\"/a.json\",\"background\":false}}"),
        line("{\"method\":\"request\"}"),
        line("{\"method\":\"request\",\"arguments\":[\"/a.json\",true]}"),
        line("{\"method\":\"request\",\"arguments\":{\"path\":7,\"background\":false}}"),
        line("{\"method\":\"request\",\"arguments\":{\"path\":\"/a.json\",\"background\":\"true\"}}"),
        line("{\"method\":\"request\",\"arguments\":{\"path\":\"/a.json\"}}"),
        line(""),
        QByteArray("{\"method\":\"request\",\"arguments\":{\"path\":\"/a\xff.json\",\"background\":true}}\n"),
    };
    ChannelClient client(channel.socketPath());
    for (const QByteArray &bytes : malformed)
        client.socket.write(bytes);
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/ž.json\",\"background\":true}}"));
    // Ends in CR and LF: the carriage return must not spoil the request.
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/b.json\",\"background\":false}}\r"));
    ASSERT_TRUE(client.waitForAnswers(int(malformed.size()) + 2)) << client.answers.toStdString();
    EXPECT_EQ(client.answers, QByteArray("{\"ok\":true}\n").repeated(malformed.size() + 2));
    EXPECT_FALSE(client.closed);

    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 2; }, 20000));
    EXPECT_EQ(recorded.launches[0].path, QStringLiteral("/r/ž.json"));
    EXPECT_TRUE(recorded.launches[0].background);
    EXPECT_EQ(recorded.launches[1].path, QStringLiteral("/r/b.json"));
    EXPECT_FALSE(recorded.launches[1].background);
    EXPECT_EQ(taken, (QStringList { QStringLiteral("/r/ž.json"), QStringLiteral("/r/b.json") }));
}

TEST(WindowsOvrikBridgeTest, ALineOver64KiBClosesTheConnection)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    // Exactly 64 KiB is still a line: answered (and ignored, it is no request).
    {
        ChannelClient client(channel.socketPath());
        // The limit counts the content without the line feed, so this message is one byte longer
        // than kMaxLineBytes and still passes.
        client.socket.write(QByteArray(WindowsOvrikBridge::kMaxLineBytes, ' ') + '\n');
        ASSERT_TRUE(client.waitForAnswers(1));
        EXPECT_FALSE(client.closed);
    }
    // One byte more closes the connection, with or without its end of line.
    for (const QByteArray &tail : {QByteArray("\n"), QByteArray()}) {
        ChannelClient client(channel.socketPath());
        client.socket.write(QByteArray(WindowsOvrikBridge::kMaxLineBytes + 1, ' ') + tail);
        // A valid request behind the overlong line must be dropped with the connection, neither
        // answered nor announced.
        client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/late.json\",\"background\":true}}"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.closed; }, 20000));
        EXPECT_TRUE(client.answers.isEmpty());
    }
    // Lets events that are already queued run, so that a late announcement would show up in the
    // check below.
    QTest::qWait(0);
    EXPECT_TRUE(recorded.launches.isEmpty());
}

TEST(WindowsOvrikBridgeTest, AForeignPeerIsClosedWithoutAnAnswer)
{
    QTemporaryDir folder;
    QList<qintptr> checked;
    WindowsOvrikBridge channel(folder.path(), [&checked](qintptr descriptor) {
        checked.append(descriptor);
        return false;
    });
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    ChannelClient client(channel.socketPath());
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/a.json\",\"background\":true}}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.closed; }, 20000));
    EXPECT_TRUE(client.answers.isEmpty());
    EXPECT_EQ(checked.size(), 1);
    EXPECT_TRUE(recorded.launches.isEmpty());
}

TEST(WindowsOvrikBridgeTest, TheOwnUserPassesThePeerCheck)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    ChannelClient client(channel.socketPath());
    ASSERT_TRUE(client.socket.waitForConnected(20000));
    EXPECT_TRUE(WindowsOvrikBridge::isSameUser(client.socket.socketDescriptor()));
    // A descriptor whose peer cannot be looked up counts as foreign.
    EXPECT_FALSE(WindowsOvrikBridge::isSameUser(-1));
}

TEST(WindowsOvrikBridgeTest, RequestsBeforeReadyArriveAfterItInOrder)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    RecordedLaunches recorded(channel);

    ChannelClient client(channel.socketPath());
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/1.json\",\"background\":true}}"));
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/2.json\",\"background\":false}}"));
    // The answers come before markReady: a request is acknowledged when it is read, and only its
    // announcement waits. A sender therefore does not depend on how long the start of the owner
    // takes.
    ASSERT_TRUE(client.waitForAnswers(2));
    QTest::qWait(0);
    EXPECT_TRUE(recorded.launches.isEmpty());

    channel.markReady();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 2; }, 20000));
    EXPECT_EQ(recorded.launches[0].path, QStringLiteral("/r/1.json"));
    EXPECT_EQ(recorded.launches[1].path, QStringLiteral("/r/2.json"));

    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/3.json\",\"background\":true}}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 3; }, 20000));
    EXPECT_EQ(recorded.launches[2].path, QStringLiteral("/r/3.json"));
}

TEST(WindowsOvrikBridgeTest, OfTwoStartsOneOwnsTheSocketAndTheOtherLeavesItAlone)
{
    QTemporaryDir folder;
    auto first = std::make_unique<WindowsOvrikBridge>(folder.path());
    auto second = std::make_unique<WindowsOvrikBridge>(folder.path());
    ASSERT_TRUE(first->listen());
    EXPECT_FALSE(second->listen());
    EXPECT_FALSE(second->isListening());
    // The start that lost must not remove the socket file when it goes, since the file belongs to
    // the owner.
    second.reset();
    ASSERT_TRUE(QFileInfo::exists(first->socketPath()));

    // The owner still serves its socket.
    first->markReady();
    RecordedLaunches recorded(*first);
    {
        ChannelClient client(first->socketPath());
        client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/a.json\",\"background\":true}}"));
        ASSERT_TRUE(client.waitForAnswers(1));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 1; }, 20000));

    // The owner removes its socket when it goes; a new start takes over.
    const QString socket = first->socketPath();
    first.reset();
    EXPECT_FALSE(QFileInfo::exists(socket));
    WindowsOvrikBridge third(folder.path());
    EXPECT_TRUE(third.listen());
}

TEST(WindowsOvrikBridgeTest, ASocketLeftByAViewerThatIsGoneIsReplaced)
{
    QTemporaryDir folder;
    const QString socket = WindowsOvrikBridge::socketPath(folder.path());
    {
        // A plain file takes the place of the leftover socket: a file at the path does not by
        // itself mean that an owner is alive, and listen has to replace it.
        QFile stale(socket);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    // lstat looks at the entry itself, so a symbolic link at this path would not pass as a socket.
    struct stat status {};
    ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    // Only the user may connect.
    EXPECT_EQ(status.st_mode & 077, 0u);
}

TEST(WindowsOvrikBridgeTest, ALaunchIsForwardedWithItsPathMadeAbsolute)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    // The forwarding start blocks; it runs beside the owner's event loop.
    const QString relative = QStringLiteral("requests/a.json");
    // forward waits for an answer that the channel gives from this thread's event loop. Called
    // here directly, it would wait for a loop that it is itself blocking.
    auto forwarded = std::async(std::launch::async, [&] {
        return WindowsOvrikBridge::forward(folder.path(), WindowsOvrikBridgeLaunch {relative, true});
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    EXPECT_EQ(forwarded.get(), WindowsOvrikBridge::Handover::confirmed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 1; }, 20000));
    EXPECT_EQ(recorded.launches[0].path, QDir::current().absoluteFilePath(relative));
    EXPECT_TRUE(recorded.launches[0].background);

    // Nobody owns the channel of another folder.
    QTemporaryDir empty;
    // These can be called directly: without an owner to connect to, there is no answer to wait
    // for.
    EXPECT_EQ(WindowsOvrikBridge::forward(empty.path(), WindowsOvrikBridgeLaunch {relative, true}),
        WindowsOvrikBridge::Handover::none);
    EXPECT_EQ(WindowsOvrikBridge::forward(QString(), WindowsOvrikBridgeLaunch {relative, true}),
        WindowsOvrikBridge::Handover::none);
}

// unconfirmed means the line was written but its fate is unknown to the sender. Here it stays in
// the socket until the event loop runs again, and is then taken although forward has long
// returned, so sending it a second time could make it arrive twice.
TEST(WindowsOvrikBridgeTest, AHandOverWrittenButNotAnsweredInTimeIsUnconfirmedAndArrivesOnce)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    // The owner's thread is busy (here: with the forward itself), so no answer comes in time.
    EXPECT_EQ(WindowsOvrikBridge::forward(folder.path(), WindowsOvrikBridgeLaunch {QStringLiteral("/r/a.json"), false},
                  std::chrono::milliseconds(50)),
        WindowsOvrikBridge::Handover::unconfirmed);
    // The owner reads the line later and takes the request, once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 1; }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(recorded.launches.size(), 1);
    EXPECT_EQ(recorded.launches[0].path, QStringLiteral("/r/a.json"));
}

// A peer that writes lines as fast as it can and never reads its answers.
struct FloodingPeer
{
    // Uses plain POSIX calls, since a QLocalSocket would read the answers into its own buffer as
    // events run, and the answers have to pile up.
    explicit FloodingPeer(const QString &socketPath)
    {
        descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketPath);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        if (connected) {
            flooding = std::thread([this] {
                // Empty lines are the cheapest to send and each earns an answer: 4096 bytes in ask
                // for 4096 answers of 12 bytes, 49152 bytes out.
                const QByteArray lines = QByteArray(4096, '\n');
                while (!stop) {
                    // Without MSG_NOSIGNAL, writing to the closed connection would raise SIGPIPE
                    // and by default end the test process.
                    const ssize_t sent = ::send(descriptor, lines.constData(), std::size_t(lines.size()), MSG_NOSIGNAL);
                    if (sent < 0 && errno != EINTR) {
                        refused = true;
                        return;
                    }
                    sentBytes += sent > 0 ? sent : 0;
                }
            });
        }
    }
    ~FloodingPeer()
    {
        // The order matters: stop ends the loop, shutdown wakes a send that is blocked, and the
        // descriptor is closed after the join, so the thread cannot use a number that has been
        // given to another file.
        stop = true;
        ::shutdown(descriptor, SHUT_RDWR);
        if (flooding.joinable())
            flooding.join();
        ::close(descriptor);
    }

    int descriptor = -1;
    bool connected = false;
    std::atomic<bool> stop = false;
    std::atomic<bool> refused = false;
    std::atomic<qint64> sentBytes = 0;
    std::thread flooding;
};

TEST(WindowsOvrikBridgeTest, APeerThatFloodsAndNeverReadsIsDisconnectedAndOthersAreStillServed)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    // Floods from its own thread, because a full socket blocks the writer while this thread has to
    // run the channel's events.
    FloodingPeer peer(channel.socketPath());
    ASSERT_TRUE(peer.connected);
    // The channel closes the connection: the peer's writes fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.refused.load(); }, 60000)) << peer.sentBytes.load();

    ChannelClient client(channel.socketPath());
    client.socket.write(line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/b.json\",\"background\":true}}"));
    ASSERT_TRUE(client.waitForAnswers(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.launches.size() == 1; }, 20000));
    EXPECT_EQ(recorded.launches[0].path, QStringLiteral("/r/b.json"));
}

TEST(WindowsOvrikBridgeTest, PeersOverTheBoundAreRefusedOutrightAndAForwardIsToldSo)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);
    std::vector<std::unique_ptr<ChannelClient>> clients;
    for (qsizetype i = 0; i < WindowsOvrikBridge::kMaxPeers; ++i) {
        clients.push_back(std::make_unique<ChannelClient>(channel.socketPath()));
        ASSERT_TRUE(clients.back()->socket.waitForConnected(20000));
    }
    // Every one of them is answered.
    for (const auto &client : clients)
        client->socket.write(line(""));
    // An answer proves that the channel has accepted the connection, so after this loop all
    // kMaxPeers places are taken and the next peer is over the bound.
    for (const auto &client : clients)
        ASSERT_TRUE(client->waitForAnswers(1));
    ChannelClient further(channel.socketPath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return further.closed; }, 20000));
    // The refused peer has sent nothing: the line comes unasked, right before the close.
    EXPECT_EQ(further.answers, QByteArray("{\"ok\":false,\"refused\":true}\n"));

    // A forward that the channel cannot take is told so: nothing reached the owner.
    auto forwarded = std::async(std::launch::async, [&] {
        return WindowsOvrikBridge::forward(folder.path(), WindowsOvrikBridgeLaunch {QStringLiteral("/r/a.json"), true});
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return forwarded.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    EXPECT_EQ(forwarded.get(), WindowsOvrikBridge::Handover::refused);
    QTest::qWait(50);
    EXPECT_TRUE(recorded.launches.isEmpty());
}

TEST(WindowsOvrikBridgeTest, APeerThatSendsNoCompleteLineForSecondsIsClosed)
{
    QTemporaryDir folder;
    WindowsOvrikBridge channel(folder.path());
    ASSERT_TRUE(channel.listen());
    channel.markReady();
    RecordedLaunches recorded(channel);

    // One peer stays silent, one stops inside a line, one sends a whole request and then nothing.
    // The last is answered and closed too, so a finished request does not keep an idle connection
    // open.
    const QList<QByteArray> sent {QByteArray(), QByteArray("{\"method\":\"request\""),
        line("{\"method\":\"request\",\"arguments\":{\"path\":\"/r/a.json\",\"background\":true}}")};
    std::vector<std::unique_ptr<ChannelClient>> clients;
    for (const QByteArray &bytes : sent) {
        clients.push_back(std::make_unique<ChannelClient>(channel.socketPath()));
        ASSERT_TRUE(clients.back()->socket.waitForConnected(20000));
        clients.back()->socket.write(bytes);
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_TRUE(QTest::qWaitFor([&] { return clients[i]->closed; }, 60000)) << i;
    EXPECT_EQ(clients[0]->answers, QByteArray());
    EXPECT_EQ(clients[1]->answers, QByteArray());
    EXPECT_EQ(clients[2]->answers, QByteArray("{\"ok\":true}\n"));
    ASSERT_EQ(recorded.launches.size(), 1);
    EXPECT_EQ(recorded.launches[0].path, QStringLiteral("/r/a.json"));
}

// An owner of its own (a listening socket, with or without the channel's lock) that reads the first
// line of one connection and closes that connection without an answer.
struct SilentOwner
{
    // With staysAfterwards it holds the channel's lock and goes on listening after the connection
    // is closed; without it there is no lock and the listening socket is closed too. Those are the
    // two states that forward has to tell apart.
    SilentOwner(const QString &folder, bool staysAfterwards)
    {
        if (staysAfterwards) {
            lock = ::open(QFile::encodeName(WindowsOvrikBridge::lockPath(folder)).constData(),
                O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // Zero-initialised, so start and length are 0, which locks the file to its end, and
            // l_pid is 0 as open file description locks require.
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            // An open file description lock also conflicts with other opens in the same process.
            // forward runs in this process too, and a check from here would find an ordinary
            // F_SETLK lock free.
            locked = ::fcntl(lock, F_OFD_SETLK, &whole) == 0;
        }
        const QByteArray path = QFile::encodeName(WindowsOvrikBridge::socketPath(folder));
        server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        listening = ::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
            && ::listen(server, 8) == 0;
        serving = std::thread([this, staysAfterwards, path] {
            const int peer = ::accept(server, nullptr, nullptr);
            char byte = 0;
            while (peer >= 0 && ::read(peer, &byte, 1) == 1 && byte != '\n')
                ++read;
            // The listening socket is closed before the peer: when forward sees its connection
            // end, there must already be nobody to connect to, or it could take the owner for one
            // that stays.
            if (!staysAfterwards) {
                // Gone: nobody listens any more.
                ::close(server);
                // Tells the destructor that this descriptor is closed already; the join there
                // makes the write visible.
                server = -1;
            }
            ::close(peer);
        });
    }
    ~SilentOwner()
    {
        // Joined first, because the thread still uses server and may write to it. It ends after
        // one connection, so a listening owner must have been contacted before it is destroyed.
        serving.join();
        if (server >= 0)
            ::close(server);
        if (lock >= 0)
            ::close(lock);
    }

    int lock = -1;
    bool locked = false;
    int server = -1;
    bool listening = false;
    std::atomic<int> read = 0;
    std::thread serving;
};

TEST(WindowsOvrikBridgeTest, AForwardClosedWithoutAnAnswerIsLostOnlyWhenItsOwnerHasGone)
{
    struct OwnerCase
    {
        const char *name;
        bool ownerStays;
        WindowsOvrikBridge::Handover expected;
    };
    // Both forwards write the line and see the connection end without an answer. What differs is
    // whether an owner remains: one that does may still act on the request, so the outcome stays
    // open.
    const OwnerCase cases[] = {
        {"the owner has gone", false, WindowsOvrikBridge::Handover::lost},
        {"the owner still holds the channel", true, WindowsOvrikBridge::Handover::unconfirmed},
    };
    for (const OwnerCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        QTemporaryDir folder;
        std::optional<SilentOwner> owner(std::in_place, folder.path(), entry.ownerStays);
        ASSERT_TRUE(owner->listening);
        ASSERT_EQ(owner->locked, entry.ownerStays);
        EXPECT_EQ(WindowsOvrikBridge::forward(folder.path(),
                      WindowsOvrikBridgeLaunch {QStringLiteral("/r/a.json"), true}, std::chrono::milliseconds(500)),
            entry.expected);
        owner.reset();
    }
}

TEST(WindowsOvrikBridgeTest, TheChannelFolderIsTheUsersPrivateOne)
{
    QTemporaryDir runtime;
    QTemporaryDir temporary;
    // Points the fallback at a folder of the test's own, so the chmod calls below do not reach the
    // machine's real temporary folder.
    ScopedEnvironmentVariable tmp("TMPDIR", QFile::encodeName(temporary.path()));
    {
        ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(WindowsOvrikBridge::defaultFolder(), runtime.path());
    }
    // A runtime folder others may enter is not used; the fallback is made private.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    // Three values that cannot be used: a folder of mode 0755, an empty one and a relative path.
    // Each must lead to the same kind of fallback.
    for (const QByteArray &value : {QFile::encodeName(runtime.path()), QByteArray(), QByteArray("relative")}) {
        ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", value);
        const QString fallback = WindowsOvrikBridge::defaultFolder();
        EXPECT_EQ(QFileInfo(fallback).dir().path(), QDir::cleanPath(temporary.path()));
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(fallback).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    // A fallback folder others can write to is refused (never the runtime folder of the session the
    // test runs in).
    ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", QByteArray());
    const QString fallback = WindowsOvrikBridge::defaultFolder();
    // Asserted, not just expected: the next line changes the mode of this folder, which must be
    // the test's own.
    ASSERT_EQ(QFileInfo(fallback).dir().path(), QDir::cleanPath(temporary.path()));
    ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), 0777), 0);
    // An empty path stands for no usable folder; given to forward, it yields Handover::none.
    EXPECT_TRUE(WindowsOvrikBridge::defaultFolder().isEmpty());
}
