#include "netclient/network_bind.h"

#include <optional>
#include <utility>
#include <vector>

#include "netclient/callback.h"
#include "netclient/data_package.h"
#include "netclient/network.h"
#include "netclient/rc4.h"
#include "script/bind.h"

namespace netclient {

namespace {

// A Lua function in one of NetWork's slots. A message goes to Lua as its DataPackage object.
class LuaCallback final : public Callback {
public:
    explicit LuaCallback(script::LuaFunctionRef function) : function_(std::move(function)) {}

    void Call() override { function_.Call(); }
    void Call(const std::shared_ptr<DataPackage>& message) override { function_.Call(message); }
    void Release() override { function_.Release(); }

    const script::LuaFunctionRef& function() const { return function_; }

private:
    script::LuaFunctionRef function_;
};

// Reading a slot gives its Lua function (nil when empty or held by native code); assigning releases
// what the slot held, nil empties it.
template <typename Builder>
void Slot(Builder& builder, const char* name, CallbackPtr NetWork::*slot) {
    builder.Property(
        name,
        [slot](const NetWork& network) {
            auto* lua = dynamic_cast<const LuaCallback*>((network.*slot).get());
            return lua ? lua->function() : script::LuaFunctionRef{};
        },
        [slot](NetWork& network, script::LuaFunctionRef function) {
            CallbackPtr next = function.IsEmpty() ? nullptr : std::make_shared<LuaCallback>(std::move(function));
            if (CallbackPtr old = std::exchange(network.*slot, std::move(next))) old->Release();
        });
}

}  // namespace

void BindNetWork(script::Env& env) {
    script::Class<RC4>(env, "RC4")
        .Constructor<std::vector<uint8_t>>()
        // In place on a Bytes object, which comes back; a Lua string gives new bytes.
        .Method("Crypt", [](const RC4& cipher, script::Bytes data) {
            cipher.Crypt(*data);
            return data;
        });

    script::Class<DataPackage>(env, "NetWork.DataPackage")
        .Constructor<int32_t, int32_t, int32_t, script::Bytes, bool>()
        .Property("Id", &DataPackage::Id, &DataPackage::SetId)
        .Property("Order", &DataPackage::Order, &DataPackage::SetOrder)
        .Property("MinOrder", &DataPackage::MinOrder, &DataPackage::SetMinOrder)
        .Property("IsEncryption", &DataPackage::IsEncryption, &DataPackage::SetIsEncryption)
        .Property("Content", &DataPackage::ContentBytes,
                  [](DataPackage& message, script::Bytes content) { message.SetContent(std::move(content)); });

    // SendHeart, CheckHeart, HeartDuration, checkHeartDuration and LastHeartbeatTime are registered
    // engine fields: Lua reads and writes them without a binding.
    script::Class<NetWork> network(env, "NetWork");
    network.StaticProperty("Instance", &NetWork::Instance)
        .Property("IsConnected", &NetWork::IsConnected)
        .Property("IsConnecting", &NetWork::IsConnecting)
        .Property(
            "rc4", [](const NetWork& n) { return n.rc4(); },
            [](NetWork& n, std::shared_ptr<RC4> cipher) { n.SetRc4(std::move(cipher)); });
    Slot(network, "OnMsgRec", &NetWork::OnMsgRec);
    Slot(network, "OnConnected", &NetWork::OnConnected);
    Slot(network, "OnDisconnected", &NetWork::OnDisconnected);
    network.Method("Connect", &NetWork::Connect)
        .Method("Disconnect", &NetWork::Disconnect)
        // The body is copied (the send thread enciphers its own array); nil is an empty body.
        .Method("Send",
                [](NetWork& n, int32_t id, std::optional<std::vector<uint8_t>>& data, int32_t Order, int32_t MinOrder,
                   bool IsEncryption) {
                    n.Send(id, data ? std::move(*data) : std::vector<uint8_t>{}, Order, MinOrder, IsEncryption);
                })
        .Method("GetTimeStamp", [](NetWork&) { return NetWork::GetTimeStamp(); })
        .Method("ClearAllLuaFunction", &NetWork::ClearAllLuaFunction);
}

}  // namespace netclient
