#pragma once
// The fields of a form POST, in the order they were added. Text-only forms go as
// application/x-www-form-urlencoded; a form with a binary field goes as multipart/form-data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine::web {

class WebForm {
public:
    struct Field {
        std::string name;
        std::string data;  // UTF-8 text, or raw bytes for a binary field
        bool binary = false;
        std::string fileName;
        std::string mimeType;
    };

    void AddField(std::string name, std::string value);
    void AddField(std::string name, int32_t value) { AddField(std::move(name), std::to_string(value)); }
    void AddBinaryData(std::string name, std::string bytes, std::string fileName = "file.dat",
                       std::string mimeType = "application/octet-stream");

    const std::vector<Field>& fields() const { return fields_; }
    bool IsMultipart() const;
    // name=value pairs joined with "&", each side escaped with FormEscape.
    std::string UrlEncoded() const;

private:
    std::vector<Field> fields_;
};

// Form escaping: letters, digits and "*-._" stay, a space becomes "+", every other byte is %XX.
std::string FormEscape(std::string_view text);

}  // namespace engine::web
