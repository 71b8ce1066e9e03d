/*
 * Shows the ads platform in a web view that is built on the first showing of the page, with a bar
 * above it. The bar holds the account and page state, a reload button and a button that opens the
 * platform in the browser. CBackgroundWebPage asks NavigationFor where each main-frame navigation
 * goes: it stays in the view, goes to the browser through m_opener, or is refused. Load signals
 * and URL changes feed the flags in Web, and UpdateState turns them into the state text. Builds
 * without WebEngine keep the bar and show a notice in place of the view.
 */
#include "ui/main/BackgroundPage.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Settings.h"
#include "common/Utils.h"

#if KAV_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

namespace kav::ui {

namespace {

// The lower-cased host of a configured address. An empty setting or an address without a host
// gives an empty string, which NavigationFor skips.
QString Host(const std::string& address) { return QUrl(QString::fromStdString(address)).host().toLower(); }

bool IsWeb(const QUrl& url) { return url.isValid() && (url.scheme() == "http" || url.scheme() == "https"); }

}  // namespace

#if KAV_HAVE_WEBENGINE
namespace {

// Keeps the view on the platform's pages and hands other web links to the browser.
class CBackgroundWebPage : public QWebEnginePage {
public:
    CBackgroundWebPage(QWebEngineProfile* profile, QObject* parent, CBackgroundPage* owner)
        : QWebEnginePage(profile, parent), m_owner(owner) {}

protected:
    // Only the main frame goes through NavigationFor. The link-clicked type is what lets a foreign
    // link reach the browser instead of being refused.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // Frames inside a platform page load what the page asks for, as long as it is web content.
        if (!isMainFrame) return IsWeb(url) || url.scheme() == "about";
        switch (CBackgroundPage::NavigationFor(url, type == NavigationTypeLinkClicked)) {
            case CBackgroundPage::Navigation::InView:
                return true;
            case CBackgroundPage::Navigation::Browser:
                m_owner->OpenInBrowser(url.toString());
                return false;
            case CBackgroundPage::Navigation::Refused:
                return false;
        }
        return false;
    }
    // Links that ask for a new window open in this view (and pass the rule above).
    QWebEnginePage* createWindow(WebWindowType) override { return this; }

private:
    CBackgroundPage* m_owner;
};

}  // namespace

// profile and view stay null until CreateView. loading and failed are written by the view's load
// signals and read by UpdateState.
struct CBackgroundPage::Web {
    QWebEngineProfile* profile = nullptr;
    QWebEngineView* view = nullptr;
    bool loading = false;
    bool failed = false;
};
#else
// An empty struct, so that m_web exists in both builds.
struct CBackgroundPage::Web {};
#endif

// m_opener calls ::OpenUrl until SetUrlOpener replaces it. The bar is 40 pixels high; the host
// widget below it takes the rest of the height, and its layout m_body later receives the view.
CBackgroundPage::CBackgroundPage(QWidget* parent)
    : CPageBase(parent), m_opener([](const std::string& url) { return ::OpenUrl(url); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* bar = new QWidget(this);
    bar->setObjectName("layout_background_bar");
    bar->setFixedHeight(40);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 10, 0);
    row->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("360点睛营销平台"), bar);
    title->setObjectName("label_background_title");
    QFont bold = title->font();
    bold.setPixelSize(14);
    bold.setBold(true);
    title->setFont(bold);
    row->addWidget(title);
    m_state = new QLabel(bar);
    m_state->setObjectName("label_background_state");
    row->addWidget(m_state, 1);
    m_reload = new QPushButton(QStringLiteral("刷新"), bar);
    m_reload->setObjectName("btn_background_reload");
    m_reload->setFixedSize(72, 26);
    m_browser = new QPushButton(QStringLiteral("在浏览器中打开"), bar);
    m_browser->setObjectName("btn_background_browser");
    m_browser->setFixedSize(112, 26);
    row->addWidget(m_reload);
    row->addWidget(m_browser);
    outer->addWidget(bar);

    auto* host = new QWidget(this);
    host->setObjectName("layout_background_web");
    m_body = new QVBoxLayout(host);
    m_body->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(host, 1);
#if !KAV_HAVE_WEBENGINE
    // No browser built in: the platform opens in the desktop's browser instead.
    auto* text = new QLabel(QStringLiteral("本版本未内置网页浏览组件。\n请点击上方“在浏览器中打开”，在浏览器中登录"
                                           "360点睛营销平台：\n%1")
                                .arg(Address()),
                            host);
    text->setObjectName("label_background_noweb");
    QFont big = text->font();
    big.setPixelSize(14);
    text->setFont(big);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    m_body->addWidget(text);
    // There is no view to reload in this build.
    m_reload->setEnabled(false);
#endif
    // Made before UpdateState, which reads it.
    m_web = std::make_unique<Web>();
    connect(m_reload, &QPushButton::clicked, this, &CBackgroundPage::Reload);
    connect(m_browser, &QPushButton::clicked, this, [this] { OpenInBrowser(Address()); });
    // No view exists yet, so the state shows only the account part, for example "未启动推广账户".
    UpdateState();
}

CBackgroundPage::~CBackgroundPage() {
#if KAV_HAVE_WEBENGINE
    // The page (a child of the view) goes before the profile it was made with.
    delete m_web->view;
    m_web->view = nullptr;
#endif
}

// The setting is read again on each call, so a changed address is used by the next load from the
// address.
QString CBackgroundPage::Address() {
    return QString::fromStdString(kav::Settings::Instance().Str("web_background_url"));
}

CBackgroundPage::Navigation CBackgroundPage::NavigationFor(const QUrl& url, bool linkClicked) {
    // Non-web and hostless URLs are refused even when the user clicked them.
    if (!IsWeb(url) || url.host().isEmpty()) return Navigation::Refused;
    const QString host = url.host().toLower();
    const kav::Settings& s = kav::Settings::Instance();
    for (const char* key : {"web_background_url", "web_ads_host", "web_main_host", "web_login_url"}) {
        const QString own = Host(s.Str(key));
        if (!own.isEmpty() && host == own) return Navigation::InView;
    }
    // Only a link the user followed reaches the browser; a page that redirects itself is stopped.
    return linkClicked ? Navigation::Browser : Navigation::Refused;
}

// Any path that contains "login", in any case, counts as a sign-in page. An example is a platform
// page whose path is /Login/index.
bool CBackgroundPage::IsSignedInPage(const QUrl& url) {
    return NavigationFor(url, false) == Navigation::InView && !url.path().contains("login", Qt::CaseInsensitive);
}

// Returns false without calling anything when the address is not a web address or the opener is
// empty. The tip is emitted only when the opener itself fails.
bool CBackgroundPage::OpenInBrowser(const QString& url) {
    const std::string address = url.toStdString();
    if (!kav::IsWebAddress(address) || !m_opener) return false;
    const bool ok = m_opener(address);
    if (!ok) emit statusTip(QStringLiteral("无法打开浏览器：%1").arg(url));
    return ok;
}

void CBackgroundPage::AccountStarted(const QString& account) {
    m_account = account;
    UpdateState();
}

// Later showings keep the existing view and whatever page it has loaded.
void CBackgroundPage::PageShown() {
    if (!HasView()) CreateView();
}

bool CBackgroundPage::HasView() const {
#if KAV_HAVE_WEBENGINE
    return m_web->view != nullptr;
#else
    return false;
#endif
}

// The page is a child of the view. urlChanged refreshes the signed-in part of the state when the
// view moves to another address.
void CBackgroundPage::CreateView() {
#if KAV_HAVE_WEBENGINE
    // A profile of its own, in memory only: the platform session ends with the program.
    m_web->profile = new QWebEngineProfile(this);
    m_web->view = new QWebEngineView(this);
    m_web->view->setObjectName("BackGroundWebKitDlg");
    m_web->view->setPage(new CBackgroundWebPage(m_web->profile, m_web->view, this));
    m_body->addWidget(m_web->view);
    connect(m_web->view, &QWebEngineView::loadStarted, this, [this] {
        m_web->loading = true;
        m_web->failed = false;
        UpdateState();
    });
    connect(m_web->view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        m_web->loading = false;
        m_web->failed = !ok;
        UpdateState();
    });
    connect(m_web->view, &QWebEngineView::urlChanged, this, &CBackgroundPage::UpdateState);
    m_web->view->load(QUrl(Address()));
    UpdateState();
#endif
}

// Called before the first showing, it builds the view, which loads the address itself. Without
// WebEngine it does nothing, which matches the disabled button.
void CBackgroundPage::Reload() {
#if KAV_HAVE_WEBENGINE
    if (!m_web->view) {
        CreateView();
        return;
    }
    // A failed first load has no page to reload: start from the platform address again.
    if (m_web->view->url().isEmpty() || m_web->failed)
        m_web->view->load(QUrl(Address()));
    else
        m_web->view->reload();
#endif
}

QString CBackgroundPage::StateText() const { return m_state->text(); }

void CBackgroundPage::UpdateState() {
    QString web;
#if KAV_HAVE_WEBENGINE
    if (!m_web || !m_web->view)
        web = QString();
    else if (m_web->loading)
        web = QStringLiteral("正在打开平台页面...");
    else if (m_web->failed)
        web = QStringLiteral("页面打开失败，请点击“刷新”重试");
    else if (IsSignedInPage(m_web->view->url()))
        web = QStringLiteral("已登录点睛平台");
    else
        web = QStringLiteral("未登录，请在下方登录点睛平台");
#else
    web = QStringLiteral("在浏览器中使用");
#endif
    QString account =
        m_account.isEmpty() ? QStringLiteral("未启动推广账户") : QStringLiteral("当前账户：%1").arg(m_account);
    m_state->setText(web.isEmpty() ? account : account + QStringLiteral("　|　") + web);
}

}  // namespace kav::ui
