// The contact record that Lua stores as JSON. A record that parses, written back as JSON, parses to the
// same three texts.

#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fuzz/check.h"
#include "host/contact_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto record = host::ParseContactData(fuzz::Text(data, size), error);
    // An error text must come with each refusal and never with a record.
    FUZZ_CHECK(record.has_value() == error.empty());
    if (!record) return 0;

    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    // Pointers to the record's strings spare copies, and the keys must match what ParseContactData
    // reads.
    for (auto [key, value] : {std::pair{"userId", &record->userId}, std::pair{"userName", &record->userName},
                              std::pair{"customDataJsonstring", &record->customDataJsonstring}}) {
        w.Key(key);
        // The explicit length keeps a NUL inside a value; a plain C string would end there and the
        // comparison below would fail.
        w.String(value->data(), static_cast<rapidjson::SizeType>(value->size()));
    }
    w.EndObject();
    // The view points into buffer, which must stay unchanged until this parse returns.
    auto again = host::ParseContactData(std::string_view(buffer.GetString(), buffer.GetSize()), error);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->userId == record->userId);
    FUZZ_CHECK(again->userName == record->userName);
    FUZZ_CHECK(again->customDataJsonstring == record->customDataJsonstring);
    return 0;
}
