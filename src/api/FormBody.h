// Form bodies of the 360 API: "format=json" followed by name=value pairs, every value
// percent-encoded so that "&", "=", "+", "%" or Chinese text in a keyword or user name reaches the
// server as it was typed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kav {

// "format=json&name1=value1&..." with the values encoded.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace kav
