-- Entry script of the demo game: sets up the event channel and the frame-time hook, registers an update
-- function, restarts its Lua world once through a countdown and reports what the host published.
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

-- Countdowns live in the host and outlive the Lua world: the first world starts this one and restarts
-- itself when it ends; the world after the restart finds it there and leaves it be.
EvtMgr.On("OnCutDownTimeEnd", function(name)
    if name == "demo.restart" then
        print("demo: countdown ended, restarting the Lua world")
        Main.ReStart = true
    end
end)
if Main.CutDownTime:ContainsKey("demo.restart") then
    print("demo: running again after the restart")
else
    Main.CutDownTime["demo.restart"] = 2
end

print("demo: entry script running")
print("demo: UIRoot is " .. tostring(UIRoot and UIRoot.name))
print("demo: id " .. tostring(Native.Util.GenerateId()))
