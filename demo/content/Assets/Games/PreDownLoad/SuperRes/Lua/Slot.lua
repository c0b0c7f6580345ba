-- The slot screen: three flat reels and a drum. A spin starts every reel, asks the game server for the
-- stop symbols and, once they come, stops each reel on its symbol, the drum last.
local Slot = {}
Slot.__index = Slot

Slot.REQUEST_ID = 5100001
Slot.RESULT_ID = 5100002

-- Symbols and their tile colours; the drum has its own multipliers.
local SYMBOLS = {
    { "7", { 0.85, 0.1, 0.1 } }, { "BAR", { 0.15, 0.15, 0.15 } }, { "BELL", { 0.95, 0.75, 0.1 } },
    { "LEMON", { 0.85, 0.85, 0.2 } }, { "PLUM", { 0.5, 0.15, 0.6 } }, { "CHERRY", { 0.75, 0.05, 0.3 } },
}
local MULTIPLIERS = {
    { "x1", { 0.2, 0.4, 0.8 } }, { "x2", { 0.1, 0.6, 0.3 } }, { "x3", { 0.8, 0.4, 0.1 } },
    { "x5", { 0.7, 0.1, 0.5 } }, { "x10", { 0.9, 0.2, 0.2 } }, { "x1", { 0.2, 0.4, 0.8 } },
}
local STOP_ROWS = 6   -- rows a flat reel runs on once told to stop
local DRUM_ROWS = 2   -- and the drum
local DRUM_STEP = 30  -- degrees between the drum's items

local function log(fmt, ...) print("demo: " .. string.format(fmt, ...)) end

local function paint(item, symbol)
    local c = symbol[2]
    item:Find("Face").sceneObject:GetComponent("Image").color = Native.Color(c[1], c[2], c[3], 1)
    item:Find("Label").sceneObject:GetComponent("Text").text = symbol[1]
end

-- What three flat symbols and the drum's multiplier pay for a bet of 10.
local function payout(a, b, c, m)
    local base = 0
    if a == b and b == c then base = (a == 1) and 500 or 100
    elseif a == b or b == c or a == c then base = 20 end
    return base * tonumber(MULTIPLIERS[m][1]:sub(2))
end

-- The rows of a reel: a flat reel's items rest at half rows (its window is placed over the middle
-- three, the middle one at half a row above the reel's centre); the drum's at whole steps from 0.
local function step(reel)
    return reel.drum and DRUM_STEP or reel.items[1].sceneObject:GetComponent("UiRect").sizeDelta.y
end
local function centre(reel) return reel.drum and 0 or step(reel) / 2 end

-- The item a reel shows in its middle row.
local function middle(reel)
    local best, distance
    for _, item in ipairs(reel.items) do
        local d = math.abs(item.localPosition.y - centre(reel))
        if not distance or d < distance then best, distance = item, d end
    end
    return best
end

-- Where an item stands along its reel: local y on a flat reel, the angle in degrees on the drum.
local function place(reel, item)
    if not reel.drum then return item.localPosition.y end
    return math.deg(math.asin(math.max(-1, math.min(1, item.localPosition.y / reel.roll.ItemR))))
end

-- The item that will come to rest in the middle row when the reel is told to stop now after rows more
-- rows. Both reels move down: the stop carries every item by the distance that brings the top item
-- past the bottom edge and then rows more rows, onto the grid.
local function landing(reel, rows)
    local row = step(reel)
    local span = row * #reel.items
    local top
    for _, item in ipairs(reel.items) do
        local at = place(reel, item)
        if not top or at > top then top = at end
    end
    local travel = math.abs(top + span / 2) + row * rows
    local best, distance
    for _, item in ipairs(reel.items) do
        local final = (place(reel, item) - travel + span / 2) % span - span / 2
        local off = math.abs(final - centre(reel))
        if not distance or off < distance then best, distance = item, off end
    end
    return best
end

function Slot.new(object, server, done)
    local self = setmetatable({ object = object, server = server, done = done, reels = {} }, Slot)
    local machine = object.transform:Find("Machine")
    for r = 1, 4 do
        local name = r < 4 and ("Reel" .. r) or "Drum"
        local t = machine:Find(name)
        local reel = { name = name, drum = r == 4, roll = t.sceneObject:GetComponent(r < 4 and "SlotRoll" or "SlotRoll3D"), items = {}, strip = r < 4 and SYMBOLS or MULTIPLIERS }
        for k = 0, t.childCount - 1 do reel.items[#reel.items + 1] = t:GetChild(k) end
        -- Each item that comes round again while the reel runs gets a symbol: the next of the strip, or,
        -- once the reel stops, the one the server chose for the row it will end on.
        reel.next = r
        reel.roll:Init(function(item, n)
            local symbol
            if n < 0 and reel.stop and item == reel.landing then
                symbol = reel.strip[reel.stop + 1]
            else
                reel.next = reel.next % #reel.strip + 1
                symbol = reel.strip[reel.next]
            end
            paint(item, symbol)
        end)
        self.reels[r] = reel
    end
    -- The mascot: a skeletal animation that idles, and cheers on a win.
    self.mascot = object.transform:Find("Mascot").sceneObject:GetComponent("SkeletonGraphic")
    self.mascot.AnimationState:SetAnimation(0, "idle", true)
    -- The spin button bobs (a tween on a float).
    local button = object.transform:Find("Spin")
    Native.Util.To(0, 1, 0.5, function(v) Native.Util.SetlocalScale(button, 1 + 0.05 * v, 1 + 0.05 * v, 1) end):SetLoops(-1, 1)
    return self
end

function Slot:Spin(number)
    self.pending = #self.reels
    for _, reel in ipairs(self.reels) do
        reel.stop = nil
        reel.roll:StartRoll()
    end
    if self.server and Net.IsConnected then
        Net:Send(Slot.REQUEST_ID, "spin " .. number .. " bet 10", 0, 0, true)
    else
        -- No game server: stop where the reels are.
        Main:CSCoroutine(1, function() self:Result("stops 0 0 0 0") end)
    end
end

-- The server's answer: "stops a b c d" (symbol indices from 0).
function Slot:Result(text)
    local stops = {}
    for n in text:gmatch("%d+") do stops[#stops + 1] = tonumber(n) end
    if #stops ~= #self.reels then return log("the server's answer %q is not a spin result", text) end
    log("the server chose %s", text)
    -- Stop the reels one after another, a third of a second apart (waiters in game time).
    for r, reel in ipairs(self.reels) do
        reel.stop = stops[r] % #reel.strip
        Main:CSCoroutine(0.6 + 0.35 * (r - 1), function()
            local rows = reel.drum and DRUM_ROWS or STOP_ROWS
            reel.landing = landing(reel, rows)
            reel.roll:EndRoll(function() self:Stopped(reel) end, 0.8, rows)
        end)
    end
    self.stops = stops
end

function Slot:Stopped(reel)
    local shown = middle(reel):Find("Label").sceneObject:GetComponent("Text").text
    local chosen = reel.strip[reel.stop + 1][1]
    if shown == chosen then
        log("%s stopped on %s", reel.name, shown)
    else
        log("%s stopped on %s, not on %s as the server chose", reel.name, shown, chosen)
    end
    self.pending = self.pending - 1
    if self.pending > 0 then return end
    local s = self.stops
    local win = payout(s[1] + 1, s[2] + 1, s[3] + 1, s[4] + 1)
    self.object.transform:Find("Machine/Win").sceneObject:GetComponent("Text").text = "WIN " .. win
    if win > 0 then
        self.mascot.AnimationState:SetAnimation(0, "cheer", false)
        Native.Util.AnimationStateComplete(self.mascot.AnimationState, function()
            log("the mascot cheered")
            self.mascot.AnimationState:SetAnimation(0, "idle", true)
        end, "cheer")
    end
    local names = {}
    for r, reel in ipairs(self.reels) do names[r] = reel.strip[s[r] + 1][1] end
    self.done(table.concat(names, " "), win)
end

return Slot
