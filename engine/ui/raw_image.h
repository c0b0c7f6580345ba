#pragma once
// A graphic that shows a texture as it is, or the part of it that uvRect names (fractions of the
// texture, origin lower-left). Main thread only.

#include "engine/media/texture.h"
#include "engine/ui/graphic.h"

namespace engine::ui {

class RawImage : public Graphic {
    ENGINE_TYPE(RawImage, Graphic)
public:
    Handle<Texture> texture;
    Rect uvRect{0, 0, 1, 1};
};

}  // namespace engine::ui
