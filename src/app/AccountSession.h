// What the command-line client and the scripted tests do to work on an account: choose it, sign
// in (with a given password or the stored one) and start it with the account engine.
#pragma once

#include <string>

class CMainEngine;

namespace kav {

// NAME when given, else the account started last on this computer (`3rduser`.`logintime`).
// "" with *err when there is none.
std::string ChooseAccount(const std::string& appDbPath, const std::string& name, std::string* err);

// The start sequence without windows: task checks, sign-in (PASSWORD, or the stored password when
// PASSWORD is empty), StartAccount (RESET_WORK as there), and on success the given password stored
// for the next start.
bool SignInAndStart(CMainEngine& engine, const std::string& name, const std::string& password, std::string* err,
                    bool resetWork = true);

// True when the account database was never filled by a structure download (its `company` fact is
// empty): the client then starts a full download at once.
bool NeverSynchronised(const std::string& accountDbPath);

// What a kavsandbox at BASE_URL says it serves besides the API (GET BASE_URL/_sandbox/services).
struct SandboxServices {
    std::string updateRootUrl;  // empty: no update server
    int noticePort = 0;         // 0: no notice server (on 127.0.0.1)
};
SandboxServices AskSandboxServices(const std::string& baseUrl);

// Points the API, update, notice and web sign-in settings at a kavsandbox at URL; the update and
// notice addresses come from the sandbox's own answer.
void PointAtSandbox(const std::string& url);

// True when the API address points at this machine (a sandbox), so the client can say so.
bool IsLoopbackApi();

}  // namespace kav
