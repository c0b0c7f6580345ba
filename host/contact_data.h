#pragma once
// ContactData: the user data that the update screen's Contact-us button gives the customer support. Lua
// stores it as JSON under the preference "ContactData" + the channel number. Plain record; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace host {

struct ContactData {
    std::string userId;
    std::string userName;
    std::string customDataJsonstring;  // custom data as a JSON text
};

// A JSON object with the three members (each optional, texts); nullopt and the problem in error otherwise.
std::optional<ContactData> ParseContactData(std::string_view json, std::string& error);

}  // namespace host
