-- The event channel the host sends to: EvtMgr.Send(name, payload).
local EvtMgr = { handlers = {} }

function EvtMgr.On(name, handler)
    local list = EvtMgr.handlers[name]
    if not list then
        list = {}
        EvtMgr.handlers[name] = list
    end
    list[#list + 1] = handler
end

function EvtMgr.Send(name, payload)
    local list = EvtMgr.handlers[name]
    if not list then return end
    for _, handler in ipairs(list) do handler(payload) end
end

return EvtMgr
