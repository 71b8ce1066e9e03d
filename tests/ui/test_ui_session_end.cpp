// The end of the session is a quit: a real client process, offscreen, bids against a real sandbox
// and gets SIGTERM, or the updater's request, in the middle of the run. It ends with status 0, and
// afterwards every bid the sandbox received is in the account's history and bid log and the run's
// end is recorded. Asked by the updater while it bids, it first names the account and the run and
// keeps going.
#include <rapidjson/document.h>
#include <signal.h>

#include <QProcess>
#include <QTest>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/LocalRequest.h"
#include "platform/Platform.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/main/ClientInstance.h"

namespace {

struct Received {
    std::string id;
    double price = 0;
};

std::vector<Received> ReceivedBids(const kav::test::SandboxProcess& sb) {
    const auto r = sb.controlGet("/updates?since=0&limit=100000");
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    std::vector<Received> out;
    if (d.HasParseError() || !d.HasMember("entries")) return out;
    for (const auto& e : d["entries"].GetArray())
        if (e["price"].IsNumber()) out.push_back({std::to_string(e["id"].GetUint64()), e["price"].GetDouble()});
    return out;
}

// Money as the client stores it.
std::string Fen(double yuan) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", yuan);
    return buf;
}

}  // namespace

class SessionEndTest : public QObject {
    Q_OBJECT

private slots:
    void endDuringASmartRunIsAQuit_data() {
        QTest::addColumn<bool>("byUpdater");
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("updater") << true;
    }
    void endDuringASmartRunIsAQuit() {
        QFETCH(bool, byUpdater);
        kav::test::SandboxProcess sb({"--plans", "1", "--groups", "2", "--keywords", "5", "--seed", "11"});
        QVERIFY2(sb.ok(), sb.error().c_str());
        kav::test::TempDir dir;
        const QString bin = QStringLiteral(KAV_BINARY_DIR);
        const QString data = QString::fromStdString(dir.path() + "/data");
        const QString settings = QString::fromStdString(dir.path() + "/settings.json");
        const QString user = QString::fromStdString(sb.user());
        // A long writer period: at the signal, the last bids' rows are still queued.
        std::ofstream(settings.toStdString())
            << R"({"bid_settle_s":1,"bid_loader_ms":100,"bid_submitter_ms":100,"bid_worker_wait_ms":50,)"
            << R"("writer_period_ms":4000,"api_retry_sleep_ms":20})";
        const QStringList common = {"--data-dir", data,        "--settings",
                                    settings,     "--sandbox", QString::fromStdString(sb.url())};
        auto cli = [&](const QStringList& args, const QByteArray& input = {}) {
            QProcess p;
            p.start(bin + "/src/cli/kavbid-cli", common + args);
            if (!p.waitForStarted()) return -1;
            p.write(input);
            p.closeWriteChannel();
            if (!p.waitForFinished(120000)) return -1;
            return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        QCOMPARE(cli({"login", user}, QByteArray::fromStdString(sb.password()) + "\n"), 0);
        QCOMPARE(cli({"sync"}), 0);
        const std::string dbPath = data.toStdString() + "/users/" + sb.user() + "/data.sqlite";
        std::map<std::string, std::string> names;  // id -> keyword
        {
            CppSQLite3DB db;
            db.Open(dbPath);
            for (auto q = db.execQuery("SELECT `id`, `name` FROM `word`;"); !q.eof(); q.nextRow())
                names[q.getStringField(0)] = q.getStringField(1);
            // Targets the auction cannot reach at once: every keyword takes several passes.
            for (const auto& [id, name] : names)
                db.execDML(
                    "INSERT INTO `celv` (`wordId`,`device`,`regionId`,`lowpm1`,`heightpm1`,`minprice`,`maxprice`,"
                    "`notReached`,`prioritytype`,`bidcelv`,`bloop`,`loopminute`) "
                    "VALUES(?,1,110000,1,1,0.3,99,1,1,'s',0,0);",
                    id);
            db.execDML("UPDATE `word` SET `bidcelv`='s';");  // the list's strategy column
        }
        QCOMPARE(names.size(), size_t(10));
        const size_t before = ReceivedBids(sb).size();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess client;
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(bin + "/src/ui/kavbid",
                     common + QStringList{"--no-maximize", "--account", user, "--start-bidding"});
        QVERIFY(client.waitForStarted());
        const std::string bidLock = data.toStdString() + "/users/" + sb.user() + "/task-bidding.lock";
        QTRY_VERIFY_WITH_TIMEOUT(kav::platform::FileLock::IsLockedElsewhere(bidLock, false), 90000);
        // Bids arrive; the signal comes while the run goes on.
        QTRY_VERIFY_WITH_TIMEOUT(ReceivedBids(sb).size() >= before + 4, 90000);
        QCOMPARE(client.state(), QProcess::Running);
        const int pid = static_cast<int>(client.processId());
        if (byUpdater) {
            const std::string socket = kav::platform::ProgramSocketPath("kavbid", pid);
            std::string answer;
            QCOMPARE(kav::platform::AskLocalSocket(socket, pid, "kav1 quit\n", 30000, &answer),
                     kav::platform::LocalAnswer::Answered);
            QCOMPARE(answer, "kav1 busy " + sb.user() + "\t智能调价");
            // The run goes on: the client still holds it.
            QCOMPARE(client.state(), QProcess::Running);
            QVERIFY(kav::platform::FileLock::IsLockedElsewhere(bidLock, false));
            QCOMPARE(kav::platform::AskLocalSocket(socket, pid, "kav1 quit now\n", 30000, &answer),
                     kav::platform::LocalAnswer::Answered);
            QCOMPARE(answer, std::string("kav1 quitting"));
        } else {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        }
        QVERIFY(client.waitForFinished(60000));
        const QByteArray out = client.readAll();
        QVERIFY2(client.exitStatus() == QProcess::NormalExit, out.constData());
        QCOMPARE(client.exitCode(), 0);
        QVERIFY2(out.contains(byUpdater ? "the updater asks to quit" : "signal 15: quitting"), out.constData());

        // Every bid the sandbox took is in the history and the bid log.
        const std::vector<Received> bids = ReceivedBids(sb);
        QVERIFY(bids.size() >= before + 4);
        CppSQLite3DB db;
        db.Open(dbPath);
        for (size_t i = before; i < bids.size(); ++i) {
            const Received& b = bids[i];
            QVERIFY2(names.count(b.id), b.id.c_str());
            const std::string what = names[b.id] + " " + Fen(b.price);
            QVERIFY2(db.execScalar("SELECT count(*) FROM `tchistory` WHERE `word`=? AND printf('%.2f', `newbid`)=?;",
                                   names[b.id], Fen(b.price)) > 0,
                     ("history lacks " + what).c_str());
            QVERIFY2(db.execScalar("SELECT count(*) FROM `tclog` WHERE `wordId`=? AND printf('%.2f', `bid`)=?;", b.id,
                                   Fen(b.price)) > 0,
                     ("bid log lacks " + what).c_str());
        }
        // The run ended: no keyword is left waiting for its turn, and the bids are stored.
        QCOMPARE(db.execScalar("SELECT count(*) FROM `celv` WHERE `tjresult` IN (0, 1);"), 0);
        QVERIFY(!kav::platform::FileLock::IsLockedElsewhere(bidLock, false));
    }
};

QTEST_GUILESS_MAIN(SessionEndTest)
#include "test_ui_session_end.moc"
