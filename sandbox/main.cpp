// kavsandbox: a simulated 360 ads platform on 127.0.0.1 for demos and end-to-end tests.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Sandbox.h"
#include "Tls.h"
#include "WebLogin.h"
#include "common/Settings.h"

#if KAV_SANDBOX_SERVICES
#include "notice_server.h"
#include "services_options.h"
#include "update_server.h"
#endif

using namespace kav::sandbox;

namespace {

const char* kDemoUser = "demo360";
const char* kDemoPassword = "KavDemo#2024";  // a sandbox password, printed on purpose

void Usage() {
    std::printf(
        "usage: kavsandbox [options]\n"
        "  --port N               API port on 127.0.0.1 (0 = a free port; default 18360)\n"
        "  --demo                 one ready demo account (%s) with a fixed password\n"
        "  --seed N               seed of the accounts and the market (default 1)\n"
        "  --accounts N           number of accounts (user, user2, user3, ...)\n"
        "  --plans N --groups N --keywords N   plans, groups per plan, keywords per group\n"
        "  --user NAME            first account's user name\n"
        "  --password PW          accounts' password (or KAVSANDBOX_PASSWORD)\n"
        "  --hostile-share X      share of keywords with hostile texts (default 0.02)\n"
        "  --api-key K --api-secret S   defaults: the client's settings defaults\n"
        "  --id-form number|string|mixed   how ids are written in replies (default mixed)\n"
        "  --drift X --drift-period S      competitor bid drift amplitude and period\n"
        "  --latency-ms N --latency-jitter-ms N\n"
        "  --error-rate X --drop-rate X --malformed-rate X --truncate-rate X --slow-rate X\n"
        "  --slow-body-ms N --fault-path TEXT   faults (rates 0..1) for API paths containing TEXT\n"
        "  --tls [--tls-dir DIR] [--tls-host NAME]...   HTTPS with a generated CA (DIR/ca.pem)\n"
        "  --state-file FILE      load bids and statuses at start, save them at exit\n"
        "  --threads N            HTTP worker threads (default 48)\n"
        "  --gzip                 compress API replies for clients that accept gzip\n",
        kDemoUser);
#if KAV_SANDBOX_SERVICES
    std::printf("%s", kav::ServicesUsage().c_str());
#endif
}

// Succeeds only when strtoull used at least one character and stopped at the terminating NUL, so
// "" and "12x" fail. *v is written even when the check fails.
bool ToU64(const char* s, uint64_t* v) {
    char* end = nullptr;
    *v = std::strtoull(s, &end, 10);
    return end != s && *end == 0;
}

// Same rule as ToU64, using strtod: the whole string must be used, so "0.5" passes and "0.5%"
// fails.
bool ToDouble(const char* s, double* v) {
    char* end = nullptr;
    *v = std::strtod(s, &end);
    return end != s && *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
    SandboxOptions o;
    // Key and secret start from the client's own settings values; --api-key and --api-secret
    // override them later in the loop.
    o.apiKey = kav::Settings::Instance().Str("api_key");
    o.apiSecret = kav::Settings::Instance().Str("api_secret");
    // The environment is read before the arguments, so a --password on the command line wins over
    // KAVSANDBOX_PASSWORD.
    if (const char* pw = std::getenv("KAVSANDBOX_PASSWORD")) o.password = pw;
    int port = 18360, threads = 48;
    bool demo = false, tls = false, userGiven = false, passwordGiven = false;
    std::string tlsDir;
    std::vector<std::string> tlsHosts;
#if KAV_SANDBOX_SERVICES
    kav::ServicesOptions svcOpts;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argv entry as this option's value and moves i past it, so the value
        // is never parsed as an option. When no entry is left it prints a message and fails, and
        // the "bad value" message that follows is printed too.
        auto next = [&](const char** v) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kavsandbox: %s needs a value\n", a.c_str());
                return false;
            }
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        uint64_t n = 0;
        double x = 0;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--tls") {
            tls = true;
        } else if (a == "--gzip") {
            o.gzip = true;
        } else if (a == "--port") {
            // 0 is accepted and later means "bind any free port". port is assigned even when
            // parsing fails, but failure exits before it is used.
            ok = next(&v) && ToU64(v, &n) && n < 65536;
            port = static_cast<int>(n);
        } else if (a == "--seed") {
            ok = next(&v) && ToU64(v, &o.seed);
        } else if (a == "--accounts") {
            ok = next(&v) && ToU64(v, &n) && n >= 1 && n <= 100;
            o.accounts = static_cast<uint32_t>(n);
        } else if (a == "--plans" || a == "--groups" || a == "--keywords") {
            // Each count is capped on its own here; the product of the three is checked after the
            // loop.
            ok = next(&v) && ToU64(v, &n) && n >= 1 && n <= 5000000;
            (a == "--plans"    ? o.plans
             : a == "--groups" ? o.groupsPerPlan
                               : o.keywordsPerGroup) = static_cast<uint32_t>(n);
        } else if (a == "--user") {
            // The *v test rejects an empty name. userGiven is recorded so that --demo keeps a name
            // given explicitly, whatever the order of the flags.
            ok = next(&v) && *v;
            if (ok) o.user = v;
            userGiven = true;
        } else if (a == "--password") {
            ok = next(&v) && *v;
            if (ok) o.password = v;
            passwordGiven = true;
        } else if (a == "--hostile-share") {
            ok = next(&v) && ToDouble(v, &o.hostileShare);
        } else if (a == "--api-key") {
            ok = next(&v);
            if (ok) o.apiKey = v;
        } else if (a == "--api-secret") {
            // The secret must be exactly 32 characters long; the key has no length check.
            ok = next(&v) && std::strlen(v) == 32;
            if (ok) o.apiSecret = v;
        } else if (a == "--id-form") {
            ok = next(&v);
            std::string f = ok ? v : "";
            if (f == "number")
                o.idForm = IdForm::Number;
            else if (f == "string")
                o.idForm = IdForm::String;
            else if (f == "mixed")
                o.idForm = IdForm::Mixed;
            else
                ok = false;
        } else if (a == "--drift") {
            ok = next(&v) && ToDouble(v, &o.drift) && o.drift >= 0 && o.drift < 1;
        } else if (a == "--drift-period") {
            ok = next(&v) && ToDouble(v, &o.driftPeriodS);
        } else if (a == "--latency-ms" || a == "--latency-jitter-ms" || a == "--slow-body-ms" || a == "--threads") {
            // Milliseconds and thread counts share one range, 0..600000. --threads 0 is raised to
            // 1 worker.
            ok = next(&v) && ToU64(v, &n) && n <= 600000;
            if (a == "--latency-ms")
                o.faults.latencyMs = static_cast<int>(n);
            else if (a == "--latency-jitter-ms")
                o.faults.latencyJitterMs = static_cast<int>(n);
            else if (a == "--slow-body-ms")
                o.faults.slowBodyMs = static_cast<int>(n);
            else
                threads = std::max(1, static_cast<int>(n));
        } else if (a == "--error-rate" || a == "--drop-rate" || a == "--malformed-rate" || a == "--truncate-rate" ||
                   a == "--slow-rate") {
            ok = next(&v) && ToDouble(v, &x) && x >= 0 && x <= 1;
            FaultMode m = a == "--error-rate"       ? FaultMode::Error5xx
                          : a == "--drop-rate"      ? FaultMode::Drop
                          : a == "--malformed-rate" ? FaultMode::Malformed
                          : a == "--truncate-rate"  ? FaultMode::Truncate
                                                    : FaultMode::Slow;
            // rates is indexed by the numeric value of the FaultMode chosen above.
            o.faults.rates[static_cast<size_t>(m)] = x;
        } else if (a == "--fault-path") {
            ok = next(&v);
            if (ok) o.faults.path = v;
        } else if (a == "--tls-dir") {
            ok = next(&v);
            if (ok) tlsDir = v;
            // Giving a TLS folder or host turns TLS on without --tls.
            tls = true;
        } else if (a == "--tls-host") {
            ok = next(&v);
            if (ok) tlsHosts.push_back(v);
            tls = true;
        } else if (a == "--state-file") {
            ok = next(&v);
            if (ok) o.stateFile = v;
        } else {
#if KAV_SANDBOX_SERVICES
            std::string err;
            // Options unknown here go to the services parser. It returns how many argv entries it
            // consumed, 0 if the option is not its own, or a negative value with err set.
            int used = kav::ParseServicesOption(argc, argv, i, &svcOpts, &err);
            if (used > 0) {
                // used - 1 because the loop's ++i adds the last one: an option with one value
                // returns 2 and advances i by 1 here.
                i += used - 1;
                continue;
            }
            if (used < 0) {
                std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
                return 2;
            }
#endif
            std::fprintf(stderr, "kavsandbox: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "kavsandbox: bad value for %s\n", a.c_str());
            return 2;
        }
    }
    // Demo mode fixes the account shape, 8 × 6 × 60 = 2880 keywords, even over
    // --plans/--groups/--keywords. It only fills in the user and password when they were not
    // given.
    if (demo) {
        if (!userGiven) o.user = kDemoUser;
        if (!passwordGiven) o.password = kDemoPassword;
        o.plans = 8;
        o.groupsPerPlan = 6;
        o.keywordsPerGroup = 60;
    }
    // The products are computed in 64 bits so the uint32 counts cannot overflow. Example: 1000
    // plans × 100 groups × 60 keywords = 6,000,000 keywords, which is refused.
    if (static_cast<uint64_t>(o.plans) * o.groupsPerPlan * o.keywordsPerGroup > 5000000ULL ||
        static_cast<uint64_t>(o.plans) * o.groupsPerPlan > 10000000ULL || o.plans > 1000000) {
        std::fprintf(stderr, "kavsandbox: account too large (at most 5,000,000 keywords)\n");
        return 2;
    }

    // Signals are taken by one thread; the HTTP threads never see them.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them, so blocking here, before
    // the Sandbox and the server pools exist, keeps SIGINT and SIGTERM pending for sigwait alone.
    // Ignoring SIGPIPE makes writes to closed sockets fail instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    auto t0 = std::chrono::steady_clock::now();
    Sandbox sandbox(o);
    std::string err;
    if (!sandbox.Init(&err)) {
        std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
        return 1;
    }
    // Covers construction and Init, which generate the accounts; the value is printed in the ready
    // report.
    double genMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    std::unique_ptr<httplib::Server> api;
    std::unique_ptr<httplib::Server> control;  // plain HTTP twin for the control routes when the API is HTTPS
    TlsMaterial material;
    std::string caFile;
    if (tls) {
        if (tlsHosts.empty()) tlsHosts = {"127.0.0.1", "localhost"};
        if (!MakeTlsMaterial(tlsHosts, &material, &err)) {
            std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
            return 1;
        }
        if (tlsDir.empty()) {
            std::string tmpl = (std::filesystem::temp_directory_path() / "kavsandbox-tls-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in the buffer in place with a unique name and creates
            // the folder with it.
            if (!::mkdtemp(tmpl.data())) {
                std::fprintf(stderr, "kavsandbox: cannot create a folder for the certificates\n");
                return 1;
            }
            tlsDir = tmpl;
        }
        std::error_code ec;
        // A failure here is not reported; WriteTlsMaterial reports it if the folder is unusable.
        std::filesystem::create_directories(tlsDir, ec);
        if (!WriteTlsMaterial(material, tlsDir, &err)) {
            std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
            return 1;
        }
        caFile = tlsDir + "/ca.pem";
        // Only the API server uses the generated certificate; the control twin stays plain HTTP on
        // its own port.
        api = std::make_unique<httplib::SSLServer>(material.cert, material.key);
        control = std::make_unique<httplib::Server>();
    } else {
        api = std::make_unique<httplib::Server>();
    }
    if (!api->is_valid()) {
        std::fprintf(stderr, "kavsandbox: the server could not be set up\n");
        return 1;
    }

#if KAV_SANDBOX_SERVICES
    kav::UpdateServer updateServer;
    if (!kav::ConfigureUpdateServer(svcOpts, &updateServer, &err)) {
        std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
        return 1;
    }
    kav::NoticeServer noticeServer;
    // The notice server runs its own event loop, independent of the HTTP servers, and is started
    // before them.
    if (svcOpts.noticeEnabled && !noticeServer.Start("127.0.0.1", svcOpts.noticePort, &err)) {
        std::fprintf(stderr, "kavsandbox: notice server: %s\n", err.c_str());
        return 1;
    }
    kav::NoticeServer* notice = svcOpts.noticeEnabled ? &noticeServer : nullptr;
#endif

    std::vector<httplib::Server*> servers = {api.get()};
    if (control) servers.push_back(control.get());
    for (httplib::Server* s : servers) {
        // Each server gets its own pool of `threads` workers through this factory.
        s->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
        s->set_tcp_nodelay(true);  // headers and body go out in two writes; Nagle would hold the body
        s->set_keep_alive_max_count(1000);
        s->set_keep_alive_timeout(5);  // an idle keep-alive connection holds a worker thread
        s->set_read_timeout(30);
        s->set_write_timeout(30);
        // The control routes are mounted on both servers; without TLS there is only one server, so
        // control and API share a port.
        sandbox.MountControl(*s);
#if KAV_SANDBOX_SERVICES
        kav::MountServicesControl(*s, "/_control/", notice, &updateServer);
#endif
    }
    // API, web login and update routes are mounted only on the main server, never on the control
    // twin.
    sandbox.MountApi(*api);
    kav::sandbox::MountWebLogin(*api, sandbox);
#if KAV_SANDBOX_SERVICES
    updateServer.Mount(*api, "/update/");
#endif
    // What else this sandbox serves, so that a client pointed at it finds its update and notice
    // servers (the notice port may not be the default when another run holds it). Filled in once
    // the API port is known, before the servers listen.
    std::string servicesJson = "{}";
    // servicesJson is captured by reference. It is assigned before the listener threads start and
    // is not changed afterwards.
    api->Get("/_sandbox/services", [&servicesJson](const httplib::Request&, httplib::Response& res) {
        res.set_content(servicesJson, "application/json");
    });

    // bind_to_any_port returns the chosen port. bind_to_port's success is mapped to the requested
    // port, or to -1 on failure.
    int apiPort = port == 0 ? api->bind_to_any_port("127.0.0.1") : (api->bind_to_port("127.0.0.1", port) ? port : -1);
    int controlPort = apiPort;
    // Without a control twin the control port reported is the API port.
    if (apiPort > 0 && control) controlPort = control->bind_to_any_port("127.0.0.1");
    if (apiPort <= 0 || controlPort <= 0) {
        std::fprintf(stderr, "kavsandbox: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const std::string base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(apiPort);
#if KAV_SANDBOX_SERVICES
    servicesJson = "{\"update_root_url\":\"" + base + "/update/\"";
    if (notice) servicesJson += ",\"notice_port\":" + std::to_string(noticeServer.Port());
    servicesJson += "}";
#endif
    std::vector<std::thread> threadsRun;
    // listen_after_bind blocks in each thread until stop() is called on its server.
    for (httplib::Server* s : servers) threadsRun.emplace_back([s] { s->listen_after_bind(); });

    std::printf("kavsandbox listening on %s\n", base.c_str());
    std::printf("kavsandbox control on http://127.0.0.1:%d/_control\n", controlPort);
    if (tls) std::printf("kavsandbox ca file: %s\n", caFile.c_str());
#if KAV_SANDBOX_SERVICES
    if (notice) std::printf("kavsandbox notice on 127.0.0.1:%d\n", noticeServer.Port());
    std::printf("kavsandbox update on %s/update/\n", base.c_str());
    std::printf("kavsandbox update public key: %s\n", updateServer.PublicKeyHex().c_str());
#endif
    for (size_t i = 0; i < sandbox.AccountCount(); ++i) {
        const Account& a = sandbox.AccountAt(i);
        // Labels run "user", "user2", "user3", … by index. The temporary string from the
        // concatenation lives until the end of printf, so its c_str stays valid.
        std::printf("kavsandbox %s: %s\n", i == 0 ? "user" : ("user" + std::to_string(i + 1)).c_str(),
                    a.Params().user.c_str());
    }
    std::printf("kavsandbox password: %s\n", o.password.c_str());
    std::printf("kavsandbox keywords: %llu\n", static_cast<unsigned long long>(sandbox.KeywordTotal()));
    std::printf("kavsandbox generated in ms: %.0f\n", genMs);
    if (demo)
        std::printf("kavsandbox demo: kavbid-cli --sandbox %s login %s (password from stdin)\n", base.c_str(),
                    o.user.c_str());
    std::printf("kavsandbox ready\n");
    // "ready" comes last and stdout is flushed, because output to a pipe is otherwise buffered and
    // a reader would wait.
    std::fflush(stdout);

    int sig = 0;
    // Blocks until SIGINT or SIGTERM is pending. Both are blocked in every thread, so this is
    // where they end up.
    sigwait(&sigs, &sig);
    // Servers are stopped and their threads joined before the state is saved, so no request
    // changes bids or statuses during SaveState.
    for (httplib::Server* s : servers) s->stop();
    for (auto& t : threadsRun) t.join();
#if KAV_SANDBOX_SERVICES
    noticeServer.Stop();
#endif
    if (!o.stateFile.empty() && !sandbox.SaveState(&err)) {
        std::fprintf(stderr, "kavsandbox: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
