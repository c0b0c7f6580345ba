// Main's social queries and the two placeholders beside them.
#include <stdexcept>
#include <string>

#include "host/main.h"

namespace host {

// Answers the social queries from the platform's social service: without that service FBIsLoggedIn
// says false, while the token query throws, just as it does when there is no current token.
bool Main::FBIsLoggedIn() {
    auto* social = platform::Get().social.get();
    return social && social->IsLoggedIn();
}

std::string Main::GetFacebookCurrentAccessToken() {
    auto* social = platform::Get().social.get();
    auto token = social ? social->CurrentAccessToken() : nullptr;
    if (!token) throw std::runtime_error("GetFacebookCurrentAccessToken: there is no current access token");
    return token->TokenString;
}

void Main::LoginApple(script::LuaFunctionRef) {}

void Main::GetIDFA() {}

}  // namespace host
