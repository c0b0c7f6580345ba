/*
 * Builds the body of a form POST from fields kept in call order. Both adders append to one vector,
 * and the binary flag set there is what IsMultipart looks for. UrlEncoded ignores that flag, so
 * choosing the encoding rests with the caller.
 */
#include "engine/web/web_form.h"

namespace engine::web {

void WebForm::AddField(std::string name, std::string value) {
    fields_.push_back({std::move(name), std::move(value), false, {}, {}});
}

void WebForm::AddBinaryData(std::string name, std::string bytes, std::string fileName, std::string mimeType) {
    fields_.push_back({std::move(name), std::move(bytes), true, std::move(fileName), std::move(mimeType)});
}

bool WebForm::IsMultipart() const {
    for (const auto& f : fields_)
        if (f.binary) return true;
    return false;
}

std::string WebForm::UrlEncoded() const {
    std::string out;
    for (const auto& f : fields_) {
        // A field with an empty name and value still leaves "=" in out, so a second field gets its
        // separator.
        if (!out.empty()) out += '&';
        out += FormEscape(f.name);
        out += '=';
        out += FormEscape(f.data);
    }
    return out;
}

std::string FormEscape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a byte from 0x80 up would give hex a negative index; unsigned,
        // 0xE9 splits into 14 and 9 and is written %E9.
        auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace engine::web
