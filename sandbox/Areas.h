// The area directory of the sandbox: China's provinces and their main cities with their
// administrative codes, as the area operation serves them.
#pragma once

#include <string>
#include <vector>

namespace kav::sandbox {

struct Area {
    std::string name;
    std::string code;    // six-digit administrative code
    std::string parent;  // "0" for provinces
    int level = 1;       // 1 province, 2 city
};

const std::vector<Area>& AreaDirectory();
// The area of NAME, or nullptr.
const Area* FindAreaByName(const std::string& name);
const Area* FindAreaByCode(const std::string& code);
// Province codes (parent "0").
std::vector<std::string> ProvinceCodes();

}  // namespace kav::sandbox
