#pragma once
// A test engine with a UI (tests/support/ui_fixture.h) and one Lua world that has the view components'
// and the timer service's bindings, with helpers to run Lua and to record the calls Lua receives:
//
//   Run("lb:AddOnPointerClick(recorder('click'))");
//   pointer->Click({150, 150});
//   EXPECT_EQ(Calls(), Strings{"click(PointerEventData,(0,0),true)"});
//
// A recorder notes its name and its arguments: numbers as Lua prints them (integers apart from floats
// by math.type), vectors as (x,y), engine objects by type name, tables as "table", nil as "nil".
// Further bindings: call them on env in the test's constructor.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/env.h"
#include "tests/support/ui_fixture.h"

namespace testsupport {

class LuaUiFixture : public UiFixture {
protected:
    using Strings = std::vector<std::string>;

    LuaUiFixture();
    ~LuaUiFixture() override;

    void Run(std::string_view code);
    // tostring of a Lua expression.
    std::string Eval(std::string_view expression);
    // The message of the error that code raises, or "no error".
    std::string ErrorOf(std::string_view code);
    template <typename T>
    void SetGlobal(const std::string& name, const T& value) {
        env->SetGlobal(name, value);
    }

    // The recorded calls, in order, and clearing them.
    Strings Calls();
    void ClearCalls();
    int64_t LiveRefs() const { return env->LiveRefCount(); }

    std::shared_ptr<script::Env> env;
};

}  // namespace testsupport
