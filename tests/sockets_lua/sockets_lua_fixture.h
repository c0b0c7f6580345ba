#pragma once
// One Lua world with the socket library's bindings on a test engine, and a few test-only functions
// under Native.Test: Record(text) notes a callback with the thread it ran on, Flag(b) hands a Lua
// condition to the test, Port(server) is the port a server started on port 0 listens on.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "script/bind.h"
#include "script/env.h"
#include "sockets/io/io_service.h"
#include "sockets/lua/main_thread.h"
#include "sockets/lua/sockets_bind.h"
#include "sockets/tcp/tcp_server_provider.h"
#include "tests/support/engine_fixture.h"

namespace socketsluatest {

inline int OpenSockets() {
    // Sockets only: the runtime opens other descriptors lazily (timers, sanitizer pipes).
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code readError;
        const std::string target = std::filesystem::read_symlink(it->path(), readError).string();
        if (!readError && target.rfind("socket:", 0) == 0) ++n;
    }
    return n;
}

// What each open descriptor is, for failure messages.
inline std::string DescribeDescriptors() {
    std::string out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code readError;
        auto target = std::filesystem::read_symlink(it->path(), readError);
        out += it->path().filename().string() + "->" + (readError ? "?" : target.string()) + " ";
    }
    return out;
}

struct TestProbe {};

class SocketsLuaFixture : public testsupport::EngineFixture {
protected:
    struct Note {
        std::string text;
        std::thread::id thread;
    };

    SocketsLuaFixture() {
        Talvern::Net::IoService::Default();  // its runners and descriptors exist before any baseline
        NewWorld();
    }
    ~SocketsLuaFixture() override { EndAndDispose(); }

    void NewWorld() {
        env = std::make_shared<script::Env>();
        Talvern::Net::Lua::BindSockets(*env);
        script::Class<TestProbe>(*env, "Test")
            .StaticFunction("Record", [this](std::string text) { notes.push_back({std::move(text), std::this_thread::get_id()}); })
            .StaticFunction("Flag", [this](bool v) { flag = v; })
            .StaticFunction("Port", [](Talvern::Net::ITcpServerProvider& server) {
                auto* tcp = dynamic_cast<Talvern::Net::Tcp::TcpServerProvider*>(&server);
                auto at = tcp ? tcp->ListeningEndPoint() : std::nullopt;
                if (!at) throw std::runtime_error("the server is not listening");
                return at->Port();
            });
    }

    // What the host's restart does with a world.
    void EndAndDispose() {
        if (!env) return;
        Talvern::Net::Lua::EndWorld(*env);
        env->Dispose();
    }

    void Lua(const std::string& code) { env->Execute(code); }
    bool LuaTrue(const std::string& condition) {
        flag = false;
        Lua("Native.Test.Flag((" + condition + ") and true or false)");
        return flag;
    }

    // Steps frames (each drains the main-thread queue) until the Lua condition holds; bounded in
    // frames and in time, so a hang fails instead of blocking.
    bool StepUntil(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Step();
            if (LuaTrue(condition)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Waits (stepping frames) until the process's open sockets are back to `count`; the far ends of
    // closed connections close on I/O threads.
    bool SocketsBackTo(int count, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Step();
            if (OpenSockets() <= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::vector<std::string> NotesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& n : notes)
            if (n.text.rfind(prefix, 0) == 0) out.push_back(n.text);
        return out;
    }

    const std::thread::id mainThread = std::this_thread::get_id();
    std::shared_ptr<script::Env> env;
    std::vector<Note> notes;
    bool flag = false;
};

}  // namespace socketsluatest
