#pragma once
// A content asset that carries raw bytes: Lua sources and protocol descriptions arrive in it.
// Main thread only.

#include <cstdint>
#include <memory>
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
    explicit DataAsset(std::vector<uint8_t> data) : data_(std::make_shared<std::vector<uint8_t>>(std::move(data))) {}

    const std::vector<uint8_t>& Data() const { return *data_; }
    // The asset's own array, which Lua shares: a change through it is a change of the asset.
    const std::shared_ptr<std::vector<uint8_t>>& SharedData() const { return data_; }
    void SetData(std::vector<uint8_t> data) { data_ = std::make_shared<std::vector<uint8_t>>(std::move(data)); }
    void SetSharedData(std::shared_ptr<std::vector<uint8_t>> data) {
        data_ = data ? std::move(data) : std::make_shared<std::vector<uint8_t>>();
    }
    // The bytes as text; the runtime's text encoding is UTF-8, so no conversion happens either way.
    std::string text() const { return std::string(data_->begin(), data_->end()); }
    void SetText(std::string_view text) { SetData(std::vector<uint8_t>(text.begin(), text.end())); }

private:
    std::shared_ptr<std::vector<uint8_t>> data_ = std::make_shared<std::vector<uint8_t>>();
};

}  // namespace engine
