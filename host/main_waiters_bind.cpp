// What Lua sees of Main's waiters, web requests and screen capture, of the response body and of the web form.
#include "engine/media/animator.h"
#include "engine/media/audio_source.h"
#include "engine/web/web_form.h"
#include "host/main.h"
#include "host/main_bind.h"
#include "host/web_response.h"
#include "script/bind.h"

namespace host {

// The quoted names are what scripts call, unusual spellings included. Changing one breaks the
// scripts that use it, even if the C++ method keeps its name.
void BindWaiters(script::Env& env) {
    using engine::web::WebForm;
    script::Class<WebForm>(env, "WebForm")
        .Constructor<>()
        .Method("AddField", [](WebForm& f, std::string name, std::string value) { f.AddField(std::move(name), std::move(value)); })
        .Method("AddField", [](WebForm& f, std::string name, int32_t value) { f.AddField(std::move(name), value); })
        .Method("AddBinaryData",
                [](WebForm& f, std::string name, script::Bytes data, std::string fileName, std::string mimeType) {
                    // Missing data becomes an empty string. Otherwise the whole byte range is
                    // copied, so zero bytes inside the data are kept.
                    f.AddBinaryData(std::move(name), data ? std::string(data->begin(), data->end()) : std::string(),
                                    std::move(fileName), std::move(mimeType));
                },
                script::Defaults(std::string("file.dat"), std::string("application/octet-stream")));

    // No constructor is registered. The request routines of Main dispose the body once the
    // callbacks return, so a script has to read text or data inside its callback.
    script::Class<DownloadHandler>(env, "DownloadHandler")
        .Property("text", [](DownloadHandler& d) { return d.text(); })
        .Property("data", [](DownloadHandler& d) { return d.data(); });

    // Like the response body, Main is bound without a constructor.
    script::Class<Main>(env, "Main")
        .Method("CSCoroutine", &Main::CSCoroutine)
        .Method("PlayAni", &Main::PlayAni)
        .Method("CkeckAniEnd", &Main::CkeckAniEnd)
        .Method("SetAniTrigger", &Main::SetAniTrigger)
        .Method("SetAniBool", &Main::SetAniBool)
        .Method("SetAniFloat", &Main::SetAniFloat)
        .Method("SetAniInteger", &Main::SetAniInteger)
        .Method("CkeckAudioEnd", &Main::CkeckAudioEnd)
        .Method("RemoveMainLuaCallBack", &Main::RemoveMainLuaCallBack)
        .Method("RemoveAllMainLuaCallBack", &Main::RemoveAllMainLuaCallBack)
        .Method("GetWebRequest", &Main::GetWebRequest)
        .Method("GetWebRequest2", &Main::GetWebRequest2)
        .Method("PostWebRequest",
                [](Main& m, const std::string& url, WebForm& form, script::LuaFunctionRef function) {
                    // The method takes its form by value, so the script's form is copied here. The
                    // request consumes the copy, and the script can go on using its own form.
                    m.PostWebRequest(url, form, std::move(function));
                })
        .Method("GetWebTexture", &Main::GetWebTexture)
        .Method("CapruerScreen", &Main::CapruerScreen)
        .Method("ShowLog", &Main::ShowLog);
}

}  // namespace host
