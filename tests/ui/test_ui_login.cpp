// Signing in to a 360 account through the windows, against kavsandbox: the start button, the
// silent sign-in, the password window and the web sign-in window.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "UiTestSupport.h"
#include "app/AccountList.h"
#include "app/AccountSession.h"
#include "app/AppPaths.h"
#include "app/MainEngine.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "storage/CppSQLite3.h"
#include "test_support/Sandbox.h"
#include "ui/login/Login360Wnd.h"
#include "ui/login/WebLoginWnd.h"
#include "ui/main/AccountLogic.h"
#include "ui/main/ClientInstance.h"
#include "ui/main/MainWnd.h"

#if KAV_HAVE_WEBENGINE
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

using namespace kav::ui;

namespace {

std::string StoredPsw(const std::string& name) {
    CppSQLite3DB db;
    db.Open(kav::AppPaths().appDbPath);
    auto q = db.execQuery("select `psw` from `3rduser` where `name`=?;", name);
    return q.eof() ? std::string("<no row>") : q.getStringField(0);
}

// The program's warnings (kept for the test, passed on as before).
struct Warnings {
    static QStringList& List() {
        static QStringList list;
        return list;
    }
    static void Install() {
        static QtMessageHandler previous = nullptr;
        static bool installed = false;
        if (installed) return;
        installed = true;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& text) {
            if (type == QtWarningMsg) List() << text;
            if (previous) previous(type, ctx, text);
        });
    }
};

}  // namespace

class LoginTest : public QObject {
    Q_OBJECT
    kav::test::TempDir m_dir;
    std::unique_ptr<kav::test::SandboxProcess> m_sb;
    QString m_user, m_password;

private slots:
    void initTestCase() {
        QVERIFY(kav::test::StartUi(m_dir));
        m_sb = std::make_unique<kav::test::SandboxProcess>(
            std::vector<std::string>{"--plans", "2", "--groups", "2", "--keywords", "5"});
        QVERIFY2(m_sb->ok(), m_sb->error().c_str());
        kav::PointAtSandbox(m_sb->url());
        m_user = QString::fromStdString(m_sb->user());
        m_password = QString::fromStdString(m_sb->password());
    }

    void passwordLogin() {
        CMainWnd w(QString::fromStdString(m_sb->url()));
        w.Start(false);
        QVERIFY(kav::AddSavedAccount(kav::AppPaths().appDbPath, m_user.toStdString()));
        // No stored password: the busy box, then the password window.
        w.AccountLogic()->OnStartButton(m_user);
        QTRY_VERIFY_WITH_TIMEOUT(w.AccountLogic()->LoginWindow() != nullptr, 15000);
        auto* login = qobject_cast<CLogin360Wnd*>(w.AccountLogic()->LoginWindow());
        QVERIFY(login);
        QVERIFY(QTest::qWaitForWindowExposed(login));
        auto* edit = login->findChild<QLineEdit*>("edit_bd_password");
        auto* ok = login->findChild<QPushButton*>("btn_ok");
        QCOMPARE(login->findChild<QLineEdit*>("edit_bd_uname")->text(), m_user);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(login->TipText(), QString("请登录您的360推广账户！"));

        struct Case {
            QString typed;
            QString tip;
        };
        // Empty (blanks only) and wrong passwords: the error text in the error colour, focus on
        // the password.
        for (const Case& c :
             {Case{"   ", "密码不能为空，请输入推广账号密码！"}, Case{"wrong-password", "用户名密码错误"}}) {
            w.findChild<QWidget*>("closebtn")->setFocus();
            edit->setText(c.typed);
            QTest::mouseClick(ok, Qt::LeftButton);
            if (c.typed.trimmed().isEmpty()) {
                QVERIFY(ok->isEnabled());
            } else {
                // While the sign-in runs nothing can be pressed twice.
                QCOMPARE(login->TipText(), QString("正在登录到360推广，请稍等..."));
                QVERIFY(!ok->isEnabled());
                QVERIFY(!login->findChild<QPushButton*>("btn_cancel")->isEnabled());
                QVERIFY(!login->findChild<QPushButton*>("closebtn")->isEnabled());
                QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 15000);
            }
            QCOMPARE(login->TipText(), c.tip);
            QVERIFY(login->TipIsError());
            QCOMPARE(login->findChild<QLabel*>("label_bd_tip")->styleSheet(), QString("color:#ee1515;"));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
        }
        QCOMPARE(StoredPsw(m_user.toStdString()), std::string(""));

        // The right password: the success box, the account started, the password stored.
        edit->setText(m_password);
        QString successCaption;
        kav::test::WhenBoxOpens([&](CMessageBox* box) {
            successCaption = box->Caption();
            box->done(1);
        });
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(CMainEngine::Instance().IsAccountStarted(), 15000);
        QTRY_VERIFY(!successCaption.isEmpty());
        QCOMPARE(successCaption, QString("登录成功--将在 5 秒后自动关闭"));
        QTRY_VERIFY(w.AccountLogic()->LoginWindow() == nullptr);
        QCOMPARE(w.windowTitle(), "[" + m_user + "] - Kavelo智能推广软件-360版 [沙盒]");
        QTRY_COMPARE(w.CurrentPage(), 1);  // the pages take the account a turn each
        const std::string stored = StoredPsw(m_user.toStdString());
        QVERIFY(!stored.empty());
        QVERIFY(stored.find(m_password.toStdString()) == std::string::npos);
        // This client now holds the account against other clients.
        QVERIFY(kav::platform::FileLock::IsLockedElsewhere(
            CClientInstance::LockPath(QString::fromStdString(kav::AppPaths().usersDir), m_user).toStdString()));

        // The stored password is filled in (masked) when the window opens again.
        CLogin360Wnd again(&w, m_user);
        QTRY_COMPARE(again.findChild<QLineEdit*>("edit_bd_password")->text(), m_password);
        // Starting the started account only shows its page.
        w.SelectPage(0);
        w.AccountLogic()->OnStartButton(m_user);
        QCOMPARE(w.CurrentPage(), 1);
        w.ExitNow();
    }

    void webLogin_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("match");
        QTest::newRow("the chosen account signs in") << "" << true;
        QTest::newRow("another account signs in") << "另一个账户" << false;
    }
    void webLogin() {
#if !KAV_HAVE_WEBENGINE
        QSKIP("built without Qt WebEngine");
#else
        QFETCH(QString, chosen);
        QFETCH(bool, match);
        if (chosen.isEmpty()) chosen = m_user;
        QFile::remove(QString::fromStdString(kav::AppPaths().tmpDir + "ck.ck"));
        CWebLoginWnd web(nullptr, chosen);
        QVERIFY(web.Caption().contains("请登录[" + chosen + "]360账户"));
        QSignalSpy succeeded(&web, &CWebLoginWnd::webLoginSucceeded);
        web.show();
        auto* view = web.findChild<QWebEngineView*>();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path() == "/web/login" && !view->page()->isLoading(), 30000);
        QString mismatch;
        if (!match) {
            kav::test::WhenBoxOpens(
                [&](CMessageBox* box) {
                    mismatch = box->findChild<QLabel*>("textMBContent")->text();
                    box->done(1);
                },
                60000);
        }
        // The user signs in on the page.
        view->page()->runJavaScript(QStringLiteral("document.getElementById('user').value=%1;"
                                                   "document.getElementById('password').value=%2;"
                                                   "document.getElementById('submit').click();")
                                        .arg("'" + m_user + "'", "'" + m_password + "'"));
        if (match) {
            QTRY_COMPARE_WITH_TIMEOUT(succeeded.count(), 1, 60000);
            // The scratch cookie file of the check holds a session: it is gone once the check is done.
            QVERIFY(!QFile::exists(QString::fromStdString(kav::AppPaths().tmpDir + "ck.ck")));
            QCOMPARE(web.result(), 2);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!mismatch.isEmpty(), 60000);
            QVERIFY(mismatch.contains("您启动的账号和登录的帐号不匹配，请重新登录你要启动的360帐号！"));
            QCOMPARE(succeeded.count(), 0);
            QVERIFY(web.isVisible());
            QVERIFY(!QFile::exists(QString::fromStdString(kav::AppPaths().tmpDir + "ck.ck")));
        }
#endif
    }

    // A sign-in page that loads a picture from another host, which sets that host's cookie, and a
    // link away from the platform: the link is refused, and only the platform's cookies (the
    // HttpOnly session among them) reach the scratch file of the check, which is gone after it.
    void webSignInKeepsOnlyThePlatformsCookies() {
#if !KAV_HAVE_WEBENGINE
        QSKIP("built without Qt WebEngine");
#else
        auto& settings = kav::Settings::Instance();
        const std::string loginUrl = settings.Str("web_login_url");
        settings.Set("web_login_url", loginUrl + "?third=1");
        const std::string port = m_sb->url().substr(m_sb->url().rfind(':') + 1);
        const std::string tmpDir = kav::AppPaths().tmpDir;
        QFile::remove(QString::fromStdString(tmpDir + "ck.ck"));
        QStringList written;
        CWebLoginWnd::SetCookieFileHook([&](const std::string& text) { written << QString::fromStdString(text); });
        Warnings::Install();
        Warnings::List().clear();

        CWebLoginWnd web(nullptr, m_user);
        QSignalSpy succeeded(&web, &CWebLoginWnd::webLoginSucceeded);
        web.show();
        auto* view = web.findChild<QWebEngineView*>();
        QVERIFY(view);
        QStringList browserCookies, hosts;
        connect(view->page()->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
                [&](const QNetworkCookie& c) { browserCookies << c.domain() + " " + QString::fromUtf8(c.name()); });
        connect(view, &QWebEngineView::urlChanged, this, [&](const QUrl& u) { hosts << u.host(); });
        QTRY_VERIFY_WITH_TIMEOUT(view->url().path() == "/web/login" && !view->page()->isLoading(), 30000);
        // The other host's cookie is in the browser.
        QTRY_VERIFY_WITH_TIMEOUT(browserCookies.contains("localhost THIRD"), 30000);

        // A link to another host is refused before it loads.
        const QString away = QString::fromStdString("http://localhost:" + port + "/web/login");
        view->page()->runJavaScript("window.location.href='" + away + "';");
        QTRY_VERIFY_WITH_TIMEOUT(
            Warnings::List().contains("kavbid: web sign-in: refused a page outside the platform (localhost)"), 30000);

        view->page()->runJavaScript(QStringLiteral("document.getElementById('user').value=%1;"
                                                   "document.getElementById('password').value=%2;"
                                                   "document.getElementById('submit').click();")
                                        .arg("'" + m_user + "'", "'" + m_password + "'"));
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.count(), 1, 60000);
        QVERIFY(!hosts.contains("localhost"));
        QVERIFY(browserCookies.contains("127.0.0.1 QCSID"));

        // What the check read: the platform's session, marked HttpOnly, and nothing of the other host.
        CWebLoginWnd::SetCookieFileHook({});
        QCOMPARE(written.size(), 1);
        const QString text = written[0];
        QVERIFY2(text.startsWith("#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tQCSID\t"), qPrintable(text));
        QCOMPARE(text.count('\n'), 1);
        QVERIFY(!text.contains("THIRD"));
        QVERIFY(!text.contains("localhost"));
        QVERIFY(!QFile::exists(QString::fromStdString(tmpDir + "ck.ck")));
        settings.Set("web_login_url", loginUrl);
#endif
    }

    void webAccountCheck() {
        // The account question without a browser: a session signed in on the site names its user,
        // an unknown one names nobody.
        XNet::XHttpRequest post;
        post.method = XNet::XHttpMethod::Post;
        post.url = m_sb->url() + "/web/login";
        post.body =
            "user=" + XNet::UrlEncode(m_user.toStdString()) + "&password=" + XNet::UrlEncode(m_password.toStdString());
        post.headerContentType = "Content-Type: application/x-www-form-urlencoded";
        post.redirects = XNet::XRedirect::None;
        XNet::XHttpResponse res;
        QCOMPARE(XNet::CXLibCurl().Perform(post, res), 0);
        const std::string key = "QCSID=";
        const size_t at = res.headers.find(key);
        QVERIFY2(at != std::string::npos, res.headers.c_str());
        const std::string id = res.headers.substr(at + key.size(), res.headers.find(';', at) - at - key.size());
        QVERIFY(!id.empty());
        QCOMPARE(CWebLoginWnd::AskSignedInAccount("127.0.0.1\tFALSE\t/\tFALSE\t0\tQCSID\t" + id + "\n"),
                 m_user.toStdString());
        QCOMPARE(CWebLoginWnd::AskSignedInAccount("127.0.0.1\tFALSE\t/\tFALSE\t0\tQCSID\tnot-a-session\n"),
                 std::string());
    }
};

QTEST_MAIN(LoginTest)
#include "test_ui_login.moc"
