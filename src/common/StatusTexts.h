// Texts the lists show for the platform's status and match-type codes. Shared by the download,
// the bidding checks, the keyword pages and the CLI.
#pragma once

#include <string>

// "" for codes not listed (AccountStatusText: "未知状态").
std::string AccountStatusText(int code);
std::string PlanStatusText(const std::string& status);
std::string KeywordOptStatusText(const std::string& optStatus);
std::string KeywordStatusText(const std::string& status);
std::string MobileStatusText(const std::string& status);
std::string MatchTypeText(const std::string& matchType);
