// The entries of the client's "应用" page: the maker's other products, read from a small JSON list
// shipped with the program. Only http and https links are ever opened.
#pragma once

#include <string>
#include <vector>

namespace kav {

struct ToolEntry {
    std::string id;           // stable key (object names, tests)
    std::string badge;        // one or two characters drawn as the entry's icon
    std::string color;        // the icon's colour, "#RRGGBB"
    std::string name;         // product name
    std::string description;  // one line
    std::string url;          // the address the open button opens; "" when the entry's link was refused
};

// Parses JSON: an array of objects {id, badge, color, name, description, url}. A url without a
// scheme ("products/x") is taken relative to BASE (the product web site). Entries without an id or
// a name are left out; a link that is not http or https (after joining) leaves url empty. False with
// *ERROR when the text is not such an array.
bool ParseToolEntries(const std::string& json, const std::string& base, std::vector<ToolEntry>* out,
                      std::string* error);

}  // namespace kav
