// The application shell: the main window's login, title, settings, sound
// controls, price-spike sound and delay, its notice of a missing or
// unreadable configuration, the connection settings dialog, the password in
// the keyring; the fake data form; the top-level error report.
#include "DesktopServices.h"
#include "GuiTestParts.h"
#include "LocalMainConnection.h"
#include "ReferenceServer.h"
#include "base/DebugLog.h"
#include "TestEnvironment.h"
#include "Zembra/AlertWindowUnit.h"
#include "Zembra/MainConnectionUnit.h"
#include "platform/core/ConfigLocation.h"
#include "platform/core/IniEditor.h"
#include "platform/core/IniFile.h"
#include "platform/core/SecretServiceKeyring.h"
#include "platform/core/SettingsStore.h"
#include "platform/gui/DesktopIdentity.h"
#include "platform/gui/ErrorReport.h"
#include "shell/CommandLine.h"
#include "shell/ConnectionSettingsDialog.h"
#include "shell/FakeDataFormUnit.h"
#include "shell/MainFormUnit.h"
#include "shell/WindowPlacement.h"
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#ifdef Q_OS_UNIX
#include <csignal>
#endif

using TestEnvironment::WaitFor;
using namespace std::chrono_literals;

namespace {

// Every test's session bus is the binary's own: the main window asks the
// keyring there, and only the keyring test starts one.
const auto* const g_privateBus = ::testing::AddGlobalTestEnvironment(new DesktopServices::PrivateSessionBus);

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnvironment::ClearSettings();
        TestEnvironment::RemoveIni();
        // As start-up makes it, reading the file in use; but every
        // conversation goes to a closed local port, and the test drives Tick.
        TMainConnectionDependencies hooks;
        hooks.Timer = false;
        hooks.ConnectionFactory = ConnectionsTo("127.0.0.1:1");
        Connection = std::make_unique<TMainConnection>(
            ConnectionSettingsFromFile([this] { return parts.Config.Path(); }), hooks);
        Delivery = Connection->RegisterAlertCallback([this](const QByteArray& data) { DeliveredAlerts << data; });
    }
    void TearDown() override
    {
        TestEnvironment::ClearSettings();
        TestEnvironment::RemoveIni();
    }

    std::unique_ptr<TMainForm> NewMainForm(const QByteArray& ini = QByteArray())
    {
        if (!ini.isEmpty())
            TestEnvironment::WriteIni(ini);
        return std::make_unique<TMainForm>(*Connection, parts.MainFormParts());
    }

    static void Store(const QString& path, const QVariant& value)
    {
        QSettings raw(SettingsOrganization, SettingsApplication);
        raw.setValue(path, value);
    }

    GuiTestParts parts;
    TFakeSoundPlayer& sound = parts.Sound;
    std::unique_ptr<TMainConnection> Connection;
    // Every alert text the main connection delivered, in order.
    QList<QByteArray> DeliveredAlerts;
    TSubscription Delivery;
};

// ---------------------------------------------------------------------------
// Login

using MainFormLoginTest = ShellTest;

TEST_F(MainFormLoginTest, EnterInEitherEditPressesLogin)
{
    auto form = NewMainForm();
    QSignalSpy pressed(form->LoginButton, &QPushButton::clicked);
    QTest::keyClick(form->UsernameEdit, Qt::Key_Return);
    EXPECT_EQ(pressed.count(), 1);
    QTest::keyClick(form->PasswordEdit, Qt::Key_Return);
    QTest::keyClick(form->PasswordEdit, Qt::Key_Enter);
    EXPECT_EQ(pressed.count(), 3);
    // The other button is not pressed by Enter.
    QSignalSpy reset(form->ResetConnectionButton, &QPushButton::clicked);
    QTest::keyClick(form->UsernameEdit, Qt::Key_Return);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(MainFormLoginTest, PrefixAndDigestFollowTheConfiguration)
{
    auto form = NewMainForm("[General]\nprefix=px_\npreprocess password=1\n");
    form->UsernameEdit->setText("bob");
    form->PasswordEdit->setText("");
    // Even an empty password goes as 32 lower-case hexadecimal digits.
    EXPECT_EQ(form->LoginCredentials(),
              std::make_pair(QByteArray("px_bob"), QByteArray("d41d8cd98f00b204e9800998ecf8427e")));
    form->PasswordEdit->setText("Secret");
    EXPECT_EQ(form->LoginCredentials().second, QByteArray("1e6947ac7fb3a9529a9726eb692c8cc5"));

    // Only exactly "1" asks for the digest; no prefix means the name as typed.
    form = NewMainForm("[General]\npreprocess password=yes\n");
    form->UsernameEdit->setText("bob");
    form->PasswordEdit->setText("Secret");
    EXPECT_EQ(form->LoginCredentials(), std::make_pair(QByteArray("bob"), QByteArray("Secret")));
}

TEST_F(MainFormLoginTest, TheConfigurationIsReadOnceAtStart)
{
    auto form = NewMainForm("[General]\nprefix=first_\n");
    TestEnvironment::WriteIni("[General]\nprefix=second_\n");
    form->UsernameEdit->setText("bob");
    EXPECT_EQ(form->LoginCredentials().first, QByteArray("first_bob"));
}

TEST_F(MainFormLoginTest, PasswordShowsTildesAndIsNeverStored)
{
    auto form = NewMainForm();
    form->show();
    QTest::keyClicks(form->PasswordEdit, "hunter2");
    EXPECT_EQ(form->PasswordEdit->text(), "hunter2");
    EXPECT_EQ(form->PasswordEdit->displayText(), "~~~~~~~");
    form->UsernameEdit->setText("alice");
    form->close();

    QSettings raw(SettingsOrganization, SettingsApplication);
    ASSERT_FALSE(raw.allKeys().isEmpty());
    for (const QString& key : raw.allKeys()) {
        EXPECT_FALSE(key.contains("password", Qt::CaseInsensitive)) << key.toStdString();
        EXPECT_FALSE(raw.value(key).toString().contains("hunter2")) << key.toStdString();
    }
}

TEST_F(MainFormLoginTest, StatusAndEncryptionLabelsFollowTheMainConnection)
{
    auto form = NewMainForm();
    EXPECT_EQ(form->StatusLabel->text(), Connection->Status());
    Connection->GoOffline();
    Connection->SetOfflineStatus("Replay: starting");
    EXPECT_EQ(form->StatusLabel->text(), "Replay: starting");
    EXPECT_EQ(form->EncryptionLabel->text(), "Not encrypted");
    form.reset();
    // A closed main window is no longer called back.
    Connection->SetOfflineStatus("Replay: ended");

    EXPECT_EQ(TMainForm::EncryptionText({true, "TLS 1.3"}), "Encrypted (TLS 1.3)");
    EXPECT_EQ(TMainForm::EncryptionText({true, ""}), "Not connected yet; TLS required");
}

TEST_F(MainFormLoginTest, ARecordingProblemStaysBesideTheStatus)
{
    auto form = NewMainForm();
    form->ShowRecordingProblem("cannot write to /full/alerts.tsv.gz: No space left on device");
    Connection->ResetConnection();
    EXPECT_EQ(form->StatusLabel->text(), Connection->Status() + "  (recording stopped)");
    QTextDocument tip; // the tooltip is text made safe as markup
    tip.setHtml(form->StatusLabel->toolTip());
    EXPECT_TRUE(tip.toPlainText().endsWith("No space left on device")) << tip.toPlainText().toStdString();
}

TEST(CommandLineTest, RecordingAReplayIsRefused)
{
    const TCommandLineOutcome outcome =
        ParseCommandLine({"tavisk-alerts", "--replay", "day.tsv.gz", "--record", "copy.tsv.gz"});
    EXPECT_FALSE(outcome.Options);
    EXPECT_EQ(outcome.ExitCode, 2);
    EXPECT_TRUE(outcome.Error.startsWith("--record and --replay cannot be used together"))
        << outcome.Error.toStdString();
}

// ---------------------------------------------------------------------------
// Title, design and placement

using MainFormDesignTest = ShellTest;

TEST_F(MainFormDesignTest, TitleComesFromTheConfigurationWithTheVersion)
{
    auto form = NewMainForm("[General]\ntitle=Desk Two\n");
    EXPECT_EQ(form->windowTitle(), "Desk Two " TAVISK_VERSION);
    TestEnvironment::RemoveIni();
    form = NewMainForm();
    EXPECT_EQ(form->windowTitle(), "Trading Alerts " TAVISK_VERSION);
}

TEST_F(MainFormDesignTest, StartsOnTheConnectionPageWithTheDesignedControls)
{
    auto form = NewMainForm();
    EXPECT_EQ(form->PageControl1->count(), 2);
    EXPECT_EQ(form->PageControl1->tabText(0), "Connection");
    EXPECT_EQ(form->PageControl1->tabText(1), "Windows");
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);
    EXPECT_EQ(form->UsernameEdit->geometry(), QRect(8, 64, 121, 21));
    EXPECT_EQ(form->ResetConnectionButton->text(), "Reset Connection");
    EXPECT_EQ(form->ConfigureExternalLinkingButton->text(), "Configure External Linking");
    EXPECT_EQ(form->AlertWindowsListBox->selectionMode(), QAbstractItemView::SingleSelection);
    // Without a configuration the exclude and sound controls are hidden.
    EXPECT_TRUE(form->VantorExcludeButton->isHidden());
    EXPECT_TRUE(form->PriceSpikeSoundCheckBox->isHidden());
    EXPECT_TRUE(form->SetupSoundButton->isHidden());
    EXPECT_FALSE(form->SetupSoundButton->isEnabled());

    form = NewMainForm("[General]\nexclude list=1\n");
    EXPECT_FALSE(form->VantorExcludeButton->isHidden());
}

TEST_F(MainFormDesignTest, BottomRowFollowsTheBottomEdgeAndTheListGrows)
{
    auto form = NewMainForm("[General]\nsound=1\n");
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->PageControl1->setCurrentIndex(1);
    QWidget* page = form->AlertWindowsListBox->parentWidget();
    const QSize pageBefore = page->size();
    const QRect listBefore = form->AlertWindowsListBox->geometry();
    const QRect fontBefore = form->SetFontButton->geometry();
    const QRect checkBefore = form->PriceSpikeSoundCheckBox->geometry();

    form->resize(form->width() + 60, form->height() + 40);
    ASSERT_TRUE(TestEnvironment::WaitFor([&] { return page->size() != pageBefore; }));
    const QSize grown = page->size() - pageBefore;
    EXPECT_EQ(form->AlertWindowsListBox->geometry(), QRect(listBefore.topLeft(), listBefore.size() + grown));
    EXPECT_EQ(form->SetFontButton->geometry(), fontBefore.translated(0, grown.height()));
    EXPECT_EQ(form->PriceSpikeSoundCheckBox->geometry(), checkBefore.translated(0, grown.height()));
}

TEST_F(MainFormDesignTest, StoredPositionIsMovedOntoTheMonitor)
{
    for (const auto& [left, top] : {std::pair{100000, -500}, std::pair{INT_MAX, INT_MIN}}) {
        Store("Main/Left", left);
        Store("Main/Top", top);
        auto form = NewMainForm();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_EQ(form->frameGeometry().right(), screen.right()) << left;
        EXPECT_EQ(form->frameGeometry().top(), screen.top()) << top;
    }
}

// ---------------------------------------------------------------------------
// Window placement: the monitor rule on rectangles

TEST(WindowPlacementTest, MonitorRuleKeepsTheSizeAndLetsTheNearEdgeWin)
{
    const QRect monitor(0, 0, 1000, 800);
    // Inside: unchanged.
    EXPECT_EQ(FitOnMonitor(QRect(10, 20, 300, 200), monitor), QRect(10, 20, 300, 200));
    // Past the right and bottom edges: moved back inside.
    EXPECT_EQ(FitOnMonitor(QRect(900, 700, 300, 200), monitor), QRect(700, 600, 300, 200));
    // Before the left and top edges: moved to them.
    EXPECT_EQ(FitOnMonitor(QRect(-50, -10, 300, 200), monitor), QRect(0, 0, 300, 200));
    // Wider than the monitor and starting before it: the left edge wins.
    EXPECT_EQ(FitOnMonitor(QRect(-50, 0, 1200, 200), monitor), QRect(0, 0, 1200, 200));
    // Wider than the monitor but starting on it: aligned to the right edge.
    EXPECT_EQ(FitOnMonitor(QRect(10, 0, 1200, 200), monitor), QRect(-200, 0, 1200, 200));
    // A second monitor to the right has its own edges.
    EXPECT_EQ(FitOnMonitor(QRect(1900, 10, 300, 200), QRect(1000, 0, 1000, 800)), QRect(1700, 10, 300, 200));
    // Edges at the integer limits do not wrap round.
    EXPECT_EQ(FitOnMonitor(QRect(QPoint(INT_MAX - 299, INT_MIN), QPoint(INT_MAX, INT_MIN + 199)), monitor),
              QRect(700, 0, 300, 200));
}

// Windows with no placement of their own, eight of them as in the example
// configuration: beside the main window and never on it, inside the work
// area, and each window's title bar clear of the windows opened after it.
TEST(WindowPlacementTest, WindowsWithoutAPlacementOpenSideBySideClearOfTheMainWindow)
{
    const QSize frame(401, 514);
    const QRect main(226, 197, 330, 330);
    for (const QRect& work : {QRect(0, 0, 1600, 970), QRect(1920, 0, 1920, 1050), QRect(0, 0, 800, 600)}) {
        const QList<QRect> frames = LayOutClearOf(8, frame, work, main.translated(work.topLeft()));
        ASSERT_EQ(frames.size(), 8);
        // A work area too small to keep clear of the main window still
        // holds every window, one a little below the other.
        const bool roomBeside = work.width() >= 1600;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), frame);
            EXPECT_TRUE(work.contains(frames[i])) << i << " in " << work.width();
            if (i > 0) {
                EXPECT_NE(frames[i].topLeft(), frames[i - 1].topLeft());
            }
            if (!roomBeside)
                continue;
            EXPECT_FALSE(frames[i].intersects(main.translated(work.topLeft()))) << i << " in " << work.width();
            const QRect titleBar(frames[i].topLeft(), QSize(frame.width(), 30));
            for (qsizetype later = i + 1; later < frames.size(); ++later)
                EXPECT_FALSE(frames[later].intersects(titleBar)) << i << " under " << later << " in " << work.width();
        }
    }
    EXPECT_TRUE(LayOutClearOf(0, frame, QRect(0, 0, 800, 600), main).isEmpty());
}

// ---------------------------------------------------------------------------
// Settings

using MainFormSettingsTest = ShellTest;

TEST_F(MainFormSettingsTest, ClosingSavesTheMainSettingsAndTheNextStartReadsThem)
{
    const QByteArray ini = "[General]\nsound=1\n";
    auto form = NewMainForm(ini);
    form->UsernameEdit->setText("alice");
    form->PriceSpikeSoundCheckBox->click();
    form->SoundFileChooser = [](QWidget*, const QString&, const QString&) { return QString("/sounds/spike.wav"); };
    form->SetupSoundButtonClick();
    form->move(40, 50);
    QSignalSpy closed(form.get(), &TMainForm::Closed);
    form->show();
    form->close();
    EXPECT_EQ(closed.count(), 1);
    const QFont alertFont = form->AlertFont();
    form.reset();

    form = NewMainForm(ini);
    EXPECT_EQ(form->UsernameEdit->text(), "alice");
    EXPECT_EQ(form->SoundFileName(), "/sounds/spike.wav");
    EXPECT_TRUE(form->PriceSpikeSoundCheckBox->isChecked());
    EXPECT_TRUE(form->SetupSoundButton->isEnabled());
    EXPECT_EQ(form->pos(), QPoint(40, 50));
    EXPECT_EQ(form->AlertFont().family(), alertFont.family());
    EXPECT_EQ(form->AlertFont().pointSize(), alertFont.pointSize());
    QSettings raw(SettingsOrganization, SettingsApplication);
    EXPECT_EQ(raw.value("Main/EnableSound").toString(), "1");
}

TEST_F(MainFormSettingsTest, StoredFontIsTheAlertFontNotTheWindows)
{
    Store("Main/FontName", "Courier New");
    Store("Main/FontSize", 14);
    auto form = NewMainForm();
    EXPECT_EQ(form->AlertFont().family(), "Courier New");
    EXPECT_EQ(form->AlertFont().pointSize(), 14);
    EXPECT_NE(form->font().pointSize(), 14);
}

TEST_F(MainFormSettingsTest, TheTradersNotifyChoiceWinsOverTheFileOnceMade)
{
    const QByteArray ini = "[General]\nwindow count=2\n[Alert Window 0]\nsubscription=a\nnotify=1\n"
                           "[Alert Window 1]\nsubscription=b\n";
    auto form = NewMainForm(ini);
    TAlertForm* notifying = form->AlertWindows().at(0);
    EXPECT_TRUE(notifying->Notifying());
    EXPECT_FALSE(form->AlertWindows().at(1)->Notifying());
    notifying->NotifyAction->trigger();
    EXPECT_FALSE(notifying->Notifying());
    form = NewMainForm(ini);
    EXPECT_FALSE(form->AlertWindows().at(0)->Notifying());
    EXPECT_FALSE(form->AlertWindows().at(1)->Notifying()) << "untouched, the file still decides";
}

TEST_F(MainFormSettingsTest, ValuesOfTheWrongFormFallBackToTheDefaults)
{
    Store("Main/FontSize", "big");
    Store("Main/Left", "left");
    Store("Main/Top", "12.5");
    Store("Main/EnableSound", "maybe");
    auto form = NewMainForm("[General]\nsound=1\n");
    EXPECT_EQ(form->AlertFont().pointSize(), form->font().pointSize());
    EXPECT_EQ(form->AlertFont().family(), form->font().family());
    EXPECT_EQ(form->pos(), QPoint(226, 197));
    EXPECT_FALSE(form->PriceSpikeSoundCheckBox->isChecked());
    EXPECT_FALSE(form->SetupSoundButton->isEnabled());
}

#if defined(TAVISK_CLIENT_BIN) && defined(Q_OS_UNIX)
// The client itself, ended by SIGTERM as a desktop session's end or a service
// manager ends it: the settings are saved as on a close. The signal is
// blocked in the child until the client takes it over, so sending it at once
// is no race with the client's start.
TEST(ClientProcessTest, TerminationSignalEndsInOrderAndSavesTheSettings)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("work"));
    QFile ini(home.filePath("work/Braxo.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[General]\nwindow count=1\n[Alert Window 0]\nsubscription=sigterm\n");
    ini.close();
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(home.filePath("work"));
    client.setChildProcessModifier([] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
    });
    client.start(TAVISK_CLIENT_BIN, {});
    ASSERT_TRUE(client.waitForStarted(10000));
    client.terminate();
    ASSERT_TRUE(client.waitForFinished(60000)) << "still running";
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const QSettings saved(home.filePath("config/Velmora/Tavisk Alerts.conf"), QSettings::IniFormat);
    EXPECT_TRUE(saved.contains("Main/FontName"));
    EXPECT_TRUE(saved.contains("Window:sigterm/Width"));
    EXPECT_EQ(saved.value("Window:sigterm/Visible").toString(), "1") << "saved before the windows closed";
}
#endif

// ---------------------------------------------------------------------------
// Price-spike sound

class PriceSpikeSoundTest : public ShellTest {
protected:
    std::unique_ptr<TMainForm> SoundForm(const QByteArray& ini, bool enabled)
    {
        Store("Main/EnableSound", enabled ? "1" : "0");
        auto form = NewMainForm(ini);
        parts.Ticks = [this] {
            ++tickReads;
            return tick += 20;
        };
        return form;
    }
    quint32 tick = 0;
    int tickReads = 0;
};

TEST_F(PriceSpikeSoundTest, SilentUnlessTheConfigurationOffersSound)
{
    for (const QByteArray& ini :
         {QByteArray(), QByteArray("[General]\nsound=0\n"), QByteArray("[General]\nsound=yes\n")}) {
        auto form = SoundForm(ini, true);
        EXPECT_TRUE(form->PriceSpikeSoundCheckBox->isHidden());
        EXPECT_TRUE(form->SetupSoundButton->isHidden());
        form->SoundDelaySource = [] { return 100; };
        form->PlayPriceSpikeSound();
    }
    EXPECT_EQ(sound.Beeps, 0);
    EXPECT_TRUE(sound.Played.isEmpty());
    EXPECT_EQ(tickReads, 0);
}

TEST_F(PriceSpikeSoundTest, PlaysOnlyWhileChecked)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    ASSERT_FALSE(form->PriceSpikeSoundCheckBox->isHidden());
    // Not on the page that shows: the check box's own state still counts.
    ASSERT_EQ(form->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(form->PriceSpikeSoundCheckBox->isChecked());
    EXPECT_TRUE(form->SetupSoundButton->isEnabled());
    form->PlayPriceSpikeSound();
    EXPECT_EQ(sound.Beeps, 1);

    form->PriceSpikeSoundCheckBox->click();
    EXPECT_FALSE(form->SetupSoundButton->isEnabled());
    form->PlayPriceSpikeSound();
    EXPECT_EQ(sound.Beeps, 1);
}

TEST_F(PriceSpikeSoundTest, WaitsTheFakeDataDelayBeforePlaying)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    form->SoundFileChooser = [](QWidget*, const QString&, const QString&) { return QString("/s/spike.wav"); };
    form->SetupSoundButtonClick();
    sound.Played.clear();
    TFakeDataForm fakeData(*Connection, parts.Config.Path());
    form->SoundDelaySource = [&fakeData] { return fakeData.SoundDelay(); };

    int readsWhenPlayed = -1;
    sound.DuringPlay = [&] { readsWhenPlayed = tickReads; };
    fakeData.SoundDelayEdit->setText("100");
    form->PlayPriceSpikeSound();
    EXPECT_EQ(sound.Played, QStringList{"/s/spike.wav"});
    // Start plus five reads of 20 ms each: the delay ran to its end first.
    EXPECT_EQ(readsWhenPlayed, 6);

    // A non-number, 0 or a negative number plays at once.
    for (const char* delay : {"soon", "0", "-40", ""}) {
        tickReads = 0;
        fakeData.SoundDelayEdit->setText(delay);
        form->PlayPriceSpikeSound();
        EXPECT_EQ(tickReads, 0) << delay;
    }
    EXPECT_EQ(sound.Played.size(), 5);
}

TEST_F(PriceSpikeSoundTest, SpikesWhileOneWaitsOrSoundsJoinIt)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    form->SoundFileChooser = [](QWidget*, const QString&, const QString&) { return QString("/s/spike.wav"); };
    form->SetupSoundButtonClick();
    sound.Played.clear();
    form->SoundDelaySource = [] { return 100; };

    // A spike on every turn of the event loop, while the first one waits and while it sounds.
    int spikes = 0;
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        ++spikes;
        form->PlayPriceSpikeSound();
    });
    stream.start(0);
    sound.DuringPlay = [] { QCoreApplication::processEvents(); };
    form->PlayPriceSpikeSound();
    stream.stop();
    EXPECT_GT(spikes, 3);
    EXPECT_EQ(sound.Played.size(), 1);

    // The next spike after it has its own sound.
    form->PlayPriceSpikeSound();
    EXPECT_EQ(sound.Played.size(), 2);
}

TEST_F(PriceSpikeSoundTest, QuittingCutsTheDelayShortAndNothingSounds)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    form->SoundDelaySource = [] { return 60000; };
    // Time hardly moves: only the quit can end the wait before the bound.
    parts.Ticks = [this] { return quint32(++tickReads > 100 ? 60000 : 0); };
    bool returned = false;
    QTimer::singleShot(0, form.get(), [&] {
        // The main window closes while the spike waits: the program quits.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        form->PlayPriceSpikeSound();
        returned = true;
    });
    QApplication::exec();
    EXPECT_TRUE(returned);
    EXPECT_LT(tickReads, 100);
    EXPECT_EQ(sound.Beeps, 0);
}

TEST_F(PriceSpikeSoundTest, AFileThatCannotPlayBeepsAndTheLogSaysWhyOnce)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    form->SoundFileChooser = [](QWidget*, const QString&, const QString&) { return QString("/s/gone.wav"); };
    QStringList logged;
    auto debugSink = std::make_unique<TDebugSinkScope>([&](const QString& line) { logged << line; });
    sound.Unplayable = "there is no such file";
    form->SetupSoundButtonClick();
    form->PlayPriceSpikeSound();
    form->PlayPriceSpikeSound();
    sound.Unplayable = "there is no audio output device";
    form->PlayPriceSpikeSound();
    debugSink.reset();
    EXPECT_EQ(sound.Played.size(), 4);
    EXPECT_EQ(sound.Beeps, 4);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged[0], "Price-spike sound: \"/s/gone.wav\" cannot be played (there is no such file); the default "
                         "beep sounds instead.");
    EXPECT_TRUE(logged[1].contains("(there is no audio output device)"));
}

TEST_F(PriceSpikeSoundTest, CancelledSelectSoundKeepsTheFileAndStillPlaysIt)
{
    auto form = SoundForm("[General]\nsound=1\n", true);
    QString askedDirectory, askedFile;
    QString answer;
    form->SoundFileChooser = [&](QWidget*, const QString& directory, const QString& preselected) {
        askedDirectory = directory;
        askedFile = preselected;
        return answer;
    };

    // Nothing chosen yet: the dialog starts in the current directory; cancel beeps.
    form->SetupSoundButton->click();
    EXPECT_EQ(askedDirectory, QDir::currentPath());
    EXPECT_TRUE(askedFile.isEmpty());
    EXPECT_EQ(sound.Beeps, 1);
    EXPECT_TRUE(form->SoundFileName().isEmpty());

    const QString chosen = QDir(TestEnvironment::WorkDir()).filePath("sounds/bell.wav");
    answer = chosen;
    form->SetupSoundButton->click();
    EXPECT_EQ(form->SoundFileName(), chosen);
    EXPECT_EQ(sound.Played, QStringList{chosen});

    // Cancel: starts at the chosen file, keeps it and plays it again.
    answer.clear();
    form->SetupSoundButton->click();
    EXPECT_EQ(askedDirectory, QDir(TestEnvironment::WorkDir()).filePath("sounds"));
    EXPECT_EQ(askedFile, "bell.wav");
    EXPECT_EQ(form->SoundFileName(), chosen);
    EXPECT_EQ(sound.Played, (QStringList{chosen, chosen}));
    EXPECT_EQ(sound.Beeps, 1);
}

TEST_F(PriceSpikeSoundTest, DelayCountsAcrossTheTickWrap)
{
    quint32 now = 0xFFFFFFF0u;
    int reads = 0;
    TPriceSpikePlayer player(sound, [&] {
        ++reads;
        const quint32 value = now;
        now += 8;
        return value;
    });
    player.Delay(40);
    // Start at ...F0, then F8, 00, 08, 10, 18: the sixth read is 40 ms on.
    EXPECT_EQ(reads, 6);

    reads = 0;
    now = 0x7FFFFFF8u;
    player.Delay(16);
    EXPECT_EQ(reads, 3);
}

TEST_F(PriceSpikeSoundTest, DelayHandlesPendingEventsEvenWhenNoTimeIsAsked)
{
    TPriceSpikePlayer player(sound);
    QObject context;
    bool handled = false;
    QTimer::singleShot(0, &context, [&] { handled = true; });
    player.Delay(0);
    EXPECT_TRUE(handled);
}

TEST_F(PriceSpikeSoundTest, DelayOnTheRealClockWaitsAtLeastItsTime)
{
    TPriceSpikePlayer player(sound);
    QElapsedTimer clock;
    clock.start();
    player.Delay(30);
    EXPECT_GE(clock.elapsed(), 29);
}

// ---------------------------------------------------------------------------
// Fake data form

using FakeDataFormTest = ShellTest;

TEST_F(FakeDataFormTest, ShownOnlyWhenDebugIsOne)
{
    EXPECT_TRUE(TFakeDataForm(*Connection, parts.Config.Path()).isHidden());
    TestEnvironment::WriteIni("[General]\ndebug=yes\n");
    EXPECT_TRUE(TFakeDataForm(*Connection, parts.Config.Path()).isHidden());
    TestEnvironment::WriteIni("[general]\nDEBUG=1\n");
    TFakeDataForm shown(*Connection, parts.Config.Path());
    EXPECT_FALSE(shown.isHidden());
    EXPECT_EQ(shown.windowTitle(), "Fake Data");
}

TEST_F(FakeDataFormTest, SendDeliversTheAlertAsIfFromTheServer)
{
    TFakeDataForm form(*Connection, parts.Config.Path());
    DeliveredAlerts.clear();
    form.SubscriptionEdit->setText("STRIKE");
    form.DataEdit->setText("symbol=ABC&last=10.5&prev_close=10");
    form.SendButton->click();
    ASSERT_EQ(DeliveredAlerts.size(), 1);
    EXPECT_EQ(DeliveredAlerts.last(), QByteArray("STRIKE\r\nsymbol=ABC&last=10.5&prev_close=10"));
    // The texts stay, Enter sends again, and an empty data line goes too.
    form.DataEdit->clear();
    QTest::keyClick(form.DataEdit, Qt::Key_Return);
    ASSERT_EQ(DeliveredAlerts.size(), 2);
    EXPECT_EQ(DeliveredAlerts.last(), QByteArray("STRIKE\r\n"));
}

TEST_F(FakeDataFormTest, DuplicateCopiesTheTextsButNotTheDelay)
{
    TFakeDataForm form(*Connection, parts.Config.Path());
    ASSERT_TRUE(form.isHidden());
    form.SubscriptionEdit->setText("TOP");
    form.DataEdit->setText("symbol=XYZ");
    form.SoundDelayEdit->setText("250");
    form.DuplicateButton->click();

    QPointer<TFakeDataForm> copy;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* other = qobject_cast<TFakeDataForm*>(window); other && other != &form && !other->isHidden())
            copy = other;
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->SubscriptionEdit->text(), "TOP");
    EXPECT_EQ(copy->DataEdit->text(), "symbol=XYZ");
    EXPECT_TRUE(copy->SoundDelayEdit->text().isEmpty());
    EXPECT_EQ(copy->SoundDelay(), 0);

    DeliveredAlerts.clear();
    copy->SendButton->click();
    EXPECT_EQ(DeliveredAlerts, QList<QByteArray>{"TOP\r\nsymbol=XYZ"});

    // A copy is freed when closed.
    copy->close();
    EXPECT_TRUE(TestEnvironment::WaitFor([&] { return copy.isNull(); }));
}

TEST_F(FakeDataFormTest, TheStartUpFormHidesOnCloseAndKeepsItsDelay)
{
    QPointer<TFakeDataForm> copy;
    {
        TFakeDataForm form(*Connection, parts.Config.Path());
        form.show();
        form.SoundDelayEdit->setText(" 300 ");
        EXPECT_FALSE(form.close());
        EXPECT_TRUE(form.isHidden());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(form.SoundDelay(), 300);
        copy = form.DuplicateButtonClick();
        ASSERT_TRUE(copy);
    }
    // Copies left open go with the start-up form.
    EXPECT_TRUE(copy.isNull());
}

TEST_F(FakeDataFormTest, DelayFieldReadsDecimalIntegersOnly)
{
    TFakeDataForm form(*Connection, parts.Config.Path());
    const std::pair<const char*, int> cases[] = {{"250", 250}, {"-5", -5}, {"", 0},
                                                 {"abc", 0},   {"1.5", 0}, {"0x20", 0}};
    for (const auto& [text, delay] : cases) {
        form.SoundDelayEdit->setText(text);
        EXPECT_EQ(form.SoundDelay(), delay) << text;
    }
}

// ---------------------------------------------------------------------------
// A missing or unreadable configuration file

class MainFormConfigurationTest : public ShellTest {
protected:
    void TearDown() override
    {
        QDir(UserConfigFolder()).removeRecursively();
        QDir().rmdir(QDir(TestEnvironment::WorkDir()).filePath("Braxo.ini"));
        QFile::remove(m_example);
        parts.Config.Use(ConfigFileName);
        ShellTest::TearDown();
    }
    const QString m_example = TestEnvironment::WorkDir() + "/example.ini";
};

TEST_F(MainFormConfigurationTest, NoneFoundSaysWhereItLookedAndTheCreatedOneOpensItsWindows)
{
    auto form = NewMainForm();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_FALSE(form->ConfigurationNotice->isHidden());
    EXPECT_EQ(form->ConfigurationNoticeHeading->text(), "No configuration file was found");
    const QString notice = form->ConfigurationNoticeLabel->text();
    for (const QString& place : ConfigSearchPlaces())
        EXPECT_TRUE(notice.contains(place)) << place.toStdString();
    // The pages keep their designed height below the notice.
    EXPECT_EQ(form->PageControl1->height(), 271);

    form->ExampleConfigSource = [] { return QString(); };
    form->CreateConfigurationButton->click();
    EXPECT_TRUE(form->ConfigurationNoticeLabel->text().contains("The example configuration is not installed."));
    EXPECT_FALSE(QFileInfo::exists(UserConfigFile()));

    QFile example(m_example);
    ASSERT_TRUE(example.open(QIODevice::WriteOnly));
    example.write("[General]\ntitle=Made\nwindow count=2\nsound=1\n[Connection]\naddress=127.0.0.1:2\n"
                  "[Alert Window 0]\nsubscription=made-a\ntitle=First\n"
                  "[Alert Window 1]\nsubscription=made-b\ndisplay=symbol\n");
    example.close();
    form->ExampleConfigSource = [this] { return m_example; };
    form->CreateConfigurationButton->click();

    EXPECT_TRUE(form->ConfigurationNotice->isHidden());
    EXPECT_EQ(parts.Config.Path(), UserConfigFile());
    ASSERT_EQ(form->AlertWindows().size(), 2);
    EXPECT_TRUE(form->AlertWindows().constLast()->isVisible());
    EXPECT_EQ(form->AlertWindowsListBox->item(0)->text(), "First");
    EXPECT_EQ(form->windowTitle(), "Made " TAVISK_VERSION);
    EXPECT_FALSE(form->PriceSpikeSoundCheckBox->isHidden());
    EXPECT_EQ(Connection->ServerAddress(), "127.0.0.1:2");
}

TEST_F(MainFormConfigurationTest, AFoundFileShowsNoNoticeAndAnUnreadableOneIsNamed)
{
    auto form = NewMainForm("[General]\ntitle=Found\n");
    EXPECT_TRUE(form->ConfigurationNotice->isHidden());
    EXPECT_EQ(form->size(), QSize(314, 271));

    TestEnvironment::RemoveIni();
    const QString unreadable = QDir(TestEnvironment::WorkDir()).filePath("Braxo.ini");
    ASSERT_TRUE(QDir().mkdir(unreadable));
    form = NewMainForm();
    ASSERT_FALSE(form->ConfigurationNotice->isHidden());
    EXPECT_TRUE(form->ConfigurationNoticeLabel->text().startsWith("The configuration file " + unreadable));
    EXPECT_TRUE(form->CreateConfigurationButton->isHidden());
}

// Before Login the trader sees which file is read and where it leads; a file
// in the current folder that hides the per-user one is pointed out.
TEST_F(MainFormConfigurationTest, TheConnectionPageNamesTheFileAndWhereLoginGoes)
{
    const QString cwdFile = QDir(TestEnvironment::WorkDir()).filePath("Braxo.ini");
    QDir().mkpath(UserConfigFolder());
    QFile user(UserConfigFile());
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("[Connection]\naddress=user.example:7001\n");
    user.close();
    TestEnvironment::WriteIni("[Connection]\naddress=127.0.0.1:7002\ntls peer name=alerts\n");
    parts.Config.Use(LocateConfigFile(QString()));
    auto form = NewMainForm();
    EXPECT_EQ(form->ConfigFileEdit->text(), cwdFile);
    EXPECT_EQ(form->ServerEdit->text(), "127.0.0.1:7002, TLS");
    EXPECT_FALSE(form->ConfigShadowLabel->isHidden());
    EXPECT_TRUE(form->ConfigShadowLabel->text().endsWith("used instead of your own " + UserConfigFile()));
    EXPECT_EQ(form->ConfigFileEdit->accessibleName(), "Configuration file");
    EXPECT_EQ(form->ServerEdit->accessibleName(), "Server");

    TestEnvironment::RemoveIni();
    parts.Config.Use(LocateConfigFile(QString()));
    form = NewMainForm();
    EXPECT_EQ(form->ConfigFileEdit->text(), UserConfigFile());
    EXPECT_TRUE(form->ConfigShadowLabel->isHidden());
    EXPECT_EQ(form->ServerEdit->text(), "user.example:7001, not encrypted");

    TestEnvironment::WriteIni("[Connection]\nhttp tunnel url=https://me:s3cret@tunnel.example/stream\nproxy=proxy.lan\n"
                              "socks server=socks.lan\n");
    parts.Config.Use(cwdFile);
    form = NewMainForm();
    EXPECT_EQ(form->ServerEdit->text(),
              "HTTP tunnel https://me:***@tunnel.example/stream, TLS, through HTTP proxy proxy.lan:8080");
    TestEnvironment::WriteIni("[Connection]\nsocks server=socks.lan\nsocks level=4\n");
    form = NewMainForm();
    EXPECT_EQ(form->ServerEdit->text(), "127.0.0.1:9339, not encrypted, through SOCKS 4 proxy socks.lan:1080");

    TestEnvironment::RemoveIni();
    QFile::remove(UserConfigFile());
    parts.Config.Use(LocateConfigFile(QString()));
    form = NewMainForm();
    EXPECT_EQ(form->ConfigFileEdit->text(), "none (built-in defaults)");
    EXPECT_EQ(form->ServerEdit->text(), "127.0.0.1:9339, not encrypted");
    // The built-in server's line is read whole, not cut.
    EXPECT_LT(form->ServerEdit->fontMetrics().horizontalAdvance(form->ServerEdit->text()),
              form->ServerEdit->contentsRect().width() - 4);
}

// The dialog saves only what the reader accepts, changing only the lines of
// the keys changed, and the next conversation goes where it says; a file the
// trader may not write is left alone and a per-user copy offered instead.
TEST_F(MainFormConfigurationTest, TheSettingsDialogSavesWhatTheReaderAcceptsForTheNextConversation)
{
    const QString cwdFile = QDir(TestEnvironment::WorkDir()).filePath("Braxo.ini");
    const QByteArray original = "; my desk\r\n[Connection]\r\naddress=127.0.0.1:7001\r\ncustom=kept\r\n";
    TestEnvironment::WriteIni(original);
    parts.Config.Use(cwdFile);
    auto form = NewMainForm();
    form->SettingsButton->click();
    TConnectionSettingsDialog* dialog = form->SettingsDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->Field("address")->text(), "127.0.0.1:7001");
    // A screen reader names every field by its label.
    for (const QLineEdit* edit : dialog->findChildren<QLineEdit*>())
        EXPECT_FALSE(edit->accessibleName().isEmpty()) << edit->placeholderText().toStdString();
    EXPECT_EQ(dialog->Field("socks port")->accessibleName(), "SOCKS port");

    dialog->Field("socks server")->setText("socks.lan");
    dialog->Field("socks port")->setText("70000");
    dialog->SaveButton->click();
    EXPECT_EQ(dialog->ProblemLabel->text(), "SOCKS port: 70000 is not a port number (1 to 65535).");
    EXPECT_EQ(FileBytes(cwdFile), original);

    dialog->Field("socks server")->clear();
    dialog->Field("socks port")->clear();
    dialog->Field("address")->setText("127.0.0.1:7002");
    dialog->ApplyButton->click();
    EXPECT_EQ(FileBytes(cwdFile), "; my desk\r\n[Connection]\r\naddress=127.0.0.1:7002\r\ncustom=kept\r\n");
    EXPECT_TRUE(WaitFor([&] { return Connection->ServerAddress() == "127.0.0.1:7002"; }));
    EXPECT_EQ(form->ServerEdit->text(), "127.0.0.1:7002, not encrypted");
    EXPECT_TRUE(WaitFor([&] { return !form->SettingsDialog(); })) << "closed once applied";

    form->SettingsButton->click();
    dialog = form->SettingsDialog();
    QStringList asked;
    dialog->UserCopyConfirmer = [&](QWidget*, const QString& question) { return asked << question, true; };
    dialog->SaveFile = [&](const QString& path, const QByteArray& bytes) {
        return path == cwdFile
                   ? TSaveResult{TSaveOutcome::NotWritable, "The file " + path + " cannot be changed by you."}
                   : SaveFileReplacing(path, bytes);
    };
    dialog->Field("address")->setText("127.0.0.1:7003");
    dialog->SaveButton->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith("The file " + cwdFile + " cannot be changed by you.")) << asked[0].toStdString();
    EXPECT_TRUE(asked[0].contains(UserConfigFile()));
    EXPECT_EQ(parts.Config.Path(), UserConfigFile());
    EXPECT_EQ(FileBytes(UserConfigFile()), "; my desk\r\n[Connection]\r\naddress=127.0.0.1:7003\r\ncustom=kept\r\n");
    Connection->ResetConnection();
    EXPECT_TRUE(WaitFor([&] { return Connection->ServerAddress() == "127.0.0.1:7003"; }));

    // The TLS box keeps the file's own "tls" while it says what the box
    // shows, never saves TLS off under a ticked box, and shows a fault the
    // file has at once. Saving judges the file as it is then, hand edits
    // made meanwhile included, and writes only the changed keys over them.
    const auto write = [](const QByteArray& bytes) {
        QFile file(UserConfigFile());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    const auto reopen = [&] {
        if (form->SettingsDialog())
            form->SettingsDialog()->close();
        EXPECT_TRUE(WaitFor([&] { return !form->SettingsDialog(); }));
        form->SettingsButton->click();
        return form->SettingsDialog();
    };
    const QByteArray pin = "tls fingerprint=" + QByteArray(64, 'a') + "\n";
    ASSERT_TRUE(write("[Connection]\naddress=127.0.0.1:7003\n" + pin));
    dialog = reopen();
    dialog->Field("address")->setText("127.0.0.1:7004");
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()), "[Connection]\naddress=127.0.0.1:7004\n" + pin);

    dialog = reopen();
    dialog->Field("tls fingerprint")->clear();
    dialog->SaveButton->click();
    EXPECT_TRUE(ReadConnectionSettings(UserConfigFile()).Settings.Tls.Enabled)
        << FileBytes(UserConfigFile()).toStdString();

    const QByteArray offButPinned = "[Connection]\naddress=127.0.0.1:7003\ntls=0\n" + pin;
    ASSERT_TRUE(write(offButPinned));
    dialog = reopen();
    EXPECT_FALSE(dialog->TlsCheckBox->isChecked());
    EXPECT_TRUE(dialog->ProblemLabel->text().startsWith("Use TLS:")) << dialog->ProblemLabel->text().toStdString();
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()), offButPinned);
    dialog->TlsCheckBox->click();
    dialog->SaveButton->click();
    EXPECT_EQ(ReadConnectionSettings(UserConfigFile()).Problem, "");

    ASSERT_TRUE(write("[Connection]\naddress=127.0.0.1:7003\n"));
    dialog = reopen();
    ASSERT_TRUE(write("[Connection]\naddress=127.0.0.1:7003\n; noted by hand\nhttp tunnel url=http://t/s\n"));
    dialog->Field("address")->setText("127.0.0.1:7005");
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()),
              "[Connection]\naddress=127.0.0.1:7005\n; noted by hand\nhttp tunnel url=http://t/s\n");
    ASSERT_TRUE(write("[Connection]\nhttp tunnel url=https://t/s\n"));
    dialog = reopen();
    ASSERT_TRUE(write("[Connection]\ntls=1\nhttp tunnel url=https://t/s\n"));
    dialog->Field("http tunnel url")->setText("http://t/s");
    dialog->SaveButton->click();
    EXPECT_TRUE(dialog->ProblemLabel->text().startsWith("Use TLS:")) << dialog->ProblemLabel->text().toStdString();
    dialog->SaveButton->click();
    EXPECT_TRUE(dialog->ProblemLabel->text().startsWith("HTTP tunnel URL:"))
        << dialog->ProblemLabel->text().toStdString();
    EXPECT_EQ(FileBytes(UserConfigFile()), "[Connection]\ntls=1\nhttp tunnel url=https://t/s\n");

    // A hand edit that turned TLS off meanwhile is not saved under a ticked
    // box: the box follows the file, and the trader saves again.
    ASSERT_TRUE(write("[Connection]\ntls=1\n"));
    dialog = reopen();
    ASSERT_TRUE(write("[Connection]\ntls=0\n"));
    dialog->Field("address")->setText("127.0.0.1:7002");
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()), "[Connection]\ntls=0\n");
    EXPECT_FALSE(dialog->TlsCheckBox->isChecked());
    EXPECT_TRUE(dialog->ProblemLabel->text().startsWith("Use TLS:")) << dialog->ProblemLabel->text().toStdString();
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()), "[Connection]\ntls=0\naddress=127.0.0.1:7002\n");

    // A file made and put in use while the dialog is open is the one edited.
    parts.Config.Use(QString());
    QFile::remove(UserConfigFile());
    dialog = reopen();
    ASSERT_TRUE(write("[General]\nwindow count=0\n[Connection]\naddress=127.0.0.1:7003\n"));
    parts.Config.Use(UserConfigFile());
    dialog->Field("address")->setText("127.0.0.1:7006");
    dialog->SaveButton->click();
    EXPECT_EQ(FileBytes(UserConfigFile()), "[General]\nwindow count=0\n[Connection]\naddress=127.0.0.1:7006\n");
}

// Against gnome-keyring-daemon on the test's own bus, and the reference
// server: remembered at Login, used by the next start, forgotten when the
// box is cleared; never in the per-user settings.
TEST_F(ShellTest, ARememberedPasswordLogsInAtTheNextStartAndClearingTheBoxForgetsIt)
{
    TAV_SKIP_WITHOUT("dbus-daemon", "gnome-keyring-daemon", "secret-tool");
    using namespace ReferenceServerKit;
    ReferenceServer server(TAVISK_SERVER_BIN);
    ASSERT_TRUE(server.Start());
    TestEnvironment::WriteIni("[Connection]\naddress=" + server.Address() + "\n");
    const QStringList entry = {"server", KeyringService, "user", "trader@" + server.Address()};
    const auto start = [&](TMainConnection& connection) {
        auto form = std::make_unique<TMainForm>(connection, parts.MainFormParts());
        EXPECT_TRUE(WaitFor([&] {
            return !form->RememberPasswordCheckBox->toolTip().isEmpty() || form->RememberPasswordCheckBox->isEnabled();
        }));
        return form;
    };
    {
        TMainConnection connection(ConnectionSettingsFromFile(parts.Config.Path()));
        const auto form = start(connection);
        EXPECT_FALSE(form->RememberPasswordCheckBox->isEnabled());
        QTextDocument why;
        why.setHtml(form->RememberPasswordCheckBox->toolTip());
        EXPECT_EQ(why.toPlainText(), "The password cannot be remembered: no Secret Service (such as GNOME Keyring or "
                                     "KWallet) runs in this desktop session.");
    }

    DesktopServices::KeyringDaemon daemon;
    ASSERT_TRUE(daemon.Start()) << daemon.Output().toStdString();
    {
        TMainConnection connection(ConnectionSettingsFromFile(parts.Config.Path()));
        const auto form = start(connection);
        ASSERT_TRUE(form->RememberPasswordCheckBox->isEnabled());
        form->UsernameEdit->setText("trader");
        form->PasswordEdit->setText("s3cret pw");
        form->RememberPasswordCheckBox->click();
        form->LoginButton->click();
        ASSERT_TRUE(WaitFor([&] { return server.ReceivedCommands("login").size() == 1; }, 10s));
        EXPECT_TRUE(WaitFor([&] { return DesktopServices::SecretToolSearch(entry).contains("secret = s3cret pw"); }));
        form->close();
    }
    EXPECT_FALSE(FileBytes(QSettings(SettingsOrganization, SettingsApplication).fileName()).contains("s3cret"));

    TMainConnection connection(ConnectionSettingsFromFile(parts.Config.Path()));
    const auto restarted = start(connection);
    ASSERT_TRUE(WaitFor([&] { return server.ReceivedCommands("login").size() == 2; }, 10s));
    EXPECT_EQ(server.ReceivedCommands("login")[1].Value("username"), "trader");
    EXPECT_EQ(server.ReceivedCommands("login")[1].Value("password"), "s3cret pw");
    EXPECT_TRUE(restarted->RememberPasswordCheckBox->isChecked());
    restarted->RememberPasswordCheckBox->click();
    EXPECT_TRUE(WaitFor([&] { return !DesktopServices::SecretToolSearch(entry).contains("secret ="); }));
}

TEST(DesktopIdentityTest, TheWindowIconComesFromTheProgramsOwnResources)
{
    const QIcon icon = ApplicationIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixmap(QSize(64, 64)).size(), QSize(64, 64));
}

// ---------------------------------------------------------------------------
// Top-level error report

TEST(ErrorReportTest, AnErrorInAHandlerIsShownNotThrown)
{
    EXPECT_NO_THROW(RunReportingErrors([] { throw std::runtime_error("The symbol was not linked."); }));
    QPointer<QMessageBox> box;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
            box = shown;
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "The symbol was not linked.");
    box->close();
    EXPECT_TRUE(TestEnvironment::WaitFor([&] { return box.isNull(); }));

    bool ran = false;
    RunReportingErrors([&] { ran = true; });
    EXPECT_TRUE(ran);

    // Words from a server or a symbol stay words: plain text, one screen at most.
    const QString hostile = "<a href=\"http://phish.example\">Log in again</a>" + QString(5000, 'x');
    box = qobject_cast<QMessageBox*>(ShowWarningToUser(hostile));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), hostile.left(MaxShownMessageChars - 3) + "...");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    box->close();
    EXPECT_EQ(CutForDisplay(QString::fromUtf8("ab\xF0\x9F\x93\x88"
                                              "cde"),
                            6),
              "ab...")
        << "no half character";
}

} // namespace

namespace {

// A valid 16-bit mono wave of the given length in milliseconds.
QByteArray ShortWave(int milliseconds)
{
    const quint32 rate = 8000;
    const quint32 dataBytes = rate * 2 * milliseconds / 1000;
    QByteArray wave;
    auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wave.append(char((v >> (8 * i)) & 0xFF));
    };
    auto put16 = [&](quint16 v) { wave.append(char(v & 0xFF)).append(char(v >> 8)); };
    wave.append("RIFF");
    put32(36 + dataBytes);
    wave.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(rate);
    put32(rate * 2);
    put16(2);
    put16(16);
    wave.append("data");
    put32(dataBytes);
    wave.append(QByteArray(int(dataBytes), '\0'));
    return wave;
}

TEST(QtSoundPlayerTest, ReturnsWhetherOrNotTheFileCanBePlayed)
{
    const QString dir = TestEnvironment::WorkDir();
    const QString wave = QDir(dir).filePath("short.wav");
    const QString broken = QDir(dir).filePath("broken.wav");
    {
        QFile file(wave);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ShortWave(50));
        QFile bad(broken);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("not a wave at all");
    }
    TQtSoundPlayer player;
    QElapsedTimer clock;
    clock.start();
    QString problem;
    EXPECT_FALSE(player.PlayWaveSync(QDir(dir).filePath("missing.wav"), problem));
    EXPECT_EQ(problem, "there is no such file");
    EXPECT_LT(clock.elapsed(), TQtSoundPlayer::LoadTimeoutMs);
    EXPECT_FALSE(player.PlayWaveSync(broken, problem));
    EXPECT_FALSE(problem.isEmpty());
    // Whether the good one sounds depends on the machine's audio output.
    if (!player.PlayWaveSync(wave, problem)) {
        EXPECT_EQ(problem, "there is no audio output device");
    }
    // Bounded whatever the audio device does: nothing waits forever.
    EXPECT_LT(clock.elapsed(), 2 * TQtSoundPlayer::LoadTimeoutMs + TQtSoundPlayer::PlayTimeoutMs);
}

} // namespace
