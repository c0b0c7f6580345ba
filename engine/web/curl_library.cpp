#include "engine/web/curl_library.h"

#include <dlfcn.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::web {

namespace {

struct Loaded {
    CurlApi api{};
    std::string error;  // empty once every function is found
};

template <typename F>
bool Find(void* library, const char* name, F& to, std::string& error) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        if (error.empty()) error = std::string("libcurl has no ") + name;
        return false;
    }
    to = reinterpret_cast<F>(symbol);
    return true;
}

Loaded Load() {
    Loaded l;
    // The loader holds its lock through a whole dlopen, and every new thread of the process waits for
    // that lock: curl's dependencies go one at a time, so a thread started meanwhile waits for one.
    std::vector<void*> dependencies;
    std::string_view names = REELHOST_CURL_DEPENDENCIES;
    while (!names.empty()) {
        std::string name(names.substr(0, names.find(':')));
        names.remove_prefix(std::min(names.size(), name.size() + 1));
        if (void* d = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) dependencies.push_back(d);
    }
    // Bound now, on this thread: no lazy binding of curl's tree is left for the main thread to do.
    void* library = dlopen(REELHOST_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // libcurl holds what it needs; a name it does not need goes again.
    for (void* d : dependencies) dlclose(d);
    if (!library) {
        const char* why = dlerror();
        l.error = std::string("cannot load " REELHOST_CURL_LIBRARY ": ") + (why ? why : "unknown error");
        return l;
    }
    // Never closed: handles and callbacks into the library may live until the process ends.
    CurlApi& a = l.api;
    std::string& e = l.error;
    Find(library, "curl_global_init", a.global_init, e);
    Find(library, "curl_easy_init", a.easy_init, e);
    Find(library, "curl_easy_setopt", a.easy_setopt, e);
    Find(library, "curl_easy_getinfo", a.easy_getinfo, e);
    Find(library, "curl_easy_cleanup", a.easy_cleanup, e);
    Find(library, "curl_easy_strerror", a.easy_strerror, e);
    Find(library, "curl_mime_init", a.mime_init, e);
    Find(library, "curl_mime_addpart", a.mime_addpart, e);
    Find(library, "curl_mime_name", a.mime_name, e);
    Find(library, "curl_mime_data", a.mime_data, e);
    Find(library, "curl_mime_filename", a.mime_filename, e);
    Find(library, "curl_mime_type", a.mime_type, e);
    Find(library, "curl_mime_free", a.mime_free, e);
    Find(library, "curl_multi_init", a.multi_init, e);
    Find(library, "curl_multi_cleanup", a.multi_cleanup, e);
    Find(library, "curl_multi_add_handle", a.multi_add_handle, e);
    Find(library, "curl_multi_remove_handle", a.multi_remove_handle, e);
    Find(library, "curl_multi_perform", a.multi_perform, e);
    Find(library, "curl_multi_info_read", a.multi_info_read, e);
    Find(library, "curl_multi_poll", a.multi_poll, e);
    return l;
}

std::once_flag started;
std::atomic<bool> startedFlag{false};
std::shared_future<Loaded> loading;
std::once_flag initialised;

// A deferred load has not started yet; it starts when the deferral ends or its time is up.
std::mutex deferMutex;
bool deferred = false;
std::chrono::steady_clock::time_point deferredUntil;

// True while the load is held back; starts it once the time is up.
bool Deferred() {
    {
        std::lock_guard lock(deferMutex);
        if (!deferred) return false;
        if (std::chrono::steady_clock::now() < deferredUntil) return true;
        deferred = false;
    }
    PreloadCurl();
    return false;
}

}  // namespace

void PreloadCurl(std::function<void()> beforeLoading) {
    std::call_once(started, [&beforeLoading] {
        // OpenSSL first, on this thread: its first initialisation pins the library with a dlopen of its
        // own (which would wait for the loading thread's dlopens), and it registers its clean-up at exit
        // before the wait below is registered, so that clean-up runs after the wait.
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
        loading = std::async(std::launch::async, [before = std::move(beforeLoading)] {
                      if (before) before();
                      return Load();
                  }).share();
        startedFlag = true;
        {
            std::lock_guard lock(deferMutex);
            deferred = false;
        }
        // A process that ends early (a bad setting, say) lets the load finish before anything is torn
        // down under it.
        std::atexit([] { loading.wait(); });
    });
}

void DeferCurlLoad(std::chrono::milliseconds atMost) {
    if (startedFlag) return;
    std::lock_guard lock(deferMutex);
    deferred = true;
    deferredUntil = std::chrono::steady_clock::now() + atMost;
}

void EndCurlDeferral() {
    {
        std::lock_guard lock(deferMutex);
        if (!deferred) return;
        deferred = false;
    }
    PreloadCurl();
}

bool CurlLoading() { return !WaitForCurl(0); }

bool WaitForCurl(int maxMilliseconds) {
    if (Deferred()) return false;
    if (!startedFlag) return true;
    return loading.wait_for(std::chrono::milliseconds(maxMilliseconds)) == std::future_status::ready;
}

const CurlApi& Curl() {
    PreloadCurl();
    const Loaded& l = loading.get();
    if (!l.error.empty()) throw std::runtime_error(l.error);
    std::call_once(initialised, [&l] { l.api.global_init(CURL_GLOBAL_DEFAULT); });
    return l.api;
}

}  // namespace engine::web
