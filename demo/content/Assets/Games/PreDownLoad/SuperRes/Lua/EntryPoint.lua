-- Entry script of the demo game: sets up the event channel and the frame-time hook, registers an update
-- function and reports what the host published.
EvtMgr = require("Assets/Games/PreDownLoad/SuperRes/Lua/EvtMgr.lua")

local elapsed = 0
local frames = 0
local reported = false

function SetDeltaTime(dt)
    elapsed = elapsed + dt
end

Main:AddUpdate(function()
    frames = frames + 1
    if not reported and elapsed >= 1 then
        reported = true
        print(string.format("demo: %d frames in %.2f s of game time", frames, elapsed))
    end
end)

EvtMgr.On("OnApplicationQuit", function() print("demo: quit") end)

print("demo: entry script running")
print("demo: UIRoot is " .. tostring(UIRoot and UIRoot.name))
print("demo: id " .. tostring(Native.Util.GenerateId()))
