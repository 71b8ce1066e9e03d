/*
 * Builds the form body by appending each name=value pair after "format=json"; names go in as
 * given, values percent-encoded.
 */
#include "api/FormBody.h"

#include "net/XLibCurl.h"

namespace kav {

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string body = "format=json";
    for (const auto& [name, value] : params) {
        body += '&';
        body += name;
        body += '=';
        body += XNet::UrlEncode(value);
    }
    return body;
}

}  // namespace kav
