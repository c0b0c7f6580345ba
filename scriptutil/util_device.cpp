// Platform and network queries, the clipboard, file digests and the desktop command interpreter.
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/engine.h"
#include "scriptutil/process.h"
#include "scriptutil/util.h"

namespace scriptutil {

namespace {

engine::Application& App() { return engine::Engine::Current().application(); }

constexpr const char* kInterpreter = "cmd.exe";

[[noreturn]] void Md5Fail(const std::string& reason) { throw std::runtime_error("md5file() fail, error:" + reason); }

}  // namespace

bool Util::isEditor() { return App().isEditor(); }

bool Util::isApplePlatform() { return App().platform() == engine::RuntimePlatform::IPhonePlayer; }

bool Util::isAndroidPlatform() { return App().platform() == engine::RuntimePlatform::Android; }

bool Util::NetAvailable() { return App().internetReachability() != engine::NetworkReachability::NotReachable; }

bool Util::IsWifi() {
    return App().internetReachability() == engine::NetworkReachability::ReachableViaLocalAreaNetwork;
}

void Util::CopyTextToSystemBuffer(const std::optional<std::string>& copyStr) {
    if (copyStr && !copyStr->empty()) App().SetClipboard(*copyStr);
}

std::string Util::PasteTextFromSystemBuffer() { return App().clipboard(); }

std::string Util::md5file(const std::string& file) {
    // Reading is all a digest needs: read-only files hash as well as any other.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!f) Md5Fail(std::strerror(errno));
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) Md5Fail("no MD5 digest available");
    unsigned char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) EVP_DigestUpdate(ctx.get(), buffer, n);
    // A directory opens on this host and fails on its first read.
    if (std::ferror(f.get())) Md5Fail(std::strerror(errno));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string Util::cmd(const std::string& command) {
    ProcessStart start;
    start.program = kInterpreter;
    start.redirectInput = true;
    start.redirectOutput = true;
    start.input = command + "\n" + "exit\n";
    return RunProcess(start).output;
}

// Running as administrator and the hidden window have no meaning on this host; its output is read and
// dropped so that it cannot fill the pipe while the wait goes on.
void Util::ipcmd(const std::optional<std::string>& p) {
    ProcessStart start;
    start.program = kInterpreter;
    start.arguments = {"/c"};
    if (p && !p->empty()) start.arguments.push_back(*p);
    start.redirectOutput = true;
    RunProcess(start);
}

// Its input ends at once and its errors are read and dropped, so neither can hold the output's reading.
std::string Util::RunCMD(const std::string& command) {
    ProcessStart start;
    start.program = kInterpreter;
    start.arguments = {"/c", command};
    start.redirectInput = true;
    start.redirectOutput = true;
    start.redirectError = true;
    return RunProcess(start).output;
}

}  // namespace scriptutil
