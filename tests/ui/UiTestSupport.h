// Shared set-up of the GUI tests: a data folder of its own, the start-up, the skins, finding the
// modal box that a step opens, and the saved downloaded account each test function starts from.
#pragma once

#include <rapidjson/document.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTextDocument>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "WindowHooks.h"
#include "app/AppConfig.h"
#include "app/MainEngine.h"
#include "app/Startup.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "test_support/TempDir.h"
#include "ui/main/MainWnd.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui/toolkit/Skin.h"
#include "ui/toolkit/WindowBase.h"

namespace kav::test {

// Starts the program's storage in a fresh data folder and loads skin 0.
inline bool StartUi(const TempDir& dir) {
    kav::ui::InitResources();
    StartupOptions o;
    o.dataDir = dir.path();
    if (!Startup(o).ok) return false;
    kav::ui::SkinManager::Instance().Switch(AppConfig::Instance().skin());
    return true;
}

// The modal message box open now, or null.
inline kav::ui::CMessageBox* OpenBox() {
    return qobject_cast<kav::ui::CMessageBox*>(QApplication::activeModalWidget());
}

// The texts of the message boxes answered by the queued answers since the last AnswerNextBoxes, as
// the user reads them (plain text).
inline QStringList& AnsweredBoxTexts() {
    static QStringList texts;
    for (const QString& t : kav::ui::CMessageBox::TakeAnsweredTexts()) {
        QTextDocument doc;
        doc.setHtml(t);
        texts << doc.toPlainText().trimmed();
    }
    return texts;
}

// Queues ANSWERS for the next message boxes, which then return at once without being shown.
inline void AnswerNextBoxes(std::initializer_list<int> answers) {
    AnsweredBoxTexts().clear();
    for (int a : answers) kav::ui::CMessageBox::SetNextAnswer(a);
}

// Runs the current test function (its current data row) again alone in a new process of this
// program, as scripts/test-ui-alone runs it, and waits for it. "" when that run passed, else why
// not with its output. For functions that need a client as it is when new: an account once started
// stays started until the client ends, and a saved account stays saved, so only a new client (a new
// data folder) is back in that state.
inline QString RunAloneInNewClient(int timeoutMs = 240000) {
    static const char* const kMarker = "KAV_TEST_NEW_CLIENT";
    if (qEnvironmentVariableIsSet(kMarker)) return "the new client is not as new as the function needs";
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag(); tag && *tag) function += ':' + QString::fromUtf8(tag);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kMarker, "1");
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    run.start(QCoreApplication::applicationFilePath(), {function});
    if (!run.waitForStarted(30000)) return function + " alone did not start: " + run.errorString();
    if (!run.waitForFinished(timeoutMs)) {
        run.kill();
        run.waitForFinished(10000);
        return function + " alone did not end within the time limit:\n" + QString::fromLocal8Bit(run.readAll());
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return function + " alone failed:\n" + QString::fromLocal8Bit(run.readAll());
    qInfo("%s passed alone in a new client (%.1f s)", qPrintable(function), static_cast<double>(t.elapsed()) / 1000);
    return {};
}

// The count of requests whose path ends in PATH_END in a sandbox's /counters reply; 0 when none came.
inline long long RequestCount(const std::string& counters, const std::string& pathEnd) {
    const std::string key = pathEnd + "\":{\"count\":";
    const size_t at = counters.find(key);
    return at == std::string::npos ? 0 : std::atoll(counters.c_str() + at + key.size());
}

// Whether COUNT stops moving for QUIET_MS within TIMEOUT_MS: work already under way may end first,
// a source that keeps going never settles.
inline bool Settles(const std::function<long long()>& count, int quietMs, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    long long last = count();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(quietMs);
        const long long now = count();
        if (now == last) return true;
        last = now;
    }
    return false;
}

// Copies the whole database FROM into TO through SQLite's backup (safe while other connections have
// TO open: they see the new content at their next read).
inline bool CopyDatabase(const std::string& from, const std::string& to) {
    try {
        CppSQLite3DB src, dst;
        src.Open(from);
        dst.Open(to);
        sqlite3_backup* b = sqlite3_backup_init(dst.Handle(), "main", src.Handle(), "main");
        if (!b) return false;
        int rc = SQLITE_OK;
        do {
            rc = sqlite3_backup_step(b, -1);
            if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
        } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
        return sqlite3_backup_finish(b) == SQLITE_OK && rc == SQLITE_DONE;
    } catch (CppSQLite3Exception&) {
        return false;
    }
}

// The downloaded account of a GUI test program, saved once (after the download in initTestCase)
// and put back before each test function, so that every function starts from the same account
// whatever ran before it, and sets up its own ticks, strategies and runs.
class SavedAccount {
public:
    // NAME tells apart the copies of one program (the downloaded account, the account after a run).
    explicit SavedAccount(std::string name = "downloaded") : m_copyName(std::move(name)) {}
    bool saved() const { return !m_copy.empty(); }

    // Saves the started account's database and, when SB is given, the keywords as the sandbox holds
    // them now.
    bool Save(const TempDir& dir, const SandboxProcess* sb = nullptr) {
        CMainEngine& engine = CMainEngine::Instance();
        if (!engine.IsAccountStarted() || !engine.WaitForQueuedWrites(30000)) return false;
        m_name = engine.AccountName();
        m_copy = dir.path() + "/saved-" + m_copyName + ".db";
        if (!CopyDatabase(engine.AccountDbPath(), m_copy)) {
            m_copy.clear();
            return false;
        }
        m_keywords.clear();
        if (sb) m_keywords = Keywords(*sb);
        return true;
    }

    // Ends every task, puts the saved database back into the account's file, starts the account
    // again on it as it is (the last run's results kept) and lets WND's pages take it up (the
    // window shows the account page afterwards).
    // With SB, the sandbox's keywords get back the bids and qualities they had when saved, and its
    // faults and competitor fields are cleared: the platform and the database agree again.
    bool Restore(kav::ui::CMainWnd* wnd, const SandboxProcess* sb = nullptr) {
        if (!saved()) return false;
        CMainEngine& engine = CMainEngine::Instance();
        engine.StopAllTasks();
        if (!engine.WaitForQueuedWrites(30000)) return false;
        if (!CopyDatabase(m_copy, engine.AccountDbPath())) return false;
        if (sb && !RestoreSandbox(*sb)) return false;
        if (!engine.StartAccount(m_name, false)) return false;
        bool ready = false;
        wnd->AccountSetUpInSteps(QString::fromStdString(m_name), [&ready] { ready = true; });
        QElapsedTimer t;
        t.start();
        while (!ready && t.elapsed() < 30000) QTest::qWait(10);
        return ready;
    }

private:
    using KeywordState = std::tuple<double, double, double>;  // price, quality, lowest price

    static std::map<std::string, KeywordState> Keywords(const SandboxProcess& sb) {
        std::map<std::string, KeywordState> out;
        rapidjson::Document d;
        d.Parse(sb.controlGet("/keywords?limit=1000000").body.c_str());
        if (!d.IsObject() || !d.HasMember("keywords") || !d["keywords"].IsArray()) return out;
        auto num = [](const rapidjson::Value& k, const char* key) {
            return k.HasMember(key) && k[key].IsNumber() ? k[key].GetDouble() : -1.0;
        };
        for (const auto& k : d["keywords"].GetArray())
            out[std::to_string(k["id"].GetUint64())] = {num(k, "price"), num(k, "quality"), num(k, "lowestPrice")};
        return out;
    }

    bool RestoreSandbox(const SandboxProcess& sb) const {
        if (!sb.clearFaults() || sb.controlPost("/competitors/clear").status != 200) return false;
        for (const auto& [id, now] : Keywords(sb)) {
            auto was = m_keywords.find(id);
            if (was == m_keywords.end() || was->second == now) continue;
            const auto& [price, quality, lowest] = was->second;
            auto text = [](double v) { return QString::number(v, 'g', 17).toStdString(); };
            std::string body = "{\"id\":" + id + ",\"price\":" + text(price);
            if (quality >= 0) body += ",\"quality\":" + text(quality);
            if (lowest >= 0) body += ",\"lowestPrice\":" + text(lowest);
            if (sb.controlPost("/keyword", body + "}").status != 200) return false;
        }
        return true;
    }

    std::string m_copyName;
    std::string m_name;
    std::string m_copy;
    std::map<std::string, KeywordState> m_keywords;
};

inline void Click(QWidget* root, const char* name) {
    auto* b = root->findChild<QAbstractButton*>(name);
    QVERIFY2(b, name);
    QTest::mouseClick(b, Qt::LeftButton);
}

}  // namespace kav::test

// First step of a test function that needs the client as it is when new, STILL_NEW telling whether
// it still is (no account started, no account saved, ...): when a function before it has changed
// that, the function's outcome is that of its run alone in a new client.
#define KAV_NEEDS_NEW_CLIENT(stillNew)                            \
    do {                                                          \
        if (!(stillNew)) {                                        \
            const QString why = kav::test::RunAloneInNewClient(); \
            QVERIFY2(why.isEmpty(), qPrintable(why));             \
            return;                                               \
        }                                                         \
    } while (false)
