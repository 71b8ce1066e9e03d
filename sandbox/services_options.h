// Command-line options of the sandbox's notice and update servers, and their control routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace httplib {
class Server;
}

namespace kav {

class NoticeServer;
class UpdateServer;

struct ServicesOptions {
    bool noticeEnabled = true;          // --no-notice
    int noticePort = -1;                // --notice-port N (0 = any free port; -1 = notice_port setting if free)
    std::optional<int64_t> updateStat;  // --update-stat N
    std::string updateUrl;              // --update-url URL
    std::string updatePackage;          // --update-package FILE
    std::string updateDeb;              // --update-deb FILE
    std::string updateKeyFile;          // --update-key-file FILE
};

// Reads the option at ARGV[I] ("--name value" or "--name=value"). Returns how many arguments it
// used (1 or 2), 0 when the option is not one of these, -1 on a bad value (message in *ERR).
int ParseServicesOption(int argc, char** argv, int i, ServicesOptions* opts, std::string* err);
// Help lines for the options above.
std::string ServicesUsage();
// Applies the update options: key file, package, answer.
bool ConfigureUpdateServer(const ServicesOptions& opts, UpdateServer* server, std::string* err);

// Control routes below PREFIX (starts and ends with "/"). Parameters come from the query, a form
// body or a JSON object body. Either server may be null (its routes answer 404).
//   POST notice             title, content, url          -> {"seq": N}
//   POST notice/heartbeats  answer=true|false
//   POST notice/time        time=N [push=true]           server time after greetings (0 = clock)
//   POST notice/raw         hex=...                      raw bytes to every connection
//   POST notice/drop                                     close every connection
//   GET  notice/stats
//   POST update             app_stat=N|none, url=...|none, mode=normal|no_data|not_json|
//                           inner_not_json|server_error, channel=both|normal|test,
//                           package_fault=none|ignore_range|truncate [package_fault_times=N]
//   GET  update/stats                                    counters and the public key
void MountServicesControl(httplib::Server& server, const std::string& prefix, NoticeServer* notice,
                          UpdateServer* update);

}  // namespace kav
