-- Entry script of the demo game: a lobby, then a slot screen whose spins the demo game server decides.
-- Along the way it buys coins and watches a rewarded ad through the SDK stand-ins, reads the news with a
-- web request, and at the end writes a capture of the stopped reels.
--
-- The demo command tells it where its servers are: REELHOST_DEMO_SERVER ("127.0.0.1:port", the game
-- server) and REELHOST_DEMO_WEB (the content host's address, for the news).
EvtMgr = require("Assets/Games/PreDownLoad/SuperRes/Lua/EvtMgr.lua")
local Slot = require("Assets/Games/PreDownLoad/SuperRes/Lua/Slot.lua")

local PREFABS = "Assets/Games/PreDownLoad/SuperRes/Prefabs/"
local SPINS = 2

local function log(fmt, ...) print("demo: " .. string.format(fmt, ...)) end
local function label(obj, path, value) obj.transform:Find(path).sceneObject:GetComponent("Text").text = value end

local game = { balance = 1000, news = "", spins = 0 }
local lobby, lobbyTween, slot

local function showBalance()
    local screen = slot and slot.object or lobby
    if screen and not screen:IsNull() then label(screen, "Balance/Label", "BALANCE " .. game.balance) end
end

-- Purchases and ads, through the SDK stand-ins -----------------------------------------------------------

Native.Util.PayType = 4
EvtMgr.On("UnityInAPPPurchasingOnInitialized", function()
    log("store initialised; buying demo.coins.500")
    Main:BuyProductByID("demo.coins.500", "lobby")
end)
EvtMgr.On("UnityInAPPPurchasingOnInitializeFailed", function(reason) log("store failed: %s", tostring(reason)) end)
EvtMgr.On("ProcessPurchase", function(e)
    game.balance = game.balance + 500
    log("purchase of %s went through (transaction %s); balance %d", e.purchasedProduct.definition.id,
        tostring(e.purchasedProduct.transactionID), game.balance)
    showBalance()
end)
EvtMgr.On("OnPurchaseFailed", function(what) log("purchase failed: %s", tostring(what)) end)

local function showAd()
    log("showing the rewarded ad: %s", tostring(Main:ShowRewardedVideo("lobby", "demo")))
end
local wantAd = false
EvtMgr.On("OnRewardedAdLoadedEvent", function()
    if wantAd then wantAd = false; showAd() end
end)
EvtMgr.On("OnRewardedAdReceivedRewardEvent", function()
    game.balance = game.balance + 100
    log("rewarded ad watched; balance %d", game.balance)
    showBalance()
end)

-- The game server -------------------------------------------------------------------------------------------

local server = os.getenv("REELHOST_DEMO_SERVER")
Net.OnConnected = function() log("connected to the game server %s", server) end
Net.OnDisconnected = function() log("the game server connection ended") end
Net.OnMsgRec = function(message)
    if message.Id == Slot.RESULT_ID then
        if slot then slot:Result(message.Content:ToString()) end
    end
end

-- The slot screen -------------------------------------------------------------------------------------------

local function spin()
    game.spins = game.spins + 1
    game.balance = game.balance - 10
    showBalance()
    label(slot.object, "Spins", "SPIN " .. game.spins)
    log("spin %d: bet 10, balance %d", game.spins, game.balance)
    slot:Spin(game.spins)
end

local function finish()
    local path = Main:CapruerScreen("demo-reels")
    log("capture of the stopped reels written to %s", path)
    log("the end: %d spins, balance %d", game.spins, game.balance)
    Net:Disconnect("the demo is over")
end

local function openSlot()
    Main:Instantiate(PREFABS .. "Slot.prefab", UIRoot.transform, function(object)
        if not object then return log("the slot screen did not load") end
        if lobbyTween then lobbyTween:Kill(); lobbyTween = nil end
        if lobby then Main:ReleaseInstance(lobby); lobby = nil end
        slot = Slot.new(object, server, function(stops, win)
            game.balance = game.balance + win
            showBalance()
            log("spin %d result: %s, win %d, balance %d", game.spins, stops, win, game.balance)
            if game.spins < SPINS then
                Main:CSCoroutine(0.5, spin)
            else
                Main:CSCoroutine(0.2, finish)
            end
        end)
        label(object, "News", game.news)
        showBalance()
        log("slot screen open")
        -- The first spin once the connection had a moment to hand us its key.
        Timer:AddTimerEvent(0.5, spin)
    end)
end

-- The lobby -------------------------------------------------------------------------------------------------

Main:Instantiate(PREFABS .. "Lobby.prefab", UIRoot.transform, function(object)
    if not object then return log("the lobby did not load") end
    lobby = object
    showBalance()
    log("lobby open")
    -- The title pulses (a tween of a float that scales it).
    local title = object.transform:Find("Title")
    lobbyTween = Native.Util.To(1, 1.15, 0.4, function(v) Native.Util.SetlocalScale(title, v, v, 1) end):SetLoops(-1, 1)

    local web = os.getenv("REELHOST_DEMO_WEB")
    if web then
        Main:GetWebRequest(web .. "DemoNews.json", function(status, body)
            if status ~= 0 then return log("the news did not come") end
            local news = require("rapidjson").decode(body.text)
            game.news = news.headline
            if lobby and not lobby:IsNull() then label(lobby, "News", game.news) end
            log("news: %s", game.news)
        end)
    end
    Main:InitUnityInAPPPurchasing({ ["demo.coins.500"] = 0 })
    -- The ad SDK may have loaded one before this script ran.
    Main:CSCoroutine(0.3, function()
        if Main:HasRewardedVideo() then return showAd() end
        wantAd = true
        log("asking for a rewarded ad: %s", tostring(Main:RequestRewardedVideo()))
    end)
    if server then
        local ip, port = server:match("^(.+):(%d+)$")
        Net:Connect(ip, tonumber(port))
    else
        log("no game server given (REELHOST_DEMO_SERVER): the reels stop on symbols of their own")
    end
    -- Waiters: a timer that counts down in the lobby, then the slot screen.
    Timer:AddTimerEvent(0.5, function(id) label(object, "Status", "the reels open soon...") end,
        function() openSlot() end, 3)
end)

log("entry script running")
