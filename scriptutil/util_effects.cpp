// Gray, tint and fade effects over whole view subtrees, and the three shared materials they use.
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/content/content_system.h"
#include "engine/log.h"
#include "engine/media/renderer.h"
#include "engine/media/tween.h"
#include "engine/scene_object.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/skeleton_graphic.h"
#include "engine/ui/text.h"
#include "scriptutil/util.h"

namespace scriptutil {

using engine::Handle;
using engine::Material;
using script::LuaFunctionRef;

namespace {

// The material loads are never released: the materials stay for the life of the process.
std::vector<engine::content::OperationHandle>& MaterialLoads() {
    static std::vector<engine::content::OperationHandle> loads;
    return loads;
}

// Throws when there is no current content system, so the callers of Load need a catch;
// LoadGrayData turns the exception into a log line.
engine::content::ContentSystem& Content() {
    engine::content::ContentSystem* content = engine::content::ContentSystem::Current();
    if (!content) throw std::runtime_error("no content system to load materials from");
    return *content;
}

// Starts one load and keeps a copy of its handle in MaterialLoads before the completion function
// is attached. done gets whatever Result() gives; the outcome of the load is not looked at here.
void Load(const char* key, std::function<void(Material*)> done) {
    auto h = Content().LoadAssetAsync<Material>(key);
    MaterialLoads().push_back(h);
    h.Completed([done = std::move(done)](const engine::content::AsyncHandle<Material*>& h) { done(h.Result()); });
}

// A callable function is called and then released, so the reference serves for one call. One that
// can no longer be called is only released, and an empty one is left alone.
void CallOnce(LuaFunctionRef& lf) {
    if (lf.IsCallable()) {
        lf.Call();
        lf.Release();
    } else if (!lf.IsEmpty()) {
        lf.Release();  // its world is gone
    }
}

// Records what the graphic has unless its object already has a record, then sets the gray material.
void GrayGraphic(engine::ui::Graphic& g) {
    // try_emplace keeps the first record. Graying the same object twice would otherwise record the
    // gray material as its own: with material A, both calls leave A in the map, and UnGrayGraphic
    // can put A back.
    Util::AllGrayObjectMaterial.try_emplace(g.sceneObject()->GetInstanceID(), g.material);
    g.material = Util::_gray;
}

// Puts the recorded material back and drops the record, so that the next graying records the
// material of that time. Without a record the graphic's material is emptied, whether or not it was
// gray before.
void UnGrayGraphic(engine::ui::Graphic& g) {
    auto it = Util::AllGrayObjectMaterial.find(g.sceneObject()->GetInstanceID());
    if (it == Util::AllGrayObjectMaterial.end()) {
        g.material = nullptr;
        return;
    }
    g.material = it->second;
    Util::AllGrayObjectMaterial.erase(it);
}

// Replaces the whole colour, alpha included, and records nothing. Sprite renderers are not among
// the tinted types, unlike in GrayObject.
void Tint(engine::SceneObject& root, engine::Color color) {
    for (auto* g : root.GetComponentsInChildren<engine::ui::Image>(true)) g->color = color;
    for (auto* g : root.GetComponentsInChildren<engine::ui::Text>(true)) g->color = color;
    for (auto* g : root.GetComponentsInChildren<engine::ui::SkeletonGraphic>(true)) g->color = color;
    for (auto* g : root.GetComponentsInChildren<engine::ui::RichText>(true)) g->color = color;
}

}  // namespace

// The three loads are independent, and one is started only while its handle is empty. lf waits for
// the gray material alone, so the two skeleton materials may still be missing when it runs.
void Util::LoadGrayData(LuaFunctionRef lf) {
    if (!_gray) {
        try {
            Load(kGrayKey, [lf](Material* m) mutable {
                // Set before the script's function runs, so that the function can already call
                // GrayObject with effect.
                _gray = Handle<Material>(m);
                CallOnce(lf);
            });
        } catch (const std::exception& e) {
            // No load to wait for: as a failed one, the function is called now.
            engine::LogError("{}", e.what());
            CallOnce(lf);
        }
    } else {
        CallOnce(lf);
    }
    if (!SpineAlpha) {
        try {
            Load(kSpineAlphaKey, [](Material* m) { SpineAlpha = Handle<Material>(m); });
        } catch (const std::exception& e) {
            // A failure here is only logged. DOTweenCanvasGroup checks SpineAlpha and fades
            // without changing materials while it is empty.
            engine::LogError("{}", e.what());
        }
    }
    if (!SpineDefault) {
        try {
            Load(kSpineDefaultKey, [](Material* m) { SpineDefault = Handle<Material>(m); });
        } catch (const std::exception& e) {
            engine::LogError("{}", e.what());
        }
    }
}

void Util::GrayObject(engine::SceneObject& obj) {
    // Until the gray material is there, nothing is changed and nothing is recorded.
    if (!_gray) return;
    for (auto* image : obj.GetComponentsInChildren<engine::ui::Image>(true)) GrayGraphic(*image);
    for (auto* text : obj.GetComponentsInChildren<engine::ui::Text>(true)) GrayGraphic(*text);
    for (auto* r : obj.GetComponentsInChildren<engine::SpriteRenderer>(true)) {
        const int32_t id = r->sceneObject()->GetInstanceID();
        // As in GrayGraphic, an existing record wins, so a second graying does not store the gray
        // material as the original.
        if (!AllGrayObjectMaterial.contains(id)) AllGrayObjectMaterial.emplace(id, Handle<Material>(r->material()));
        r->SetMaterial(_gray.get());
    }
}

// Does not depend on _gray: what is put back comes from the records alone.
void Util::UnGrayObject(engine::SceneObject& obj) {
    for (auto* image : obj.GetComponentsInChildren<engine::ui::Image>(true)) UnGrayGraphic(*image);
    for (auto* text : obj.GetComponentsInChildren<engine::ui::Text>(true)) UnGrayGraphic(*text);
    for (auto* r : obj.GetComponentsInChildren<engine::SpriteRenderer>(true)) {
        auto it = AllGrayObjectMaterial.find(r->sceneObject()->GetInstanceID());
        // A renderer without a record keeps its material, where a graphic without one has it
        // emptied.
        if (it == AllGrayObjectMaterial.end()) continue;
        r->SetMaterial(it->second.get());
        AllGrayObjectMaterial.erase(it);
    }
}

void Util::CutDownColorObject(engine::SceneObject& tr) {
    // 140 / 255 is about 0.55, a little over half brightness, with full alpha.
    Tint(tr, {140 / 255.0f, 140 / 255.0f, 140 / 255.0f, 1});
}

// The colours from before CutDownColorObject are not known here, so each tinted view becomes white
// whatever it was.
void Util::UnCutDownColorObject(engine::SceneObject& tr) { Tint(tr, engine::Color::White()); }

// Fades the group's alpha to Alpha over Time and, if SpineAlpha is loaded, lets the skeleton
// graphics below it wear that material during the fade. The tween's functions hold a handle, not
// the reference, so they do nothing once the group is destroyed. An exception during the material
// change is logged and the tween is still returned.
engine::Tween* Util::DOTweenCanvasGroup(engine::ui::CanvasGroup& Canvas, float Alpha, float Time, bool IsDefault) {
    Handle<engine::ui::CanvasGroup> group(&Canvas);
    engine::Tween* tween = engine::Tweens::Current().ToValue<float>(
        [group] { return group ? group->alpha : 0.0f; },
        [group](float a) {
            if (group) group->alpha = a;
        },
        Alpha, Time);
    tween->SetTarget(&Canvas);
    try {
        if (SpineAlpha) {
            struct Swapped {
                std::vector<Handle<engine::ui::SkeletonGraphic>> graphics;
                std::map<int32_t, Handle<Material>> before;
            };
            // Shared with the completion function, which outlives this call and needs both the
            // graphics and their former materials.
            auto swapped = std::make_shared<Swapped>();
            for (auto* g : Canvas.sceneObject()->GetComponentsInChildren<engine::ui::SkeletonGraphic>(true)) {
                // The former material must be recorded before the next line overwrites it. Only
                // the first graphic found on an object is recorded and listed.
                if (swapped->before.try_emplace(g->sceneObject()->GetInstanceID(), g->material).second)
                    swapped->graphics.emplace_back(g);
                g->material = SpineAlpha;
            }
            tween->OnComplete([swapped, IsDefault] {
                for (auto& g : swapped->graphics) {
                    if (!g) continue;  // destroyed during the fade
                    auto it = swapped->before.find(g->sceneObject()->GetInstanceID());
                    if (it == swapped->before.end()) continue;
                    // IsDefault picks the common SpineDefault material; otherwise the graphic gets
                    // back the one it had when the fade was set up.
                    g->material = IsDefault ? SpineDefault : it->second;
                    swapped->before.erase(it);
                }
            });
        }
    } catch (const std::exception& e) {
        engine::LogError("{}", e.what());
    }
    return tween;
}

// Changes only the alpha of the graphic's colour; red, green, blue and the material stay as they
// are. The handle makes both functions harmless once the graphic is destroyed.
engine::Tween* Util::DOTweenSpineAlpha(engine::ui::SkeletonGraphic& graphic, float Alpha, float Time) {
    Handle<engine::ui::SkeletonGraphic> g(&graphic);
    engine::Tween* tween = engine::Tweens::Current().ToValue<float>(
        [g] { return g ? g->color.a : 0.0f; },
        [g](float a) {
            if (g) g->color.a = a;
        },
        Alpha, Time);
    tween->SetTarget(&graphic);
    return tween;
}

}  // namespace scriptutil
