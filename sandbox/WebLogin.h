// The platform's web sign-in as the desktop client's web login window meets it: a sign-in page, the
// ads pages it leads to, the account management page with its form token, and the account detail
// that names the signed-in user. Sessions live in cookies and in memory.
#pragma once

namespace httplib {
class Server;
}

namespace kav::sandbox {

class Sandbox;

void MountWebLogin(httplib::Server& server, Sandbox& sandbox);

}  // namespace kav::sandbox
