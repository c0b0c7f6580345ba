/*
 * Reads the support user data from JSON in stages: nesting depth, syntax, object shape, then the
 * three text members in one loop. The first stage that fails writes its reason to error and
 * returns nothing; on success error keeps whatever the caller had in it.
 */
#include "host/contact_data.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "engine/json_depth.h"

namespace host {

std::optional<ContactData> ParseContactData(std::string_view json, std::string& error) {
    if (engine::JsonNestsTooDeep(json)) {
        error = "not JSON: nested deeper than " + std::to_string(engine::kMaxJsonDepth) + " levels";
        return std::nullopt;
    }
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError()) {
        error = std::string("not JSON: ") + rapidjson::GetParseError_En(doc.GetParseError());
        return std::nullopt;
    }
    if (!doc.IsObject()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    ContactData data;
    using Field = std::pair<const char*, std::string ContactData::*>;
    for (auto [key, field] : {Field{"userId", &ContactData::userId}, Field{"userName", &ContactData::userName},
                              Field{"customDataJsonstring", &ContactData::customDataJsonstring}}) {
        auto m = doc.FindMember(key);
        // An absent or null member leaves its string empty: {"userId":"7","userName":null}
        // succeeds with "7" and two empty texts, while {"userId":7} is refused.
        if (m == doc.MemberEnd() || m->value.IsNull()) continue;
        if (!m->value.IsString()) {
            error = std::string(key) + " is not a text";
            return std::nullopt;
        }
        data.*field = std::string(m->value.GetString(), m->value.GetStringLength());
    }
    return data;
}

}  // namespace host
