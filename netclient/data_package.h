#pragma once
// One game-server message: its id, two order numbers and its body. A received record holds the plain
// body and IsEncryption false; for a record to send, IsEncryption asks the send thread to encipher it.
//
// The body is a shared byte array, so Lua sees one Bytes object per record body. Records are made and
// used on the main thread; a sent body is copied into the link's queue.

#include <cstdint>
#include <utility>
#include <vector>

#include "script/bytes.h"

namespace netclient {

class DataPackage {
public:
    DataPackage() = default;
    // Note the order: order before minor order, as Lua passes them (the wire has minor order first).
    DataPackage(int32_t id, int32_t order, int32_t minorder, std::vector<uint8_t> content, bool isencryption)
        : DataPackage(id, order, minorder, script::MakeBytes(std::move(content)), isencryption) {}
    DataPackage(int32_t id, int32_t order, int32_t minorder, script::Bytes content, bool isencryption)
        : _id(id), _order(order), _minorder(minorder), _IsEncryption(isencryption), _content(Valid(std::move(content))) {}

    int32_t Id() const { return _id; }
    void SetId(int32_t id) { _id = id; }
    int32_t Order() const { return _order; }
    void SetOrder(int32_t order) { _order = order; }
    int32_t MinOrder() const { return _minorder; }
    void SetMinOrder(int32_t minorder) { _minorder = minorder; }
    bool IsEncryption() const { return _IsEncryption; }
    void SetIsEncryption(bool isencryption) { _IsEncryption = isencryption; }
    const std::vector<uint8_t>& Content() const { return *_content; }
    std::vector<uint8_t>& Content() { return *_content; }
    // The body as the shared array itself (what Lua holds).
    const script::Bytes& ContentBytes() const { return _content; }
    void SetContent(std::vector<uint8_t> content) { _content = script::MakeBytes(std::move(content)); }
    void SetContent(script::Bytes content) { _content = Valid(std::move(content)); }

private:
    static script::Bytes Valid(script::Bytes content) { return content ? std::move(content) : script::MakeBytes(); }

    int32_t _id = 0;
    int32_t _order = 0;
    int32_t _minorder = 0;
    bool _IsEncryption = false;
    script::Bytes _content = script::MakeBytes();
};

}  // namespace netclient
