/*
 * Registers DataAsset's "text" property; writes go through SetText, which installs a new byte
 * array.
 */
#include "engine/content/data_asset.h"

namespace engine {

ENGINE_DEFINE_TYPE(DataAsset, "DataAsset", [](TypeBuilder<DataAsset>& t) {
    t.Property<std::string>("text", &DataAsset::text,
                            [](DataAsset& a, const std::string& s) { a.SetText(s); });
})

}  // namespace engine
