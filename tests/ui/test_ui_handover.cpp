// Two real client processes and one account: the second asks the first to show its window and ends.
#include <QDir>
#include <QProcess>
#include <QTest>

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
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(HandoverTest)
#include "test_ui_handover.moc"
