-- Prints every change once, from both event modes: the mode may have changed since the last run.
-- A change counts as shown only when its line has been written.

local JsonEvents = require "json_events"
local StoredEvents = require "stored_events"
local change = require "change"
local console = require "console"

local Reporter = {}
Reporter.__index = Reporter

function Reporter.new()
    local self = setmetatable({ shown = 0, failed = false }, Reporter)
    self.stored_events = StoredEvents.new()
    self.json_events = JsonEvents.new(function(complaint)
        console.error(complaint)
        self.failed = true
    end)
    return self
end

-- Returns whether the source has nothing left to show.
function Reporter:drain(source)
    local rule_names = SLB.im.ImThread.GetRuleIdAndName()
    local function show(event)
        console.result(change.line(event, rule_names))
        self.shown = self.shown + 1
    end

    while not dom:Get("app.interrupted") do
        local has_more = source:read(show)
        if not has_more then
            return has_more == false
        end
    end
    return false
end

function Reporter:show_json_events()
    return self:drain(self.json_events)
end

-- Returns false while a scan keeps them from being read.
function Reporter:show_stored_events()
    return self:drain(self.stored_events)
end

return Reporter
