// The web sign-in window. The browser part exists only where Qt WebEngine is built in.
#include "ui/login/WebLoginWnd.h"

#include <rapidjson/document.h>
#include <QFile>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <map>
#include <thread>

#include "api/LoginTG.h"
#include "app/AppPaths.h"
#include "common/Settings.h"
#include "net/XLibCurl.h"
#include "platform/Platform.h"
#include "ui/toolkit/BusyBox.h"
#include "ui/toolkit/MessageBox.h"
#include "ui_login_360_wnd_web.h"

#if KAV_HAVE_WEBENGINE
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

namespace kav::ui {

namespace {

// Drops every trailing slash, so a value ending in "//" loses both before paths are appended.
std::string Base(const char* key) {
    std::string s = kav::Settings::Instance().Str(key);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Up to three tries, 2000 ms apart, until ACCEPT likes the reply.
bool TryThree(XNet::XHttpRequest& req, std::string* body, const std::function<bool(const std::string&)>& accept) {
    // One curl object serves every try.
    XNet::CXLibCurl curl;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The wait blocks the calling thread; here that is the busy box's job.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        XNet::XHttpResponse res;
        // A try counts only when Perform returns 0 and ACCEPT approves the body; BODY is written
        // only then.
        if (curl.Perform(req, res) == 0 && accept(res.body)) {
            *body = res.body;
            return true;
        }
    }
    return false;
}

}  // namespace

// Gets the signed-in account's name with the sign-in cookies: it GETs the management page, takes
// the CSRF token from its head, and POSTs that token to get-detail, whose JSON holds data.uname.
// Any failed step gives an empty string.
std::string CWebLoginWnd::AskSignedInAccount(const std::string& cookieText) {
    const std::string main = Base("web_main_host");
    const std::string ads = Base("web_ads_host");
    XNet::XHttpRequest get;
    get.url = main + "/account/management";
    get.referer = ads + "/adplan/list";
    get.cookieText = cookieText;
    std::string page;
    // Any non-empty page is accepted.
    if (!TryThree(get, &page, [](const std::string& b) { return !b.empty(); })) return {};

    const size_t h1 = page.find("<head>");
    const size_t h2 = page.find("</head>");
    // A missing head, or an end tag before the start tag, ends the check.
    if (h1 == std::string::npos || h2 == std::string::npos || h2 < h1) return {};
    // Skips the 6 characters of "<head>".
    std::string head = page.substr(h1 + 6, h2 - h1 - 6);
    // With every space gone the marker matches whatever the spacing: <meta name=_csrf
    // content="abc"> becomes <metaname=_csrfcontent="abc">, giving abc; spaces inside the token
    // are dropped as well.
    std::erase(head, ' ');
    const std::string marker = "<metaname=_csrfcontent=\"";
    const size_t t1 = head.find(marker);
    if (t1 == std::string::npos) return {};
    const size_t t2 = head.find("\">", t1 + marker.size());
    if (t2 == std::string::npos) return {};
    const std::string token = head.substr(t1 + marker.size(), t2 - t1 - marker.size());
    if (token.empty()) return {};

    XNet::XHttpRequest post;
    post.method = XNet::XHttpMethod::Post;
    post.url = main + "/globalapi/account/get-detail";
    post.referer = main + "/account/management";
    // The token goes as a URL-encoded form field.
    post.body = "_csrf=" + XNet::UrlEncode(token);
    post.headerContentType = "Content-Type: application/x-www-form-urlencoded";
    post.cookieText = cookieText;
    std::string reply;
    // A reply counts only if "uname" appears somewhere in it.
    if (!TryThree(post, &reply, [](const std::string& b) { return b.find("uname") != std::string::npos; })) return {};
    rapidjson::Document doc;
    doc.Parse(reply.c_str(), reply.size());
    // Only an object whose data member is an object holding a string uname yields a name.
    if (doc.HasParseError() || !doc.IsObject()) return {};
    auto data = doc.FindMember("data");
    if (data == doc.MemberEnd() || !data->value.IsObject()) return {};
    auto uname = data->value.FindMember("uname");
    if (uname == data->value.MemberEnd() || !uname->value.IsString()) return {};
    return uname->value.GetString();
}

namespace {
// A function-local static, empty until SetCookieFileHook is called; OnNameReported calls it with
// the cookie text before writing the file.
std::function<void(const std::string&)>& CookieFileHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}
}  // namespace

// Replaces any earlier hook; an empty function turns it off.
void CWebLoginWnd::SetCookieFileHook(std::function<void(const std::string& text)> hook) {
    CookieFileHook() = std::move(hook);
}

#if KAV_HAVE_WEBENGINE
namespace {

// The sign-in page may only go to the platform's own hosts (web_allowed_hosts and the sign-in
// addresses); anything else is refused before it loads.
class CSignInPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Sub-frames are not checked; only the main frame must stay on an http or https sign-in
        // host.
        if (!isMainFrame) return true;
        const QString scheme = url.scheme().toLower();
        const bool ok = (scheme == "https" || scheme == "http") && IsSignInHost(url.host().toStdString());
        if (!ok) qWarning("kavbid: web sign-in: refused a page outside the platform (%s)", qPrintable(url.host()));
        return ok;
    }
};

}  // namespace

// The view, its profile and the cookies gathered from them.
struct CWebLoginWnd::Browser {
    // Profile and view are owned by their Qt parents, the window and the browser host.
    QWebEngineProfile* profile = nullptr;
    QWebEngineView* view = nullptr;
    // Cookies of the sign-in session: (domain, path, name) -> cookie.
    std::map<std::tuple<QString, QString, QByteArray>, QNetworkCookie> cookies;

    // Writes one tab-separated Netscape-format line per cookie, in key order: a domain starting
    // with '.' gets TRUE in the second field, an empty path is written as "/", and a session
    // cookie gets expiry 0.
    std::string CookieText() const {
        std::string text;
        for (const auto& [key, c] : cookies) {
            QString domain = c.domain();
            const bool sub = domain.startsWith('.');
            std::string line = (c.isHttpOnly() ? "#HttpOnly_" : "") + domain.toStdString() + "\t" +
                               (sub ? "TRUE" : "FALSE") + "\t" + (c.path().isEmpty() ? "/" : c.path().toStdString()) +
                               "\t" + (c.isSecure() ? "TRUE" : "FALSE") + "\t" +
                               std::to_string(c.isSessionCookie() ? 0 : c.expirationDate().toSecsSinceEpoch()) + "\t" +
                               c.name().toStdString() + "\t" + c.value().toStdString();
            text += line + "\n";
        }
        return text;
    }
};

bool CWebLoginWnd::Available() { return true; }
#else
// Without WebEngine the window still builds but loads no page, and Available reports false.
struct CWebLoginWnd::Browser {};
bool CWebLoginWnd::Available() { return false; }
#endif

CWebLoginWnd::CWebLoginWnd(QWidget* owner, const QString& account)
    : CWindowBase("CLogin360WndWeb", owner),
      m_ui(std::make_unique<Ui::CWebLoginWnd>()),
      m_account(account),
      m_browser(std::make_unique<Browser>()) {
    m_ui->setupUi(this);
    setModal(true);
    InitBase(true);
    SetCaption(QStringLiteral("360安全登录 - 请登录[%1]360账户，若登录不上请关闭重试！").arg(account));
#if KAV_HAVE_WEBENGINE
    // A profile of its own, in memory only: the sign-in leaves nothing behind.
    m_browser->profile = new QWebEngineProfile(this);
    m_browser->view = new QWebEngineView(m_ui->browserHost);
    // This page class is the one that refuses navigation outside the platform.
    m_browser->view->setPage(new CSignInPage(m_browser->profile, m_browser->view));
    m_ui->browserHost->layout()->addWidget(m_browser->view);
    QWebEngineCookieStore* store = m_browser->profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
        // Only the platform's cookies are kept; those of any other site never reach a file.
        if (IsSignInCookieDomain(c.domain().toStdString())) m_browser->cookies[{c.domain(), c.path(), c.name()}] = c;
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
        // Removed under the same (domain, path, name) key it was stored under.
        m_browser->cookies.erase({c.domain(), c.path(), c.name()});
    });
    // The sign-in is there once the platform shows its ads pages.
    connect(m_browser->view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        // Can fire again on later ads pages; OnSignInAvailable ignores calls while a check is
        // already running.
        if (ok && m_browser->view->url().path().startsWith("/adplan/")) OnSignInAvailable();
    });
#endif
    m_hostTimer.setInterval(200);
    // Checks every 200 ms and loads the site once the view exists, then stops.
    connect(&m_hostTimer, &QTimer::timeout, this, [this] {
#if KAV_HAVE_WEBENGINE
        if (!m_browser->view) return;
        m_hostTimer.stop();
        LoadSignInSite();
#endif
    });
    m_hostTimer.start();
}

CWebLoginWnd::~CWebLoginWnd() = default;

void CWebLoginWnd::LoadSignInSite() {
#if KAV_HAVE_WEBENGINE
    m_browser->view->load(QUrl(QString::fromStdString(kav::Settings::Instance().Str("web_login_url"))));
#endif
}

void CWebLoginWnd::OnSignInAvailable() {
#if KAV_HAVE_WEBENGINE
    // The busy box can let another loadFinished through; this blocks a second check.
    if (m_checking) return;
    m_checking = true;
    m_reportedName.clear();
    // A snapshot; the job gets its own copy rather than the window's member.
    m_cookieText = m_browser->CookieText();
    const std::string cookies = m_cookieText;
    const std::optional<std::string> name = CBusyBox::Run(
        this, "正在对账户进行检查，请稍等....", [cookies] { return AskSignedInAccount(cookies); }, "检查账户");
    m_checking = false;
    // The check ends without a result when the site could not tell: the window stays as it is.
    if (name && !name->empty()) OnNameReported(*name);
#endif
}

void CWebLoginWnd::OnNameReported(const std::string& name) {
    m_reportedName = name;
    // Hidden while the name is compared and the cookie is checked.
    hide();
    // On a mismatch the window comes back with a message and loads the sign-in page again.
    if (m_reportedName != m_account.toStdString()) {
        show();
        CMessageBox::Show(this, "您启动的账号和登录的帐号不匹配，请重新登录你要启动的360帐号！");
        LoadSignInSite();
        return;
    }
    const std::string tmpDir = kav::AppPaths().tmpDir;
    // Built by plain concatenation, so tmpDir must end with a separator for the file to sit inside
    // it.
    const std::string path = tmpDir + "ck.ck";
    // Removed first, so an existing file at creation means it reappeared in between.
    QFile::remove(QString::fromStdString(path));
    bool existed = false;
    std::string err;
    if (CookieFileHook()) CookieFileHook()(m_cookieText);
    // The check reads only what this sign-in wrote: a file that could not be written, or one that
    // appeared in between, is a failure.
    const bool written = kav::platform::CreatePrivateFile(path, m_cookieText, &existed, &err) && !existed;
    CLoginTGCore core;
    // The check is given the directory, not the file path.
    const bool ok = written && core.CheckWebLoginCookie(tmpDir);
    // Deleted only if this sign-in wrote it.
    if (written) QFile::remove(QString::fromStdString(path));  // the cookies do not stay on disk
    if (ok) {
        // Success is told only by this signal; the window still closes with 2.
        emit webLoginSucceeded();
    } else if (!written) {
        qWarning("kavbid: web sign-in: %s", err.empty() ? "the cookie file existed" : err.c_str());
        // Shown over the owner, because this window is hidden.
        CMessageBox::Show(parentWidget(), "无法保存推广账户登录信息（COOKIES），请检查数据文件夹的权限后重试！");
    } else {
        CMessageBox::Show(parentWidget(), "验证推广账户登录信息（COOKIES）失败，请联系客服处理！");
    }
    // Every outcome that reaches here closes with 2.
    done(2);
}

}  // namespace kav::ui
