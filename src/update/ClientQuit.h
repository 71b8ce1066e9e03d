// What the updater and a running client say over the client's local socket. One line each way; the
// first word names the protocol version, so that either side can tell a request or an answer it
// does not know (and ignore it) from one it does:
//
//   updater: "kav1 quit"        client: "kav1 quitting" (and quits as at a session end)
//                               or      "kav1 busy ACCOUNT<TAB>TASK<TAB>TASK..." (and keeps running)
//   updater: "kav1 quit now"    client: "kav1 quitting" (its runs stop as their stop buttons stop them)
//
// A client that does not answer (an older build, or one that hangs) is ended with signals instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kav::update {

inline constexpr const char* kClientProtocolWord = "kav1";

enum class ClientRequest { Unknown, Show, Quit, QuitNow };

// The request line (with its line end).
std::string QuitRequestLine(bool now);
// What LINE (without its line end) asks; anything unknown is Unknown and gets no answer.
ClientRequest ParseClientRequest(std::string_view line);

// The answers (with their line ends). Tabs and line breaks in the texts become spaces.
std::string QuittingAnswerLine();
std::string BusyAnswerLine(const std::string& account, const std::vector<std::string>& tasks);

struct QuitAnswer {
    enum Kind { Unknown, Quitting, Busy } kind = Unknown;
    std::string account;
    std::vector<std::string> tasks;
};
QuitAnswer ParseQuitAnswer(std::string_view line);

// "智能调价、监控": the tasks as a list in a sentence.
std::string TaskListText(const std::vector<std::string>& tasks);

}  // namespace kav::update
