// Requests per second that wrk gets from HttpServer (a handler serving a fixed 1 KiB body) beside
// nginx serving the same bytes, in the same run: with keep-alive and with a new connection per
// request. One worker each on the same core (taskset): our server on an I/O service of one thread,
// nginx with one worker process. wrk runs on other cores. Beside the rates, each server's CPU time per
// request (this process for ours, nginx's master and worker from /proc). The runs come in pairs, one
// against each server, and the ratios printed are the medians of the pairs' ratios.
// Cores: HTTP_BENCH_SERVER_CPU (default 1) and HTTP_BENCH_CLIENT_CPUS (default 2,3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/ratio_reporter.h"
#include "sockets/http/http_server.h"
#include "sockets/io/io_service.h"

using namespace Talvern::Net;
using namespace Talvern::Net::Http;
namespace fs = std::filesystem;

namespace {

const std::string kBody = [] {
    std::string b;
    while (b.size() < 1024) b += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    b.resize(1024);
    return b;
}();

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A port nobody listens on now (bound and released at once).
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

struct WrkResult {
    double perSecond = 0;  // 0 when wrk failed
    double requests = 0;
};

// wrk's requests per second and request count against the port.
WrkResult Wrk(int port, bool keepAlive) {
    std::string command = "timeout 60 taskset -c " + Env("HTTP_BENCH_CLIENT_CPUS", "2,3") + " wrk -t2 -c64 -d2s ";
    if (!keepAlive) command += "-H 'Connection: close' ";
    command += "http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    const auto at = out.find("Requests/sec:");
    if (at == std::string::npos || out.find("Non-2xx") != std::string::npos) {
        std::fprintf(stderr, "wrk failed:\n%s\n", out.c_str());
        return {};
    }
    WrkResult result{std::strtod(out.c_str() + at + 13, nullptr), 0};
    // "  61234 requests in 3.00s, ..."
    const auto in = out.find(" requests in ");
    if (in != std::string::npos) {
        const auto start = out.find_last_not_of("0123456789", in - 1);
        result.requests = std::strtod(out.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr);
    }
    return result;
}

// CPU seconds (user and system) this process has used, I/O threads included.
double OwnCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds used by a process and its children that are still running (nginx's master and workers),
// from /proc in clock ticks.
double ProcessTreeCpuSeconds(pid_t root) {
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the command: state, ppid, then fields up to utime and stime (fields 14 and 15).
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        long ppid = 0;
        fields >> state >> ppid;
        const long pid = std::stol(name);
        if (pid != root && ppid != root) continue;
        std::string skip;
        for (int i = 0; i < 9; ++i) fields >> skip;
        double utime = 0, stime = 0;
        fields >> utime >> stime;
        total += (utime + stime) / tick;
    }
    return total;
}

// nginx with its own configuration in a temporary folder, one worker on the server core.
class Nginx {
public:
    Nginx() : dir_(fs::temp_directory_path() / ("reelhost-nginx-" + std::to_string(::getpid()))), port_(FreePort()) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "nginx.conf") << "worker_processes 1;\ndaemon off;\npid " << (dir_ / "nginx.pid").string()
                                           << ";\nerror_log " << (dir_ / "error.log").string()
                                           << ";\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n"
                                           << "  client_body_temp_path " << dir_.string() << ";\n  proxy_temp_path " << dir_.string()
                                           << ";\n  fastcgi_temp_path " << dir_.string() << ";\n  uwsgi_temp_path " << dir_.string()
                                           << ";\n  scgi_temp_path " << dir_.string() << ";\n  keepalive_requests 100000000;\n"
                                           << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    location / {\n"
                                           << "      default_type text/plain;\n      return 200 '" << kBody << "';\n    }\n  }\n}\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = (dir_ / "nginx.conf").string(), prefix = dir_.string() + "/", cpu = Env("HTTP_BENCH_SERVER_CPU", "1");
            ::execlp("taskset", "taskset", "-c", cpu.c_str(), "nginx", "-p", prefix.c_str(), "-e", (dir_ / "error.log").c_str(), "-c",
                     conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !Answers(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGQUIT);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    int port() const { return port_; }
    double CpuSeconds() const { return ProcessTreeCpuSeconds(pid_); }

private:
    fs::path dir_;
    int port_;
    pid_t pid_ = -1;
};

// Our server on an I/O service of its own with one thread; this process is pinned to the server core
// before that thread exists.
class Ours {
public:
    Ours() : io_(1), server_(std::make_shared<HttpServer>(4096, 4096, io_)) {
        std::weak_ptr<HttpServer> weak = server_;
        server_->hOnReceived() = [weak](const std::shared_ptr<HttpPayload>& p) {
            auto s = weak.lock();
            if (!s) return;
            // A handler that answers this often keeps its buffers and the part of its response head
            // that never changes; what comes from the request (as HttpGet::Response echoes it) and the
            // date are filled in anew for every request.
            thread_local HttpHeader fixed = [] {
                HttpHeader h;
                h.Extensions = "Content-Length: 1024";
                h.ContentType.emplace("text/plain;charset=utf-8");
                return h;
            }();
            thread_local std::string text;
            thread_local ByteArray bytes;
            const HttpHeader& request = *p->Header;
            fixed.Protocol = request.Protocol;
            fixed.CacheControl = request.CacheControl;
            fixed.Connection = request.Connection;
            text.clear();
            fixed.AppendHeaderString(text, 200, 0);
            // The array once the server has let go of it; the body is copied into it once.
            if (!bytes || bytes.use_count() != 1) bytes = MakeByteArray(std::vector<std::uint8_t>());
            const auto* head = reinterpret_cast<const std::uint8_t*>(text.data());
            const auto* body = reinterpret_cast<const std::uint8_t*>(kBody.data());
            bytes->assign(head, head + text.size());
            bytes->insert(bytes->end(), body, body + kBody.size());
            s->Send(p->Token, bytes);
            if (p->Header->Connection == " close") s->Disconnect(p->Token);
        };
        server_->Start(0, "127.0.0.1");
    }
    int port() const { return server_->ListeningEndPoint()->Port(); }
    double CpuSeconds() const { return OwnCpuSeconds(); }

private:
    IoService io_;  // outlives the server
    std::shared_ptr<HttpServer> server_;
};

// The figures of one wrk run against one server: requests per second and the server's CPU time per
// request (it moves less with the machine's load than the rate).
struct Run {
    double perSecond = 0;
    double cpuPerRequest = 0;
};

template <typename Server>
Run Measure(const Server& server, bool keepAlive) {
    const double cpuBefore = server.CpuSeconds();
    const WrkResult result = Wrk(server.port(), keepAlive);
    const double cpu = server.CpuSeconds() - cpuBefore;
    return {result.perSecond, result.requests > 0 ? cpu * 1e6 / result.requests : 0};
}

// Each iteration is a pair: one wrk run against each server, back to back, the order turned every
// time. A pair's ratios compare runs seconds apart, so the load of a shared machine, which drifts
// over tens of seconds, moves both sides of a ratio alike; the medians of the pairs' ratios are the
// figures. Both servers are up for the whole benchmark, the one not measured idle.
void MeasurePairs(benchmark::State& state, bool keepAlive) {
    Ours ours;
    Nginx nginx;
    static int turn = 0;
    for (auto _ : state) {
        Run our, reference;
        if (turn++ % 2 == 0) {
            our = Measure(ours, keepAlive);
            reference = Measure(nginx, keepAlive);
        } else {
            reference = Measure(nginx, keepAlive);
            our = Measure(ours, keepAlive);
        }
        if (our.perSecond <= 0 || reference.perSecond <= 0 || our.cpuPerRequest <= 0 || reference.cpuPerRequest <= 0) {
            state.SkipWithError("wrk failed");
            return;
        }
        state.SetIterationTime(1.0);
        state.counters["ours_per_s"] = our.perSecond;
        state.counters["nginx_per_s"] = reference.perSecond;
        state.counters["ours_cpu_us"] = our.cpuPerRequest;
        state.counters["nginx_cpu_us"] = reference.cpuPerRequest;
        state.counters["rate_ratio"] = our.perSecond / reference.perSecond;
        state.counters["cpu_ratio"] = our.cpuPerRequest / reference.cpuPerRequest;
    }
}

void BM_HttpKeepAlive(benchmark::State& state) { MeasurePairs(state, true); }
void BM_HttpConnectionPerRequest(benchmark::State& state) { MeasurePairs(state, false); }

}  // namespace

BENCHMARK(BM_HttpKeepAlive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HttpConnectionPerRequest)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(Env("HTTP_BENCH_SERVER_CPU", "1").c_str()), &set);
    ::sched_setaffinity(0, sizeof set, &set);
    // Twelve pairs of two-second runs per mode: under two minutes in all.
    bench::Initialize(&argc, argv, 12);
    bench::RatioReporter reporter;
    reporter.Paired("HTTP keep-alive, HttpServer vs nginx", "BM_HttpKeepAlive", "rate_ratio", "ours_per_s", "nginx_per_s",
                    1.0, true);
    reporter.Paired("HTTP connection per request, HttpServer vs nginx", "BM_HttpConnectionPerRequest", "rate_ratio",
                    "ours_per_s", "nginx_per_s", 1.0, true);
    // Our own goal: at the same rate on one core, the same CPU per request.
    reporter.Paired("HTTP keep-alive, server CPU per request, HttpServer vs nginx", "BM_HttpKeepAlive", "cpu_ratio",
                    "ours_cpu_us", "nginx_cpu_us", 1.0, false);
    reporter.Paired("HTTP connection per request, server CPU per request, HttpServer vs nginx",
                    "BM_HttpConnectionPerRequest", "cpu_ratio", "ours_cpu_us", "nginx_cpu_us", 1.0, false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
