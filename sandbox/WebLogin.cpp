/*
 * Serves an imitation of the platform's web sign-in on the given server. A POST to /web/login
 * checks the user and password against the sandbox accounts, then stores a session under a random
 * id. That id is set as the QCSID cookie, and the session carries its own CSRF token. The console
 * pages send visitors without a session back to the form. /account/management publishes the token
 * in a meta tag, and /globalapi/account/get-detail answers only when _csrf repeats it.
 */
#include "WebLogin.h"

#include <openssl/rand.h>

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Sandbox.h"

namespace kav::sandbox {

namespace {

constexpr const char* kSessionCookie = "QCSID";

struct Session {
    std::string user;
    std::string csrf;
};

// All handlers share this through a shared_ptr. The mutex guards the map against concurrent
// requests. No route here removes a session.
struct WebState {
    std::mutex lock;
    std::map<std::string, Session> sessions;  // by session id
};

// Returns 2 * BYTES lowercase hex digits, high nibble first. For example, 16 bytes give a
// 32-character session id.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Escapes the characters that matter in HTML text and in double-quoted attributes. Every attribute
// built here uses double quotes.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Returns the QCSID value, or an empty string when there is none. A match counts only at the start
// or after a space or semicolon, so "XQCSID=1" is skipped. For example, "a=1; QCSID=ab; b=2" gives
// "ab".
std::string SessionId(const httplib::Request& req) {
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = std::string(kSessionCookie) + "=";
    size_t pos = 0;
    while ((pos = cookies.find(key, pos)) != std::string::npos) {
        if (pos == 0 || cookies[pos - 1] == ' ' || cookies[pos - 1] == ';') {
            size_t end = cookies.find(';', pos);
            return cookies.substr(pos + key.size(),
                                  end == std::string::npos ? std::string::npos : end - pos - key.size());
        }
        pos += key.size();
    }
    return {};
}

std::string Page(const std::string& title, const std::string& head, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title>" + head +
           "<style>body{font-family:'Noto Sans CJK SC',sans-serif;background:#f3f6fa;margin:0}"
           ".box{width:360px;margin:80px auto;background:#fff;border:1px solid #dde5ee;border-radius:6px;padding:28px}"
           "h1{font-size:20px;color:#1f6fc8;margin:0 0 18px}label{display:block;color:#555;margin:10px 0 4px}"
           "input{width:100%;box-sizing:border-box;height:34px;border:1px solid #ccd6e0;border-radius:3px;padding:0 "
           "8px}"
           "button{margin-top:18px;width:100%;height:36px;background:#2b82de;color:#fff;border:0;border-radius:3px;"
           "font-size:15px}.err{color:#e5322d;margin-top:10px}.note{color:#8a96a3;font-size:12px;margin-top:14px}"
           "</style></head><body>" +
           body + "</body></html>\n";
}

// USER is echoed back escaped, so a failed attempt keeps the typed name. The error block appears
// only when ERROR is non-empty.
std::string LoginForm(const std::string& error, const std::string& user) {
    return Page("360点睛 - 登录", "",
                "<div class=\"box\"><h1>360点睛营销平台 · 登录</h1>"
                "<form method=\"post\" action=\"/web/login\">"
                "<label for=\"user\">账号</label><input id=\"user\" name=\"user\" value=\"" +
                    Escape(user) +
                    "\">"
                    "<label for=\"password\">密码</label><input id=\"password\" name=\"password\" type=\"password\">"
                    "<button id=\"submit\" type=\"submit\">登录</button></form>" +
                    (error.empty() ? "" : "<div class=\"err\">" + Escape(error) + "</div>") +
                    "<div class=\"note\">[沙盒] 模拟的360点睛登录页面</div></div>");
}

}  // namespace

void MountWebLogin(httplib::Server& server, Sandbox& sandbox) {
    auto state = std::make_shared<WebState>();
    // Copies the session out under the lock so the caller can use it afterwards. An empty id,
    // meaning no cookie, always fails.
    auto find = [state](const httplib::Request& req, Session* out) {
        const std::string id = SessionId(req);
        std::lock_guard<std::mutex> g(state->lock);
        auto it = state->sessions.find(id);
        if (id.empty() || it == state->sessions.end()) return false;
        *out = it->second;
        return true;
    };

    server.Get("/web/login", [](const httplib::Request& req, httplib::Response& res) {
        std::string page = LoginForm("", "");
        if (req.has_param("third")) {
            // The page also loads a picture from another host (this server as "localhost"), whose
            // reply sets a cookie of that host: what a sign-in page's other sites do.
            const std::string host = req.get_header_value("Host");
            // Uses the text after the last colon of Host, so the picture comes from this same
            // server under the name localhost.
            const std::string port = host.substr(host.rfind(':') + 1);
            const std::string img = "<img id=\"third\" src=\"http://localhost:" + port + "/web/third-party\">";
            page.insert(page.rfind("</body>"), img);
        }
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/web/third-party", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "THIRD=other-site; Path=/; SameSite=None; Secure");
        static const char gif[] = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
        // sizeof gif - 1 drops the literal's terminating NUL, and the length form keeps the zero
        // bytes inside the picture.
        res.set_content(std::string(gif, sizeof gif - 1), "image/gif");
    });
    server.Post("/web/login", [state, &sandbox](const httplib::Request& req, httplib::Response& res) {
        const std::string user = req.get_param_value("user");
        const std::string password = req.get_param_value("password");
        bool ok = false;
        // Stops at the first account whose user and password both match.
        for (size_t i = 0; i < sandbox.AccountCount() && !ok; ++i) {
            const AccountParams& p = sandbox.AccountAt(i).Params();
            ok = p.user == user && p.password == password;
        }
        if (!ok) {
            res.set_content(LoginForm("账号或密码错误", user), "text/html; charset=utf-8");
            return;
        }
        // Each login gets a new id, so one user may hold several sessions at once.
        const std::string id = RandomHex(16);
        {
            std::lock_guard<std::mutex> g(state->lock);
            state->sessions[id] = Session{user, RandomHex(12)};
        }
        // Path=/ sends the cookie to every route here. The list page the redirect lands on then
        // finds the session.
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; Path=/; HttpOnly");
        res.set_redirect("/adplan/list");
    });
    server.Get("/adplan/list", [find](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!find(req, &s)) {
            res.set_redirect("/web/login");
            return;
        }
        res.set_content(Page("推广计划", "",
                             "<div class=\"box\"><h1>推广计划</h1><p>当前账户：" + Escape(s.user) +
                                 "</p><div class=\"note\">[沙盒] 已登录</div></div>"),
                        "text/html; charset=utf-8");
    });
    // The CSRF token appears only here, so a client must load this page before calling get-detail.
    server.Get("/account/management", [find](const httplib::Request& req, httplib::Response& res) {
        Session s;
        if (!find(req, &s)) {
            res.set_redirect("/web/login");
            return;
        }
        res.set_content(Page("账户管理", "<meta name=_csrf content=\"" + s.csrf + "\">",
                             "<div class=\"box\"><h1>账户管理</h1></div>"),
                        "text/html; charset=utf-8");
    });
    server.Post("/globalapi/account/get-detail", [find](const httplib::Request& req, httplib::Response& res) {
        Session s;
        // A missing session and a wrong token give the same 403 reply.
        if (!find(req, &s) || req.get_param_value("_csrf") != s.csrf) {
            res.status = 403;
            res.set_content("{\"errno\":403,\"msg\":\"forbidden\"}", "application/json");
            return;
        }
        std::string name;
        // Backslash-escapes quotes and backslashes so the user name stays one JSON string.
        for (char c : s.user) {
            if (c == '"' || c == '\\') name += '\\';
            name += c;
        }
        res.set_content("{\"errno\":0,\"data\":{\"uname\":\"" + name + "\"}}", "application/json");
    });
}

}  // namespace kav::sandbox
