// Runs the real kavbid-cli from a test: standard input from /dev/null, standard output and error
// into files, the password (if any) only through the environment, never on the command line.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kav::test {

struct CliResult {
    int code = -1;
    std::string out, err;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts ARGV (program first); returns the child's pid.
inline pid_t SpawnCli(std::vector<std::string> argv, const std::string& outPath, const std::string& errPath,
                      const std::string& password = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!password.empty())
            ::setenv("KAVBID_PASSWORD", password.c_str(), 1);
        else
            ::unsetenv("KAVBID_PASSWORD");
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

inline CliResult WaitCli(pid_t pid, const std::string& outPath, const std::string& errPath) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    CliResult r;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = ReadFileText(outPath);
    r.err = ReadFileText(errPath);
    return r;
}

}  // namespace kav::test
