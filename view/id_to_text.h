#pragma once
// A text that carries the number of its text in the scripts' language tables; Lua reads the number and
// fills the text. Main thread only.

#include <cstdint>

#include "engine/type_registry.h"
#include "engine/ui/text.h"

namespace view {

class IDtoText : public engine::ui::Text {
    ENGINE_TYPE(IDtoText, engine::ui::Text)
public:
    int32_t Languageid = 0;
};

}  // namespace view
