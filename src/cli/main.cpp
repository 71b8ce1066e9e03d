#include <iostream>

#include "cli/Cli.h"
#include "net/XLibCurl.h"

int main(int argc, char** argv) {
    // The HTTP layer's process-wide set-up brackets everything, as in the desktop client.
    if (!XNet::CXLibCurl::GlobalInit()) {
        std::cerr << "kavbid-cli: libcurl global init failed\n";
        return kav::cli::kExitFailure;
    }
    kav::cli::ProgramArgs().assign(argv, argv + argc);
    int code = kav::cli::Main(argc, argv, std::cout, std::cerr);
    XNet::CXLibCurl::GlobalCleanup();
    return code;
}
