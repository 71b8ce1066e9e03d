/*
 * Builds and parses the one-line messages between the updater and a running client. Every line
 * starts with the protocol word and a space, Body strips that prefix, and the parsers compare the
 * rest exactly, so anything else becomes Unknown.
 */
#include "update/ClientQuit.h"

namespace kav::update {

namespace {

// Tabs and line breaks become spaces, so a name can neither add fields to the busy answer nor end
// its line early.
std::string OneField(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

// The words after the protocol word, or false when LINE does not start with it.
bool Body(std::string_view line, std::string_view* body) {
    const std::string_view word = kClientProtocolWord;
    // The word must be followed by the line end or a space: "kav1" gives an empty body, and "kav1x
    // quit" is rejected.
    if (line.substr(0, word.size()) != word) return false;
    if (line.size() == word.size()) {
        *body = {};
        return true;
    }
    if (line[word.size()] != ' ') return false;
    *body = line.substr(word.size() + 1);
    return true;
}

}  // namespace

std::string QuitRequestLine(bool now) { return std::string(kClientProtocolWord) + (now ? " quit now\n" : " quit\n"); }

ClientRequest ParseClientRequest(std::string_view line) {
    // The single-instance hand-over came first and has no protocol word.
    if (line == "show") return ClientRequest::Show;
    std::string_view body;
    if (!Body(line, &body)) return ClientRequest::Unknown;
    // Bodies are compared exactly, so a trailing line end or an extra space makes the request
    // Unknown.
    if (body == "quit") return ClientRequest::Quit;
    if (body == "quit now") return ClientRequest::QuitNow;
    return ClientRequest::Unknown;
}

std::string QuittingAnswerLine() { return std::string(kClientProtocolWord) + " quitting\n"; }

// Account "a" with tasks {"x","y"} gives "kav1 busy a\tx\ty\n".
std::string BusyAnswerLine(const std::string& account, const std::vector<std::string>& tasks) {
    std::string line = std::string(kClientProtocolWord) + " busy " + OneField(account);
    for (const auto& t : tasks) line += "\t" + OneField(t);
    return line + "\n";
}

QuitAnswer ParseQuitAnswer(std::string_view line) {
    QuitAnswer a;
    std::string_view body;
    if (!Body(line, &body)) return a;
    if (body == "quitting") {
        a.kind = QuitAnswer::Quitting;
        return a;
    }
    const std::string_view busy = "busy";
    // "busy" must stand alone or be followed by a space; a bare "busy" is a Busy answer with an
    // empty account and no tasks.
    if (body.substr(0, busy.size()) != busy || (body.size() > busy.size() && body[busy.size()] != ' ')) return a;
    a.kind = QuitAnswer::Busy;
    std::string_view rest = body.size() > busy.size() ? body.substr(busy.size() + 1) : std::string_view{};
    size_t tab = rest.find('\t');
    a.account = std::string(rest.substr(0, tab));
    while (tab != std::string_view::npos) {
        rest = rest.substr(tab + 1);
        tab = rest.find('\t');
        // Empty fields are skipped: "a\t\tx" yields the single task "x".
        if (std::string_view task = rest.substr(0, tab); !task.empty()) a.tasks.emplace_back(task);
    }
    return a;
}

std::string TaskListText(const std::vector<std::string>& tasks) {
    std::string out;
    for (const auto& t : tasks) out += (out.empty() ? "" : "、") + t;
    return out;
}

}  // namespace kav::update
