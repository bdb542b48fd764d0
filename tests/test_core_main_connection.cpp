#include "Zembra/MainConnectionUnit.h"
#include "LocalMainConnection.h"
#include "ScriptedServerConnection.h"
#include "TestEnvironment.h"
#include "WireTestKit.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>
#include <stdexcept>
#include <deque>
#include <vector>

using TestEnvironment::WaitFor;
using WireTestKit::ValueOf;

namespace {

// One connection the main connection opened, and the server's side of it.
struct Peer {
    ScriptedServerConnection* Connection = nullptr;
    std::shared_ptr<bool> Destroyed;
    std::unique_ptr<WireTestKit::ServerStreamEncoder> Server;
};

TMessageToServer Pairs(std::initializer_list<std::pair<QByteArray, QByteArray>> pairs)
{
    TMessageToServer message;
    for (const auto& [key, value] : pairs)
        message.append(TMessageField{key, value});
    return message;
}

bool SamePairs(const TMessageToServer& a, const TMessageToServer& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Key != b[i].Key || a[i].Value != b[i].Value)
            return false;
    return true;
}

QByteArray Commands(const QVector<TMessageToServer>& messages)
{
    QByteArrayList commands;
    for (const TMessageToServer& message : messages)
        commands.append(ValueOf(message, "command"));
    return commands.join(',');
}

class MainConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::RemoveIni();
        Main = std::make_unique<TMainConnection>(TestIniSettings(), Hooks());
        Kept.push_back(Main->WatchStatus([this] { Statuses.append(Main->Status()); }));
    }

    void TearDown() override { Main.reset(); }

    // The test's clock and scripted connections; the test drives Tick.
    TMainConnectionDependencies Hooks()
    {
        TMainConnectionDependencies hooks;
        hooks.Timer = false;
        hooks.Clock = [this] { return Now; };
        hooks.ConnectionFactory = [this](TTalkWithServer& talk) -> std::unique_ptr<TGenericServerConnection> {
            auto connection = std::make_unique<ScriptedServerConnection>(talk.Settings());
            Peers.push_back(Peer{connection.get(), connection->Destroyed,
                                 std::make_unique<WireTestKit::ServerStreamEncoder>()});
            return connection;
        };
        return hooks;
    }

    // Lets the posted wake-ups run (connecting, flushing output).
    static void TurnLoop()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    Peer& Latest() { return Peers.back(); }

    bool Alive(const Peer& peer) const { return !*peer.Destroyed; }

    // Waits for the wake-up that opens the next connection.
    Peer& AwaitConnection(std::size_t count)
    {
        EXPECT_TRUE(WaitFor([&] { return Peers.size() >= count; }));
        EXPECT_EQ(Peers.size(), count);
        return Peers.back();
    }

    Peer& LoginAndConnect(const QByteArray& user = "trader", const QByteArray& password = "secret")
    {
        const std::size_t before = Peers.size();
        Main->SetUserName(user);
        Main->SetPassword(password);
        Peer& peer = AwaitConnection(before + 1);
        peer.Connection->ReportConnected();
        return peer;
    }

    // Everything the client sent on this connection, decoded.
    QVector<TMessageToServer> SentOn(const Peer& peer)
    {
        WireTestKit::ClientStreamDecoder decoder;
        decoder.Feed(peer.Connection->AllSent());
        EXPECT_TRUE(decoder.PreambleSeen());
        EXPECT_TRUE(decoder.Error().isEmpty()) << decoder.Error().toStdString();
        return decoder.TakeMessages();
    }

    // Waits until the connection has carried `count` messages.
    QVector<TMessageToServer> AwaitSent(const Peer& peer, qsizetype count)
    {
        EXPECT_TRUE(WaitFor([&] { return SentOn(peer).size() >= count; }));
        return SentOn(peer);
    }

    void Answer(Peer& peer, qint32 id, const QByteArray& payload)
    {
        peer.Connection->Deliver(peer.Server->FrameBurst(id, payload));
    }

    void TickAfter(int milliseconds)
    {
        Now = Now.addMSecs(milliseconds);
        Main->Tick();
    }

    // A session without categories that has answered its first ping: login,
    // subscription and ping sent, "Connected!".
    Peer& EstablishSession()
    {
        Peer& peer = LoginAndConnect();
        AwaitSent(peer, 3);
        Answer(peer, 7, QByteArray());
        EXPECT_EQ(Main->Status(), "Connected!");
        return peer;
    }

    QString WorkingStatus() const
    {
        return "Working:  " + QLocale::system().toString(Now.time(), QLocale::LongFormat);
    }

    const QString Connecting = "Connecting to 127.0.0.1:9339...";
    QDateTime Now{QDate(2026, 3, 2), QTime(9, 30, 0)};
    std::unique_ptr<TMainConnection> Main;
    std::deque<Peer> Peers; // references stay valid as peers are added
    QStringList Statuses;
    std::vector<TSubscription> Kept; // receivers registered for the whole test
};

} // namespace

TEST_F(MainConnectionTest, SessionStartIsQueuedUntilConnectedThenSentInOneBurst)
{
    Main->AddCategory("zeta");
    Main->AddCategory("Alpha");
    Main->AddCategory("mid");
    Main->AddCategory("zeta");
    Main->AddCategory("");

    Main->SetUserName("trader");
    Main->SetPassword("secret");
    EXPECT_TRUE(Peers.empty()) << "connecting waits for the wake-up";
    Peer& peer = AwaitConnection(1);
    EXPECT_EQ(peer.Connection->ConnectCalls, 1);
    EXPECT_TRUE(peer.Connection->Sends().isEmpty());
    EXPECT_EQ(Main->Conversation()->Settings().Address, "127.0.0.1:9339");

    peer.Connection->ReportConnected();
    ASSERT_EQ(peer.Connection->Sends().size(), 1);
    const QByteArray sent = peer.Connection->Sends().front();
    ASSERT_TRUE(sent.startsWith(Preamble));

    const TMessageToServer login = Pairs({{"message_id", "1"},
                                          {"command", "login"},
                                          {"username", "trader"},
                                          {"password", "secret"},
                                          {"session_id", ""}});
    WireTestKit::Inflater inflater;
    const QByteArray plain = inflater.Feed(sent.mid(qstrlen(Preamble)));
    EXPECT_TRUE(plain.startsWith(WireTestKit::ClientMessage(login)));

    const QVector<TMessageToServer> messages = SentOn(peer);
    ASSERT_EQ(messages.size(), 6);
    EXPECT_TRUE(SamePairs(messages[0], login));
    EXPECT_TRUE(SamePairs(messages[1], Pairs({{"message_id", "8"}, {"command", "listen_for_alerts"}})));
    EXPECT_TRUE(SamePairs(messages[2], Pairs({{"command", "add_alert_category"}, {"category", "Alpha"}})));
    EXPECT_TRUE(SamePairs(messages[3], Pairs({{"command", "add_alert_category"}, {"category", "mid"}})));
    EXPECT_TRUE(SamePairs(messages[4], Pairs({{"command", "add_alert_category"}, {"category", "zeta"}})));
    EXPECT_TRUE(SamePairs(messages[5], Pairs({{"message_id", "7"}, {"command", "ping"}, {"response", "1"}})));

    EXPECT_EQ(Main->Status(), Connecting);
    Answer(peer, 7, QByteArray());
    EXPECT_EQ(Main->Status(), "Connected!");

    // Pressing Login again with the same credentials changes nothing.
    TTalkWithServer* const talk = Main->Conversation();
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    TurnLoop();
    EXPECT_EQ(Main->Conversation(), talk);
    EXPECT_EQ(Peers.size(), 1u);
    EXPECT_EQ(Main->Status(), "Connected!");
}

TEST_F(MainConnectionTest, PingsFollowTheClockAndAnAnsweredPingReportsWorking)
{
    Peer& peer = EstablishSession();

    TickAfter(4000);
    TurnLoop();
    EXPECT_EQ(SentOn(peer).size(), 3) << "not yet 4.5 s since the session started";

    TickAfter(1000);
    QVector<TMessageToServer> messages = AwaitSent(peer, 4);
    ASSERT_EQ(messages.size(), 4);
    // The first ping's slot was freed by its answer, so id 7 comes round again.
    EXPECT_TRUE(SamePairs(messages[3], Pairs({{"message_id", "7"}, {"command", "ping"}, {"response", "1"}})));
    EXPECT_EQ(Main->MissedTicks(), 2);

    Answer(peer, 7, QByteArray());
    const QString working = WorkingStatus();
    EXPECT_EQ(Main->Status(), working);
    EXPECT_EQ(Main->MissedTicks(), 0);

    // The next one is due 4.5 s after the previous was sent.
    TickAfter(4500);
    TurnLoop();
    EXPECT_EQ(SentOn(peer).size(), 4);
    TickAfter(1);
    EXPECT_EQ(AwaitSent(peer, 5).size(), 5);
    EXPECT_EQ(Statuses, QStringList({Connecting, "Connected!", working}));
}

TEST_F(MainConnectionTest, AnswerToAnOlderPingIsDroppedOnceANewerOneIsOut)
{
    Peer& peer = EstablishSession();
    TickAfter(5000);
    ASSERT_EQ(ValueOf(AwaitSent(peer, 4).value(3), "message_id"), "7");
    TickAfter(5000);
    const QVector<TMessageToServer> messages = AwaitSent(peer, 5);
    ASSERT_EQ(messages.size(), 5);
    // The cancelled ping still holds slot 7, so the newer one gets 6.
    EXPECT_EQ(ValueOf(messages[4], "message_id"), "6");

    Answer(peer, 7, QByteArray());
    EXPECT_EQ(Main->Status(), "Connected!");
    EXPECT_EQ(Main->MissedTicks(), 2);

    Answer(peer, 6, QByteArray());
    EXPECT_EQ(Main->Status(), WorkingStatus());
    EXPECT_EQ(Main->MissedTicks(), 0);
}

TEST_F(MainConnectionTest, AClockSetBackDoesNotPausePings)
{
    Peer& peer = EstablishSession();
    Now = Now.addSecs(-3600);
    TickAfter(500);
    TurnLoop();
    EXPECT_EQ(SentOn(peer).size(), 3);
    TickAfter(5000);
    EXPECT_EQ(AwaitSent(peer, 4).size(), 4) << "pinging resumes within 5 s of the change, not an hour later";
}

TEST_F(MainConnectionTest, WatchdogReplacesASilentConversationOnTheTwentyFifthTick)
{
    // Without a high-resolution counter no ping ever goes out, so only the
    // watchdog keeps the session honest.
    Main->SetCounterRate(0);
    Peer& first = EstablishSession();
    for (int tick = 1; tick <= 24; ++tick)
        TickAfter(500);
    TurnLoop();
    EXPECT_TRUE(Alive(first));
    EXPECT_EQ(SentOn(first).size(), 3) << "no pings without the counter";
    EXPECT_EQ(Main->Status(), "Connected!");

    TickAfter(500);
    EXPECT_FALSE(Alive(first));
    EXPECT_EQ(Main->Conversation(), nullptr);
    EXPECT_EQ(Main->Status(), "Disconnected.");
    EXPECT_EQ(Main->MissedTicks(), 0);

    Peer& second = AwaitConnection(2);
    second.Connection->ReportConnected();
    EXPECT_EQ(Commands(SentOn(second)), "login,listen_for_alerts,ping");
}

// Working through a backlog, the client hears ping answers only long after
// they were sent; every alert that arrives meanwhile shows the server alive.
TEST_F(MainConnectionTest, AlertsArrivingKeepTheWatchdogAwayWhilePingAnswersWait)
{
    Peer& peer = EstablishSession();
    for (int tick = 1; tick <= 60; ++tick) {
        TickAfter(500);
        ASSERT_TRUE(Alive(peer)) << "torn down at tick " << tick;
        Answer(peer, 8, "Cat\r\nsymbol=AB");
    }
    EXPECT_EQ(Main->Status(), "Connected!");
    EXPECT_FALSE(Statuses.contains("Disconnected."));
}

TEST_F(MainConnectionTest, AnAttemptThatNeverConnectsIsAbandonedAfterTwelveAndAHalfSeconds)
{
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    Peer& stuck = AwaitConnection(1);
    for (int tick = 1; tick <= 24; ++tick)
        TickAfter(500);
    EXPECT_TRUE(Alive(stuck));
    TickAfter(500);
    EXPECT_FALSE(Alive(stuck));
    AwaitConnection(2);
}

TEST_F(MainConnectionTest, ALostConnectionIsReplacedAtTheNextTickKeepingTheSessionId)
{
    Peer& first = EstablishSession();
    Answer(first, 1, "SESSION ID\r\nab-42");
    EXPECT_EQ(Main->SessionId(), "ab-42");

    first.Connection->ReportClosed();
    EXPECT_EQ(Main->Conversation()->State(), TTalkWithServer::Closed);
    EXPECT_TRUE(Alive(first)) << "reaped by the tick, not inside the close";
    TickAfter(500);
    EXPECT_FALSE(Alive(first));

    Peer& second = AwaitConnection(2);
    second.Connection->ReportConnected();
    const QVector<TMessageToServer> messages = SentOn(second);
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(ValueOf(messages[0], "message_id"), "1");
    EXPECT_EQ(ValueOf(messages[0], "session_id"), "ab-42");
    EXPECT_EQ(ValueOf(messages[1], "message_id"), "8");
    EXPECT_EQ(ValueOf(messages[2], "message_id"), "7");
}

TEST_F(MainConnectionTest, AReplacementConversationGetsTheWatchdogsFullTime)
{
    Main->SetCounterRate(0);
    Peer& first = EstablishSession();
    for (int tick = 0; tick < 20; ++tick)
        TickAfter(500);
    first.Connection->ReportClosed();
    TickAfter(500);
    Peer& second = AwaitConnection(2);
    second.Connection->ReportConnected();
    for (int tick = 0; tick < 24; ++tick)
        TickAfter(500);
    EXPECT_TRUE(Alive(second));
    TickAfter(500);
    EXPECT_FALSE(Alive(second));
}

TEST_F(MainConnectionTest, LoginAnswersThatAreNotUnderstoodChangeNothing)
{
    Peer& peer = EstablishSession();
    Answer(peer, 1, "SESSION ID\nfirst");
    EXPECT_EQ(Main->SessionId(), "first");
    Answer(peer, 1, "SESSION ID");
    Answer(peer, 1, QByteArray());
    Answer(peer, 1, "session id\r\nlower");
    Answer(peer, 1, "WELCOME\r\nsomething");
    Answer(peer, 1, "stop\r\nlower case");
    EXPECT_EQ(Main->SessionId(), "first");
    EXPECT_FALSE(Main->Stopped());
    EXPECT_EQ(Main->Status(), "Connected!");
}

TEST_F(MainConnectionTest, StopWithAReasonShowsItAndHaltsPingsWatchdogAndReconnection)
{
    Peer& peer = EstablishSession();
    Answer(peer, 1, "SESSION ID\r\nold");
    std::vector<QByteArray> alerts;
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) { alerts.push_back(data); }));

    Answer(peer, 1, "STOP\r\nAccount suspended.\r\n");
    EXPECT_TRUE(Main->Stopped());
    EXPECT_EQ(Main->Status(), "Account suspended.");

    for (int tick = 0; tick < 40; ++tick)
        TickAfter(500);
    TurnLoop();
    EXPECT_TRUE(Alive(peer)) << "the open conversation is left alone";
    EXPECT_EQ(SentOn(peer).size(), 3) << "no pings while stopped";
    Answer(peer, 8, "Cat\r\nsymbol=AB");
    EXPECT_EQ(alerts, std::vector<QByteArray>{"Cat\r\nsymbol=AB"});

    peer.Connection->ReportClosed();
    TickAfter(500);
    TurnLoop();
    EXPECT_FALSE(Alive(peer));
    EXPECT_EQ(Main->Conversation(), nullptr);
    EXPECT_EQ(Peers.size(), 1u) << "not replaced while stopped";

    // Login with the same credentials starts afresh, without the old session id.
    Main->SetUserName("trader");
    EXPECT_FALSE(Main->Stopped());
    EXPECT_TRUE(Main->SessionId().isEmpty());
    EXPECT_TRUE(Main->Status().isEmpty());
    Peer& fresh = AwaitConnection(2);
    fresh.Connection->ReportConnected();
    const QVector<TMessageToServer> messages = SentOn(fresh);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(ValueOf(messages[0], "command"), "login");
    EXPECT_EQ(ValueOf(messages[0], "session_id"), "");
}

// The server may still answer the pings it got before its STOP; the STOP's
// reason must stay in view.
TEST_F(MainConnectionTest, PingAnswersAfterAStopLeaveItsReasonShowing)
{
    Peer& fresh = LoginAndConnect();
    AwaitSent(fresh, 3);
    Answer(fresh, 1, "STOP\r\nWrong password");
    Answer(fresh, 7, QByteArray());
    EXPECT_EQ(Main->Status(), "Wrong password");
    fresh.Connection->ReportClosed();
    EXPECT_EQ(Main->Status(), "Wrong password");

    Main->ResetConnection();
    Peer& working = AwaitConnection(2);
    working.Connection->ReportConnected();
    AwaitSent(working, 3);
    Answer(working, 7, QByteArray());
    TickAfter(5000);
    ASSERT_EQ(AwaitSent(working, 4).size(), 4);
    Answer(working, 1, "STOP\r\nClosed for the night");
    Answer(working, 7, QByteArray());
    EXPECT_EQ(Main->Status(), "Closed for the night");
}

// Until a session gets through the user is told what is going on; the
// reason a transport gives is shown and stays while the next attempts run.
TEST_F(MainConnectionTest, AttemptsThatFailSayWhyAndKeepSayingItWhileRetrying)
{
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    Peer& lookup = AwaitConnection(1);
    EXPECT_EQ(Main->Status(), Connecting);
    lookup.Connection->ErrorText = "DNS error";
    lookup.Connection->ReportClosed();
    EXPECT_EQ(Main->Status(), "Cannot find the server 127.0.0.1 (DNS error); trying again");

    TickAfter(500);
    Peer& tls = AwaitConnection(2);
    EXPECT_EQ(Main->Status(), "Cannot find the server 127.0.0.1 (DNS error); trying again");
    tls.Connection->ErrorText = "The server's certificate is not trusted.";
    tls.Connection->ReportClosed();
    const QString untrusted = "The server's certificate is not trusted; trying again";
    EXPECT_EQ(Main->Status(), untrusted);
    TickAfter(500);
    AwaitConnection(3);
    EXPECT_EQ(Main->Status(), untrusted);

    // Let in, then dropped before the login was answered.
    Peers.back().Connection->ReportConnected();
    Peers.back().Connection->ReportClosed();
    EXPECT_EQ(Main->Status(), "No answer to the login (Unexpected disconnect from server); trying again");

    // Answered, with bytes that make no sense.
    TickAfter(500);
    Peer& garbled = AwaitConnection(4);
    garbled.Connection->ReportConnected();
    garbled.Connection->Deliver("not a zlib stream");
    EXPECT_EQ(Main->Status(), "Invalid answer to the login (Invalid data from server: data error); trying again");

    TickAfter(500);
    Peer& through = AwaitConnection(5);
    through.Connection->ReportConnected();
    AwaitSent(through, 3);
    Answer(through, 7, QByteArray());
    EXPECT_EQ(Main->Status(), "Connected!");
    through.Connection->ReportClosed();
    EXPECT_EQ(Main->Status(), "Unexpected disconnect from server; trying again");

    Main->ResetConnection();
    EXPECT_EQ(Main->Status(), "");
    AwaitConnection(6);
    EXPECT_EQ(Main->Status(), Connecting);
}

// The status line is seen by anyone near the screen.
TEST_F(MainConnectionTest, ATunnelsPasswordNeverShows)
{
    // Not even in a URL that is refused (an "@" in the password).
    TestEnvironment::WriteIni("[Connection]\nhttp tunnel url=http://me:s3cr@t@127.0.0.1:1/stream\n");
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    ASSERT_TRUE(WaitFor([&] { return Main->Status().startsWith("In [Connection] of Braxo.ini, http tunnel url: "); }));
    TestEnvironment::WriteIni("[Connection]\nhttp tunnel url=http://me:s3cret@127.0.0.1:1/stream\n");
    TickAfter(500);
    AwaitConnection(1);
    EXPECT_EQ(Main->Status(), "Connecting to http://me:***@127.0.0.1:1/stream...");
    Latest().Connection->ReportClosed();
    EXPECT_FALSE(Statuses.join('\n').contains("s3cr")) << Statuses.join('\n').toStdString();
    TestEnvironment::RemoveIni();
}

// Pings that stay unanswered while alerts flow: the status no longer claims
// the client is connecting once the server has answered the login.
TEST_F(MainConnectionTest, AnAnsweredLoginEndsTheConnectingStatusBeforeAnyPingIsAnswered)
{
    Peer& peer = LoginAndConnect();
    AwaitSent(peer, 3);
    Answer(peer, 1, "SESSION ID\r\nfirst");
    EXPECT_EQ(Main->Status(), "Logged in.");
    Answer(peer, 7, QByteArray());
    EXPECT_EQ(Statuses, QStringList({Connecting, "Logged in.", "Connected!"}));

    // The next conversation's answered login also ends the failure shown
    // for the one before it.
    peer.Connection->ReportClosed();
    EXPECT_TRUE(Main->Status().endsWith("; trying again")) << Main->Status().toStdString();
    TickAfter(500);
    Peer& second = AwaitConnection(2);
    second.Connection->ReportConnected();
    AwaitSent(second, 3);
    Answer(second, 1, "SESSION ID\r\nsecond");
    EXPECT_EQ(Main->Status(), "Logged in.");
}

// The address is read with the other [Connection] keys for each new
// conversation, so Reset Connection takes a changed one.
TEST_F(MainConnectionTest, EachNewConversationReadsTheAddressAgain)
{
    TestEnvironment::WriteIni("[Connection]\naddress=first.example:7001\n");
    LoginAndConnect();
    EXPECT_EQ(Main->Conversation()->Settings().Address, "first.example:7001");
    TestEnvironment::WriteIni("[Connection]\naddress=second.example:7002\n");
    Main->ResetConnection();
    AwaitConnection(2);
    EXPECT_EQ(Main->Conversation()->Settings().Address, "second.example:7002");
    EXPECT_EQ(Main->Status(), "Connecting to second.example:7002...");
}

// Settings that can never work are told once and not retried until they
// change, or until the trader presses Login (or Reset) again.
TEST_F(MainConnectionTest, ATunnelThroughSocks4IsToldOnceAndTriedAgainOnlyAfterAChangeOrALogin)
{
    const QByteArray tunnel = "[Connection]\nhttp tunnel url=http://tunnel.example/stream\nsocks server=127.0.0.1\n";
    TestEnvironment::WriteIni(tunnel + "socks level=4\n");
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    const QString refusal = "In [Connection] of Braxo.ini, socks level: an HTTP tunnel cannot go through SOCKS 4: "
                            "choose SOCKS 5, or an HTTP proxy. Not connecting until then.";
    ASSERT_TRUE(WaitFor([&] { return Main->Status() == refusal; }));
    for (int i = 0; i < 30; ++i) {
        TickAfter(500);
        TurnLoop();
    }
    EXPECT_TRUE(Peers.empty());
    EXPECT_EQ(Statuses, QStringList({refusal}));

    Main->SetPassword("secret");
    TurnLoop();
    EXPECT_TRUE(Peers.empty());
    EXPECT_EQ(Statuses, QStringList({refusal, "", refusal}));

    TestEnvironment::WriteIni(tunnel + "socks level=5\n");
    TickAfter(500);
    AwaitConnection(1);
    EXPECT_EQ(Main->Status(), "Connecting to http://tunnel.example/stream...");
}

// A configuration file others may change decides where the password goes:
// refused, it must not send the login to the built-in address instead.
TEST_F(MainConnectionTest, ARefusedConfigurationFileHoldsTheLoginUntilItIsMended)
{
    TestEnvironment::WriteIni("[Connection]\naddress=alerts.example:7001\n");
    const QString file = QDir(TestEnvironment::WorkDir()).filePath("Braxo.ini");
    QFile::setPermissions(file, QFile::permissions(file) | QFile::WriteGroup);
    Main->SetUserName("trader");
    Main->SetPassword("secret");
    ASSERT_TRUE(WaitFor([&] { return Main->Status().endsWith("Not connecting until then."); }));
    EXPECT_TRUE(Main->Status().contains("can be changed by other users")) << Main->Status().toStdString();
    for (int i = 0; i < 4; ++i) {
        TickAfter(500);
        TurnLoop();
    }
    EXPECT_TRUE(Peers.empty());

    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    TickAfter(500);
    AwaitConnection(1);
    EXPECT_EQ(Main->Status(), "Connecting to alerts.example:7001...");
    TestEnvironment::RemoveIni();
}

TEST_F(MainConnectionTest, StopWithoutAReasonKeepsTheStatus)
{
    Peer& peer = EstablishSession();
    Answer(peer, 1, "STOP");
    EXPECT_TRUE(Main->Stopped());
    EXPECT_EQ(Main->Status(), "Connected!");

    // A reset while stopped tears the conversation down and starts again.
    Main->ResetConnection();
    EXPECT_FALSE(Alive(peer));
    EXPECT_EQ(Statuses.mid(Statuses.size() - 2), QStringList({"Disconnected.", ""}));
    EXPECT_FALSE(Main->Stopped());
    AwaitConnection(2);
}

TEST_F(MainConnectionTest, WithoutAPasswordTheConnectionCarriesOnlyThePreamble)
{
    Main->SetUserName("newbie");
    Peer& peer = AwaitConnection(1);
    peer.Connection->ReportConnected();
    for (int tick = 0; tick < 40; ++tick)
        TickAfter(500);
    TurnLoop();
    EXPECT_EQ(peer.Connection->AllSent(), QByteArray(Preamble));
    EXPECT_TRUE(Alive(peer)) << "no watchdog without credentials";
    EXPECT_TRUE(Main->Status().isEmpty());

    peer.Connection->ReportClosed();
    TickAfter(500);
    TurnLoop();
    EXPECT_FALSE(Alive(peer));
    EXPECT_EQ(Peers.size(), 1u) << "not replaced without credentials";
}

TEST_F(MainConnectionTest, AlertsReachEveryCallbackInOrderEvenPastOneThatThrows)
{
    std::vector<std::pair<int, QByteArray>> received;
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) { received.emplace_back(1, data); }));
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray&) { throw std::runtime_error("window broke"); }));
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) { received.emplace_back(3, data); }));

    Peer& peer = EstablishSession();
    const QByteArray alert = "Strikes\r\nsymbol=MSFT&price=12.5";
    Answer(peer, 8, alert);
    const std::vector<std::pair<int, QByteArray>> expected{{1, alert}, {3, alert}};
    EXPECT_EQ(received, expected);

    // The fake data form injects alerts the same way; error responses carry none.
    received.clear();
    Main->DeliverAlerts(true, "Fake\r\nsymbol=X", TMessageToServer());
    Main->DeliverAlerts(false, QByteArray(), TMessageToServer());
    const std::vector<std::pair<int, QByteArray>> injected{{1, "Fake\r\nsymbol=X"}, {3, "Fake\r\nsymbol=X"}};
    EXPECT_EQ(received, injected);
}

TEST_F(MainConnectionTest, CategoryReceiversGetTheirFirstLineOnlyAndEveryoneKeepsTheRegistrationOrder)
{
    std::vector<std::pair<int, QByteArray>> received;
    const auto record = [&](int receiver) {
        return [&received, receiver](const QByteArray& data) { received.emplace_back(receiver, data); };
    };
    Kept.push_back(Main->RegisterAlertCallback("s", record(1)));
    Kept.push_back(Main->RegisterAlertCallback(record(2)));
    Kept.push_back(Main->RegisterAlertCallback("s", [&](const QByteArray& data) {
        received.emplace_back(3, data);
        // Registered during a delivery: from the next alert on.
        if (received.size() < 4)
            Kept.push_back(Main->RegisterAlertCallback("s", record(5)));
    }));
    Kept.push_back(Main->RegisterAlertCallback("q", record(4)));
    Kept.push_back(Main->RegisterAlertCallback("s\r\nx", record(6)));

    for (const QByteArray text : {"s\r\nx=1", "q", "S\r\nx=2", "sq\r\n", "s\nx=3", "s\r\nx=4"})
        Main->DeliverAlerts(true, text, TMessageToServer());
    const std::vector<std::pair<int, QByteArray>> expected{
        {1, "s\r\nx=1"}, {2, "s\r\nx=1"}, {3, "s\r\nx=1"}, {2, "q"}, {4, "q"}, {2, "S\r\nx=2"}, {2, "sq\r\n"},
        {2, "s\nx=3"}, {1, "s\r\nx=4"}, {2, "s\r\nx=4"}, {3, "s\r\nx=4"}, {5, "s\r\nx=4"}};
    EXPECT_EQ(received, expected);
}

// A window ends its subscription when it goes, even from inside its own
// alert handler; one that outlives the connection ends without effect.
TEST_F(MainConnectionTest, ReceiversAndWatchersHearNothingOnceTheirSubscriptionEnds)
{
    std::vector<int> heard;
    TSubscription ending;
    TSubscription first = Main->RegisterAlertCallback("s", [&](const QByteArray&) { heard.push_back(1); });
    ending = Main->RegisterAlertCallback([&](const QByteArray&) {
        heard.push_back(2);
        ending.Cancel();
    });
    TSubscription moved = std::move(first);
    Main->DeliverAlerts(true, "s\r\nx=1", TMessageToServer());
    Main->DeliverAlerts(true, "s\r\nx=2", TMessageToServer());
    moved = TSubscription();
    Main->DeliverAlerts(true, "s\r\nx=3", TMessageToServer());
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 1}));

    int statusChanges = 0;
    Main->GoOffline();
    TSubscription watch = Main->WatchStatus([&] { ++statusChanges; });
    Main->SetOfflineStatus("Replaying");
    watch.Cancel();
    Main->SetOfflineStatus("Replay ended");
    EXPECT_EQ(statusChanges, 1);
    TSubscription outliving = Main->WatchEncryption([] {});
    Main.reset();
}

TEST_F(MainConnectionTest, AResetRequestedFromInsideAHandlerWaitsUntilTheHandlerIsDone)
{
    Peer& first = EstablishSession();
    std::vector<QByteArray> after;
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) {
        Main->ResetConnection();
        after.push_back(data);
    }));
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) { after.push_back(data); }));

    // Two alerts in one burst: the conversation's frame loop must survive the
    // reset asked for by the first.
    first.Connection->Deliver(first.Server->Burst(WireTestKit::Frame(8, "A\r\nx=1") + WireTestKit::Frame(8, "B\r\nx=2")));
    // The second alert arrived on a conversation already reset: dropped.
    EXPECT_EQ(after, (std::vector<QByteArray>{"A\r\nx=1", "A\r\nx=1"}));
    EXPECT_EQ(Main->Conversation(), nullptr);
    EXPECT_TRUE(Alive(first));
    AwaitConnection(2);
    EXPECT_FALSE(Alive(first));
}

TEST_F(MainConnectionTest, SendRequestOpensAConversationWhenThereIsNone)
{
    Main->AddCategory("Cat");
    std::vector<bool> outcomes;
    const TRequestHandle handle = Main->SendRequest(BuildMessage({"command", "quote", "symbol", "AB"}),
                                                    [&](bool success, const QByteArray&, const TMessageToServer&) {
                                                        outcomes.push_back(success);
                                                    });
    EXPECT_EQ(handle.Id, 1);
    Peer& peer = AwaitConnection(1);
    peer.Connection->ReportConnected();
    EXPECT_EQ(Commands(SentOn(peer)), "quote");

    peer.Connection->ReportClosed();
    EXPECT_EQ(outcomes, std::vector<bool>{false});
}

TEST_F(MainConnectionTest, OfflineForAReplayNothingConnectsAndTheStatusIsTheReplays)
{
    Peer& peer = EstablishSession();
    Main->GoOffline();
    EXPECT_FALSE(Alive(peer));
    Main->SetOfflineStatus("Replay: 2026-03-02 09:30:00");
    EXPECT_EQ(Main->Status(), "Replay: 2026-03-02 09:30:00");

    // Login, Reset, the timer and requests find no server to reach.
    Main->SetUserName("other");
    Main->SetPassword("other");
    Main->ResetConnection();
    TickAfter(13000);
    std::vector<bool> outcomes;
    Main->SendRequest(BuildMessage({"command", "ping", "response", "1"}), [&](bool success, const QByteArray&, const TMessageToServer&) {
        outcomes.push_back(success);
    });
    TurnLoop();
    EXPECT_EQ(Peers.size(), 1u);
    EXPECT_EQ(Main->Conversation(), nullptr);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    EXPECT_EQ(Main->Status(), "Replay: 2026-03-02 09:30:00");
    // Alerts still take their usual road.
    std::vector<QByteArray> received;
    Kept.push_back(Main->RegisterAlertCallback([&](const QByteArray& data) { received.push_back(data); }));
    Main->DeliverAlerts(true, "a\r\nx=1", TMessageToServer());
    EXPECT_EQ(received, std::vector<QByteArray>{"a\r\nx=1"});
}

#ifdef TAVISK_SERVER_BIN
#include <QProcess>
#include <QRegularExpression>

// The whole road against the reference server: TCP, zlib both ways, login,
// subscription, alerts, pings and finally the server's order to stop.
TEST(MainConnectionWithServer, LogsInReceivesAlertsOfItsCategoryAndObeysStop)
{
    QProcess server;
    server.start(TAVISK_SERVER_BIN, {"--port", "0", "--rate", "20", "--seed", "7"});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([&] { return server.canReadLine(); }, std::chrono::seconds(20)));
    const QRegularExpressionMatch listening =
        QRegularExpression("^listening on (\\d+)").match(QString::fromUtf8(server.readLine()));
    ASSERT_TRUE(listening.hasMatch());
    TestEnvironment::WriteIni("[Connection]\naddress=127.0.0.1:" + listening.captured(1).toUtf8() + "\n");

    {
        TMainConnection main(TestIniSettings());
        QStringList statuses;
        const TSubscription statusWatch = main.WatchStatus([&] { statuses.append(main.Status()); });
        std::vector<QByteArray> alerts;
        const TSubscription receiver = main.RegisterAlertCallback([&](const QByteArray& data) { alerts.push_back(data); });
        main.AddCategory("strike");
        main.SetUserName("trader");
        main.SetPassword("secret");

        EXPECT_TRUE(WaitFor([&] { return statuses.contains("Connected!"); }, std::chrono::seconds(20)));
        EXPECT_TRUE(WaitFor([&] { return !main.SessionId().isEmpty(); }, std::chrono::seconds(20)));
        ASSERT_TRUE(WaitFor([&] { return alerts.size() >= 3; }, std::chrono::seconds(20)));
        for (const QByteArray& alert : alerts)
            EXPECT_TRUE(alert.startsWith("strike\r\n")) << alert.toStdString();

        server.write("stop Closed for maintenance\n");
        EXPECT_TRUE(WaitFor([&] { return main.Stopped(); }, std::chrono::seconds(20)));
        EXPECT_EQ(main.Status(), "Closed for maintenance");
    }
    TestEnvironment::RemoveIni();
    server.write("quit\n");
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}
#endif
