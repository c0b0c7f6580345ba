#pragma once
// The software rasteriser that paints the screen's framebuffer when a read asks for it.
//
// The canvases are brought up to date first (Canvas::ForceUpdateCanvases). Then, in this order: sprite
// renderers and the canvases drawn through a camera, sorted together by sorting layer, then sorting order
// (ties keep hierarchy order; sprite renderers are seen through the enabled camera of lowest depth, or
// with world units as screen pixels when there is none); then the canvases drawn over the screen, by the
// same keys. A canvas draws its graphics in hierarchy order: images (a sprite's rectangle tinted by the
// colour, or the flat colour; simple and sliced, tiled and filled drawn as simple), raw images and texts;
// a nested canvas with overrideSorting is drawn as a canvas of its own. Colours carry the alpha of the
// canvas groups above and are blended over what is below:
//     out = (src * a + dst * (255 - a) + 127) / 255,   a = round(alpha * 255)
// per 8-bit channel. Texture pixels are sampled at pixel centres, nearest texel. Texts are drawn with
// FreeType (FontFace) at the Text's size, colour and alignment; markup tags are not drawn, inline sprites
// are drawn in their place. Things that cannot be drawn (a sprite rectangle outside its texture, a texture
// without pixels, a canvas without area, no font) are errors in the log; the rest is drawn.
// Main thread only.

#include "engine/media/framebuffer.h"

namespace engine::ui {

// Makes Rasterise the framebuffer's painter (RegisterTypes does it).
void InstallRasteriser();
void Rasterise(Framebuffer& framebuffer);

}  // namespace engine::ui
