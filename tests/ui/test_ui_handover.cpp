// Two real client processes and one account: the second asks the first to show its window and ends.
// The updater's requests on a client's own socket: an idle client quits, a busy one says what runs.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <thread>

#include "platform/LocalRequest.h"
#include "platform/Platform.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/main/ClientInstance.h"

class HandoverTest : public QObject {
    Q_OBJECT

private slots:
    void secondClientHandsOver() {
        kav::test::SandboxProcess sb({"--plans", "1", "--groups", "1", "--keywords", "3"});
        QVERIFY2(sb.ok(), sb.error().c_str());
        kav::test::TempDir dir;
        const QString bin = QStringLiteral(KAV_BINARY_DIR);
        const QString data = QString::fromStdString(dir.path());
        const QString user = QString::fromStdString(sb.user());
        const QStringList common = {"--data-dir", data, "--sandbox", QString::fromStdString(sb.url())};

        // The password is stored by a sign-in of the command-line client (from standard input).
        QProcess cli;
        cli.start(bin + "/src/cli/kavbid-cli", common + QStringList{"login", user});
        QVERIFY(cli.waitForStarted());
        cli.write(QByteArray::fromStdString(sb.password()) + "\n");
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);

        // The first client starts the account with the stored password and holds it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess first;
        first.setProcessEnvironment(env);
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(bin + "/src/ui/kavbid", common + QStringList{"--no-maximize", "--account", user});
        QVERIFY(first.waitForStarted());
        const std::string lock = kav::ui::CClientInstance::LockPath(data + "/users", user).toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(kav::platform::FileLock::IsLockedElsewhere(lock), 60000);

        // The second client, asked to start the same account, hands over and ends by itself.
        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(bin + "/src/ui/kavbid", common + QStringList{"--no-maximize", "--account", user});
        QVERIFY(second.waitForStarted());
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The first one was asked to show itself and still has the account.
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += first.readAllStandardOutput()).contains("shown at the request of another client"), 10000);
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(kav::platform::FileLock::IsLockedElsewhere(lock));

        // The updater asks the first one, idle with its account started, to quit: it says so and
        // ends as at the end of a session, releasing the account.
        const int pid = static_cast<int>(first.processId());
        std::string answer;
        QCOMPARE(kav::platform::AskLocalSocket(kav::platform::ProgramSocketPath("kavbid", pid), pid, "kav1 quit\n",
                                               30000, &answer),
                 kav::platform::LocalAnswer::Answered);
        QCOMPARE(answer, std::string("kav1 quitting"));
        QVERIFY(first.waitForFinished(60000));
        out += first.readAll();
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY2(out.contains("the updater asks to quit"), out.constData());
        QVERIFY(!kav::platform::FileLock::IsLockedElsewhere(lock));
    }

    void updaterRequests() {
        using kav::ui::CClientInstance;
        CClientInstance instance;
        QString err;
        QVERIFY2(instance.ListenForUpdater(&err), qPrintable(err));
        bool busy = false;
        instance.SetBusyProbe([&busy] {
            return busy ? CClientInstance::BusyState{"推广\t账户", {"智能调价", "监控"}} : CClientInstance::BusyState{};
        });
        QSignalSpy quit(&instance, &CClientInstance::quitForUpdateRequested);
        QSignalSpy waiting(&instance, &CClientInstance::updateWaiting);
        QSignalSpy shown(&instance, &CClientInstance::showRequested);
        const std::string path = instance.UpdaterSocketPath().toStdString();
        // The updater asks from its own thread; this one serves the socket meanwhile.
        auto ask = [&](const std::string& line, std::string* answer) {
            std::atomic<bool> done{false};
            kav::platform::LocalAnswer how{};
            std::thread t([&] {
                how = kav::platform::AskLocalSocket(path, static_cast<int>(::getpid()), line, 10000, answer);
                done = true;
            });
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            t.join();
            QCoreApplication::processEvents();
            return how;
        };
        using A = kav::platform::LocalAnswer;
        struct Case {
            bool busy;
            const char* request;
            A how;
            const char* answer;
            int quits, waits, shows;  // signals so far
        } cases[] = {
            {true, "kav1 quit\n", A::Answered, "kav1 busy 推广 账户\t智能调价\t监控", 0, 1, 0},
            {true, "kav2 quit\n", A::Closed, "", 0, 1, 0},  // a request of a later version: ignored
            {true, "show\n", A::Answered, "ok", 0, 1, 1},
            {true, "kav1 quit now\n", A::Answered, "kav1 quitting", 1, 1, 1},
            {false, "kav1 quit\n", A::Answered, "kav1 quitting", 2, 1, 1},
        };
        for (const Case& c : cases) {
            busy = c.busy;
            std::string answer;
            QCOMPARE(ask(c.request, &answer), c.how);
            QCOMPARE(answer, std::string(c.answer));
            QTRY_COMPARE(quit.count(), c.quits);
            QCOMPARE(waiting.count(), c.waits);
            QCOMPARE(shown.count(), c.shows);
        }
    }
};

QTEST_GUILESS_MAIN(HandoverTest)
#include "test_ui_handover.moc"
