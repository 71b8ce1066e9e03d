// The sign-in reply reader: a token, a failure with its message, or not JSON.
#include "FuzzSupport.h"
#include "api/ApiJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string token = "stale", message = "stale";
    switch (kav::ReadLoginReply(kav::fuzz::Text(data, size), &token, &message)) {
        case kav::LoginReply::NotJson:
            KAV_FUZZ_CHECK(token.empty() && message.empty());
            break;
        case kav::LoginReply::Failure:
            KAV_FUZZ_CHECK(token.empty());
            break;
        case kav::LoginReply::Token:
            KAV_FUZZ_CHECK(message.empty());
            break;
    }
    return 0;
}
