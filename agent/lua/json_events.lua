-- The changes of event mode 2: the lines of events.jsonl.

local Bookmark = require "bookmark"
local change = require "change"
local cjson = require "cjson"
local line_file = require "line_file"

local JsonEvents = {}
JsonEvents.__index = JsonEvents

local BATCH_SIZE = 2000

local function bytes_of(text)
    return text and SLB.agent.BytesOfUtf8(text)
end

local function attributes_of(list)
    for _, attribute in ipairs(list) do
        attribute.value = bytes_of(attribute.value)
        attribute.friendlyValue = bytes_of(attribute.friendlyValue)
        -- The one timestamp that is sent in nanoseconds.
        if attribute.name == "lastAccessed" then
            attribute.value = "0" .. attribute.value:sub(1, -7)
        end
    end
    return list
end

local function parse(line)
    local document = cjson.decode(line)
    local event = {
        time = assert(tonumber(document.eventTime)),
        operation = document.operationType,
        type = assert(document.entityType),
        key = assert(bytes_of(document.key)),
        rule = assert(tonumber(document.integrityRuleId)),
        user = bytes_of(document.user),
        process = bytes_of(document.processName),
    }
    if document.wasAttributes and document.isAttributes then
        -- A renamed file may have come to a set that monitors other attributes.
        event.differences = change.differences(attributes_of(document.wasAttributes),
                                               attributes_of(document.isAttributes),
                                               event.operation == "rename")
    end
    return event
end

-- `on_damage` is told of a line that is no event.
function JsonEvents.new(on_damage)
    local bookmark = Bookmark.new("events.jsonl.shown")
    return setmetatable({ bookmark = bookmark, on_damage = on_damage }, JsonEvents)
end

-- Passes a batch of the changes after the bookmark to `show`. Returns whether more may follow.
function JsonEvents:read(show)
    return line_file.read("events.jsonl", self.bookmark, BATCH_SIZE, function(line)
        local is_event, event = pcall(parse, line)
        if is_event then
            show(event)
        else
            self.on_damage("events.jsonl holds a line that is no event: " .. line:sub(1, 200))
        end
    end)
end

return JsonEvents
