/*
 * Turns the bytes of a bundle entry into engine objects. FindAssetDecoder picks a function by type
 * name, and the caller runs it with the input and a list to append to. Decoders append only once
 * nothing can fail any more, so a failure leaves the list as it was. The image decoders also read
 * the entry's meta, which describes the sprites to cut from the texture.
 */
#include "engine/content/asset_decoders.h"

#include <rapidjson/document.h>

#include <map>
#include <string_view>
#include <type_traits>

#include "engine/content/data_asset.h"
#include "engine/json_depth.h"
#include "engine/media/animator_controller.h"
#include "engine/media/audio_clip.h"
#include "engine/media/material.h"
#include "engine/media/skeleton.h"
#include "engine/media/sprite.h"
#include "engine/media/texture.h"

namespace engine::content {

namespace {

using Objects = std::vector<std::shared_ptr<Object>>;

// A value of the wrong type becomes the fallback, not an error. In a rect, a width given as text
// becomes 0 and the bounds check then refuses it.
float JsonFloat(const rapidjson::Value& v, float fallback) { return v.IsNumber() ? v.GetFloat() : fallback; }

// The sprites that an entry's meta lists ({"sprites": [{"name", "rect", "pivot", "pixelsPerUnit", "border"}]}), or
// one sprite of the whole texture.
std::vector<std::shared_ptr<Sprite>> MakeSprites(const std::shared_ptr<Texture>& texture, const CatalogEntry& entry,
                                                 std::string& error) {
    std::vector<std::shared_ptr<Sprite>> out;
    rapidjson::Document meta;
    // The depth is checked first because rapidjson's default parser recurses with each level. Meta
    // that is too deep or does not parse leaves the document null, so the entry gets the single
    // sprite of the whole texture.
    if (!entry.meta.empty() && !JsonNestsTooDeep(entry.meta)) meta.Parse(entry.meta.data(), entry.meta.size());
    if (!entry.meta.empty() && meta.IsObject() && meta.HasMember("sprites") && meta["sprites"].IsArray()) {
        for (auto& s : meta["sprites"].GetArray()) {
            if (!s.IsObject() || !s.HasMember("name") || !s["name"].IsString()) {
                error = "a sprite of " + entry.key + " has no name";
                return {};
            }
            // A sprite without a rect covers the whole texture.
            Rect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
            if (s.HasMember("rect")) {
                auto& r = s["rect"];
                if (!r.IsArray() || r.Size() != 4) {
                    error = "sprite " + std::string(s["name"].GetString()) + " of " + entry.key + " has a bad rect";
                    return {};
                }
                rect = {JsonFloat(r[0], 0), JsonFloat(r[1], 0), JsonFloat(r[2], 0), JsonFloat(r[3], 0)};
            }
            // Touching the edge is allowed: in a texture 64 wide, x 48 with width 16 ends at 64
            // and passes, while width 17 is refused.
            if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.xMax() > texture->width() ||
                rect.yMax() > texture->height()) {
                error = "sprite " + std::string(s["name"].GetString()) + " of " + entry.key + " lies outside its texture";
                return {};
            }
            Vector2 pivot{0.5f, 0.5f};
            // Unlike a bad rect, a pivot or border of the wrong shape is ignored and the default
            // stays.
            if (s.HasMember("pivot") && s["pivot"].IsArray() && s["pivot"].Size() == 2)
                pivot = {JsonFloat(s["pivot"][0], 0.5f), JsonFloat(s["pivot"][1], 0.5f)};
            float ppu = s.HasMember("pixelsPerUnit") ? JsonFloat(s["pixelsPerUnit"], 100.0f) : 100.0f;
            std::shared_ptr<Sprite> sprite(Sprite::Create(texture, rect, pivot, ppu));
            sprite->SetName(s["name"].GetString());
            if (s.HasMember("border") && s["border"].IsArray() && s["border"].Size() == 4) {
                auto& b = s["border"];
                sprite->SetBorder({JsonFloat(b[0], 0), JsonFloat(b[1], 0), JsonFloat(b[2], 0), JsonFloat(b[3], 0)});
            }
            out.push_back(std::move(sprite));
        }
        // An empty sprites array ends here with no sprites; the whole-texture sprite below is only
        // for meta without such an array.
        return out;
    }
    std::shared_ptr<Sprite> sprite(Sprite::Create(
        texture, Rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())}));
    sprite->SetName(AssetName(entry.key));
    out.push_back(std::move(sprite));
    return out;
}

std::string DecodeDataAsset(DecodeInput& in, Objects& objects) {
    // The bytes are handed over by move, so the caller must not count on them afterwards.
    objects.push_back(std::make_shared<DataAsset>(std::move(in.bytes)));
    return "";
}

// A texture and its sprites; an atlas or a sprite asset holds the same sprites and comes first.
template <typename SpriteSet>
std::string DecodeTexture(DecodeInput& in, Objects& objects) {
    std::string why;
    auto texture = std::make_shared<Texture>();
    if (!texture->LoadImage(in.bytes, &why)) return "cannot decode " + in.entry.key + ": " + why;
    texture->SetName(AssetName(in.entry.key));
    auto sprites = MakeSprites(texture, in.entry, why);
    // An empty list is a valid result, so failure is told by the text alone. The string also went
    // through LoadImage and has to be still empty after a successful load.
    if (!why.empty()) return why;
    // With two sprites, SpriteAtlas gives four objects: the atlas, the texture, then the sprites.
    // For Texture this block is not compiled in, and the texture itself comes first.
    if constexpr (!std::is_same_v<SpriteSet, Texture>) {
        auto set = std::make_shared<SpriteSet>();
        for (auto& s : sprites) set->sprites.Add(s);
        objects.push_back(set);
    }
    objects.push_back(texture);
    for (auto& s : sprites) objects.push_back(s);
    return "";
}

std::string DecodeAudioClip(DecodeInput& in, Objects& objects) {
    std::string why;
    auto clip = AudioClip::FromWav(in.bytes, &why);
    if (!clip) return "cannot decode " + in.entry.key + ": " + why;
    objects.push_back(std::shared_ptr<AudioClip>(std::move(clip)));
    return "";
}

// Materials and animation controllers are JSON objects.
bool ParseObject(DecodeInput& in, rapidjson::Document& doc) {
    // A view over the input, which has no terminating zero; that is why the size goes along to
    // Parse.
    std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
    if (JsonNestsTooDeep(text)) return false;
    doc.Parse(text.data(), text.size());
    // An array or a bare number parses without error but is refused too, since HasMember may be
    // called only on an object.
    return !doc.HasParseError() && doc.IsObject();
}

std::string DecodeMaterial(DecodeInput& in, Objects& objects) {
    rapidjson::Document doc;
    if (!ParseObject(in, doc)) return in.entry.key + " is not a JSON object";
    auto m = std::make_shared<Material>();
    if (doc.HasMember("shader") && doc["shader"].IsString()) m->shaderName = doc["shader"].GetString();
    // A color that is not an array of four leaves the material's default; inside such an array, a
    // non-number counts as 1.
    if (doc.HasMember("color") && doc["color"].IsArray() && doc["color"].Size() == 4) {
        auto& c = doc["color"];
        m->color = {JsonFloat(c[0], 1), JsonFloat(c[1], 1), JsonFloat(c[2], 1), JsonFloat(c[3], 1)};
    }
    objects.push_back(m);
    return "";
}

std::string DecodeAnimatorController(DecodeInput& in, Objects& objects) {
    std::string why;
    std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
    auto ctl = AnimatorController::FromJson(text, &why);
    if (!ctl) return in.entry.key + " is not a valid controller: " + why;
    objects.push_back(ctl);
    return "";
}

std::string DecodeSkeletonData(DecodeInput& in, Objects& objects) {
    std::string why;
    std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
    auto data = SkeletonData::FromJson(text, &why);
    if (!data) return in.entry.key + " is not valid skeleton data: " + why;
    objects.push_back(data);
    return "";
}

std::string DecodeTemplate(DecodeInput& in, Objects& objects) {
    // Parse reports failure by throwing. A TemplateError becomes the returned text; other
    // exceptions pass on to the caller.
    try {
        std::string_view text(reinterpret_cast<const char*>(in.bytes.data()), in.bytes.size());
        objects.push_back(std::shared_ptr<Template>(Template::Parse(text, in.entry.key, in.assets)));
    } catch (const TemplateError& ex) {
        return ex.what();
    }
    return "";
}

}  // namespace

const AssetDecoder* FindAssetDecoder(const std::string& type) {
    // Built on the first call and kept until the program exits, so the returned pointers stay
    // valid and callers do not free them. Names must match exactly, including case.
    static const std::map<std::string, AssetDecoder, std::less<>> decoders{
        {"DataAsset", DecodeDataAsset},
        {"Texture", DecodeTexture<Texture>},
        {"SpriteAtlas", DecodeTexture<SpriteAtlas>},
        {"SpriteAsset", DecodeTexture<SpriteAsset>},
        {"AudioClip", DecodeAudioClip},
        {"Material", DecodeMaterial},
        {"AnimatorController", DecodeAnimatorController},
        {"SkeletonData", DecodeSkeletonData},
        {"Template", DecodeTemplate},
    };
    auto it = decoders.find(type);
    return it == decoders.end() ? nullptr : &it->second;
}

std::string AssetName(const std::string& key) {
    auto slash = key.find_last_of('/');
    // The folder part goes first, so a dot in a folder name cannot be taken for the extension:
    // "ui.v2/star" gives "star".
    std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    auto dot = name.find_last_of('.');
    // Only the last extension is cut: "hero.idle.png" gives "hero.idle". A dot at the very start
    // is kept, so ".hidden" does not become an empty name.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace engine::content
