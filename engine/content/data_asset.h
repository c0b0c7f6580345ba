#pragma once
// A content asset that carries raw bytes: Lua sources and protocol descriptions arrive in it.
// Main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/type_registry.h"

namespace engine {

class DataAsset : public Object {
    ENGINE_TYPE(DataAsset, Object)
public:
    DataAsset() = default;
    explicit DataAsset(std::vector<uint8_t> data) : data_(std::move(data)) {}

    const std::vector<uint8_t>& Data() const { return data_; }
    void SetData(std::vector<uint8_t> data) { data_ = std::move(data); }
    // The bytes as text; the runtime's text encoding is UTF-8, so no conversion happens either way.
    std::string text() const { return std::string(data_.begin(), data_.end()); }
    void SetText(std::string_view text) { data_.assign(text.begin(), text.end()); }

private:
    std::vector<uint8_t> data_;
};

}  // namespace engine
