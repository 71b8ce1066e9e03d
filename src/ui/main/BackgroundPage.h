// The page "点睛": the ads platform's own web pages in an embedded web view (where Qt WebEngine is
// built in), created on the first showing of the page because the browser is heavy. A reload
// button, the address in the browser, and whether the page is signed in on the platform. The view
// stays on the platform's hosts; other web links go to the browser, anything else is refused.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "ui/main/PageBase.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kav::ui {

class CBackgroundPage : public CPageBase {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const std::string&)>;

    explicit CBackgroundPage(QWidget* parent = nullptr);
    ~CBackgroundPage() override;

    void AccountStarted(const QString& account) override;
    void PageShown() override;

    // The platform page the view opens (setting web_background_url).
    static QString Address();
    // Where a navigation of the view to URL goes: the platform's own pages stay in the view, other
    // http and https links open in the browser, anything else is refused.
    enum class Navigation { InView, Browser, Refused };
    static Navigation NavigationFor(const QUrl& url, bool linkClicked);
    // A loaded platform page that is not a sign-in page: the user is signed in on the platform.
    static bool IsSignedInPage(const QUrl& url);

    // Tests and embedders replace the browser call.
    void SetUrlOpener(UrlOpener opener) { m_opener = std::move(opener); }
    bool OpenInBrowser(const QString& url);
    // True once the web view exists (first showing, with WebEngine only).
    bool HasView() const;
    void Reload();
    QString StateText() const;

private:
    struct Web;
    void CreateView();
    void UpdateState();

    UrlOpener m_opener;
    QString m_account;
    QLabel* m_state = nullptr;
    QPushButton* m_reload = nullptr;
    QPushButton* m_browser = nullptr;
    QVBoxLayout* m_body = nullptr;
    std::unique_ptr<Web> m_web;
};

}  // namespace kav::ui
