/*
 * Registers RawImage's two fields by name, so they can be reached through its type.
 */
#include "engine/ui/raw_image.h"

namespace engine::ui {

ENGINE_DEFINE_TYPE(RawImage, "RawImage", [](TypeBuilder<RawImage>& t) {
    t.Field("texture", &RawImage::texture).Field("uvRect", &RawImage::uvRect);
})

}  // namespace engine::ui
