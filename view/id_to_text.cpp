/*
 * Registers the text type, with Languageid as its one field.
 */
#include "view/id_to_text.h"

namespace view {

ENGINE_DEFINE_TYPE(IDtoText, "IDtoText", [](engine::TypeBuilder<IDtoText>& t) { t.Field("Languageid", &IDtoText::Languageid); })

}  // namespace view
