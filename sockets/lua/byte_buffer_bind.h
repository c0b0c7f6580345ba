#pragma once
// The growable byte buffer's Lua surface: Native.Talvern.Net.KCP.BufferQueue and its DataType.

namespace script {
class Env;
}

namespace Talvern::Net::Lua {

void BindByteBuffer(script::Env& env);

}  // namespace Talvern::Net::Lua
