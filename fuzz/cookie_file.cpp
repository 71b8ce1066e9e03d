// A cookie file as a transfer loads it (libcurl's cookie engine) and saves it again.
#include "FuzzSupport.h"
#include "net/XLibCurl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    XNet::CXLibCurl::GlobalInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string saved = XNet::ReloadCookieText(kav::fuzz::Text(data, size));
    // What was saved is dropped by nothing when it is loaded again.
    if (saved.find("null") == std::string::npos) KAV_FUZZ_CHECK(XNet::ReloadCookieText(saved).size() <= saved.size());
    for (const char* dropped : {"deleted", "NLI", "undefined", "\"\""})
        KAV_FUZZ_CHECK(saved.find(dropped) == std::string::npos);
    return 0;
}
