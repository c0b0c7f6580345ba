#pragma once
// libcurl, opened at run time instead of linked: it and the ~30 libraries it pulls in take about as long
// to load as the rest of start-up before the first frame. PreloadCurl starts that load on a thread of
// its own, so it runs beside the main thread's start-up; the first use of a function waits for it.
//
//   engine::web::PreloadCurl();                      // early in main
//   const auto& curl = engine::web::Curl();          // waits; throws when libcurl cannot be loaded
//   CURL* easy = curl.easy_init();

#include <curl/curl.h>

#include <chrono>
#include <functional>

namespace engine::web {

// The functions the HTTP client uses, by their curl names without the "curl_" prefix.
struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_mime_init) mime_init;
    decltype(&::curl_mime_addpart) mime_addpart;
    decltype(&::curl_mime_name) mime_name;
    decltype(&::curl_mime_data) mime_data;
    decltype(&::curl_mime_filename) mime_filename;
    decltype(&::curl_mime_type) mime_type;
    decltype(&::curl_mime_free) mime_free;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
};

// Starts loading libcurl on a background thread; later calls do nothing. beforeLoading, when given, runs
// first on that thread (tests hold the load back with it).
void PreloadCurl(std::function<void()> beforeLoading = {});

// Holds the load back for at most atMost, for a start-up that needs no network and should not share the
// machine with the load: requests sent meanwhile wait, as they do during the load. The load starts
// when EndCurlDeferral is called or the time is up (seen by the next CurlLoading or WaitForCurl); a
// later call sets a new limit. Nothing once the load has started.
void DeferCurlLoad(std::chrono::milliseconds atMost);
// Starts the deferred load now; nothing when no load is deferred.
void EndCurlDeferral();

// True while a load started by PreloadCurl has not finished, or a deferred one has not started; never
// waits.
bool CurlLoading();
// Waits up to maxMilliseconds for a load under way; true when none is (any more). False at once while
// the load is deferred.
bool WaitForCurl(int maxMilliseconds);

// The loaded functions, with curl_global_init done once. Waits for the load (starting it if nothing did);
// throws std::runtime_error, saying why, when libcurl or one of its functions cannot be loaded.
const CurlApi& Curl();

}  // namespace engine::web
