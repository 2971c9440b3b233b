-- Stands in for the companion module of a guest host. A request is noted in the property
-- "test.kibo.request"; then each line of the property "test.kibo.delivery" is delivered as a message.

local function enqueue(kind, uuid)
    dom:Set("test.kibo.request", kind .. " " .. uuid)
    for message in (dom:Get("test.kibo.delivery") or ""):gmatch("[^\n]+") do
        dom:MsgBusEnqueue("kix.im.ExternalEntity.File", message)
    end
    return dom:Get("test.kibo.result") or 0
end

SLB.kobu = {
    imscan_enqueue_baseline = function(uuid) return enqueue("baseline", uuid) end,
    imscan_enqueue_incremental = function(uuid) return enqueue("incremental", uuid) end,
}
