#pragma once
// A scroll view that pages: its content snaps to whole pages the size of this object's own rectangle,
// with a 0.2-second tween; a quick drag (shorter than MinDragTime seconds and longer than MinDrag screen
// pixels) moves one page, any other drag springs back to the page shown. Lua hears the page number at
// every snap or jump and the three drag events. Inertia is off; the scroll view's elastic return still
// acts once a drag has ended. Each snap target keeps the page of the other axis, and a new snap or jump
// stops the one still running. Until a measure succeeds (Init, InitSize or the first frame), calls that
// move pages log "还未初始化" and do nothing. Main thread only.

#include "engine/media/tween.h"
#include "engine/type_registry.h"
#include "engine/ui/scroll_rect.h"
#include "script/function_ref.h"

namespace view {

class PageScrollRect : public engine::ui::ScrollRect {
    ENGINE_TYPE(PageScrollRect, engine::ui::ScrollRect)
public:
    float MinDrag = 100;
    float MinDragTime = 0.5f;
    // Called with (this object, the pointer event data).
    script::LuaFunctionRef BeginDragEvent;
    script::LuaFunctionRef OnDragEvent;
    script::LuaFunctionRef OnEndDragEvent;

    // Index of the last page; the next measure overwrites a value written here. Never below 0.
    int MaxPageX() const { return MaxPageX_; }
    void SetMaxPageX(int v) { MaxPageX_ = v < 0 ? 0 : v; }
    int MaxPageY() const { return MaxPageY_; }
    void SetMaxPageY(int v) { MaxPageY_ = v < 0 ? 0 : v; }

    int PageX() const { return SelectPageX; }
    // A page from 0 to the last: snaps there; anything else is ignored.
    void SetPageX(int value);
    int PageY() const { return SelectPageY; }
    void SetPageY(int value);

    // Keeps fun (releasing the old page function; nil keeps none) as the page callback, then InitSize.
    void Init(script::LuaFunctionRef fun);
    // Measures the pages (page size, last pages) and snaps to the current pages. A page size that is not
    // positive, or no content, is refused with an error: the component is then uninitialised.
    void InitSize();
    void AddPageX();
    void SubPageX();
    // Jumps at once, without a tween; a page out of range is ignored.
    void GoPageX(int value);
    void AddPageY();
    void SubPageY();
    void GoPageY(int value);
    // Releases the page function and the three drag functions.
    void ClearAllLuaFunction();

    bool IsInit() const { return initialised_; }
    float pageWidth() const { return MaxX; }
    float pageHeight() const { return MaxY; }

    void OnBeginDrag(engine::ui::PointerEventData& e) override;
    void OnDrag(engine::ui::PointerEventData& e) override;
    // Snaps instead of the scroll view's own end of a drag (no coasting after it).
    void OnEndDrag(engine::ui::PointerEventData& e) override;

    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void SnapX();
    void SnapY();
    // Tweens the content to the pages shown, after calling the page function with page.
    void Snap(int page);
    void StopSnap();
    engine::Vector3 PagePosition() const;
    // False, with the reason logged, when there are no pages to move to.
    bool Ready() const;
    void CallDrag(const script::LuaFunctionRef& f, engine::ui::PointerEventData& e);

    float lastDragTime = 0;
    float lastDragX = 0;
    float lastDragY = 0;
    int SelectPageX = 0;
    int SelectPageY = 0;
    int MaxPageX_ = 0;
    int MaxPageY_ = 0;
    script::LuaFunctionRef Pagefun;
    float MaxX = 0;
    float MaxY = 0;
    bool initialised_ = false;
    engine::Handle<engine::Tween> snap_;
};

}  // namespace view
