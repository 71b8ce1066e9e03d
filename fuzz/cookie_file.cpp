// A cookie file as a transfer loads it (libcurl's cookie engine) and saves it again.
#include "FuzzSupport.h"
#include "net/XLibCurl.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    XNet::CXLibCurl::GlobalInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string saved = XNet::ReloadCookieText(kav::fuzz::Text(data, size));
    // No filtered line survives the save. (Loading the saved text again need not give it back: a
    // cookie without a domain is written with an empty first field, which libcurl's reader skips.)
    for (const char* dropped : {"deleted", "NLI", "undefined", "\"\""})
        KAV_FUZZ_CHECK(saved.find(dropped) == std::string::npos);
    return 0;
}
