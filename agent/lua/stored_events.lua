-- The changes of event mode 1: the events in the integrity database.
--
-- The query by id gives the oldest events first but without their keys. The query by time has the
-- keys but gives only the newest of a window. So the first says which events are next, and the
-- second is asked for windows narrow enough to hold them.

local Bookmark = require "bookmark"
local base64 = require "base64"
local change = require "change"

local StoredEvents = {}
StoredEvents.__index = StoredEvents

local ImThread = SLB.im.ImThread
local BATCH_SIZE = 5000
local WINDOW_LIMIT = 20000 -- the most that a query returns
local OPERATIONS = { "create", "update", "delete", "rename" } -- higher codes are bookkeeping

-- The list of a query, or nil when it was refused because a scan runs.
local function answer(list, status, message)
    if not list and status ~= 0 then
        error("cannot read the events: " .. message, 0)
    end
    return list
end

local function mark_of(row)
    return ("%d"):format(row.recorded)
end

local function parse_description(description)
    local function decode(text)
        return SLB.agent.BytesOfUtf8(base64.decode(text))
    end
    local differences = {}
    for name, old, new in description:gmatch("([^:\n]+):([^_\n]*)_([^\n]*)") do
        differences[#differences + 1] = { name = name, old = decode(old), new = decode(new) }
    end
    return differences
end

-- Describes rows by the entity versions that they name. Only for more events within one millisecond
-- than a window holds, as the rename of a large directory gives.
local function describe_by_entities(rows)
    local versions, first, last = {}, math.huge, 0
    for _, row in ipairs(rows) do
        for _, id in pairs({ row.wasEntity, row.isEntity }) do
            versions[id] = { type = "Entity", key = "#" .. id, Attributes = {} }
            first, last = math.min(first, id), math.max(last, id)
        end
    end

    local after = first - 1
    while after < last do
        local entities = answer(ImThread.GetEntities(dom, after, BATCH_SIZE)) or {}
        for _, entity in ipairs(entities) do
            versions[entity.id] = versions[entity.id] and entity
        end
        after = #entities > 0 and entities[#entities].id or last
    end

    for _, row in ipairs(rows) do
        local was, is = versions[row.wasEntity], versions[row.isEntity]
        local operation = OPERATIONS[row.change]
        row.entityType = (is or was).type
        row.key = operation == "rename" and was.key .. " -> " .. is.key or (is or was).key
        row.differences = operation == "update"
            and change.differences(was.Attributes, is.Attributes)
    end
end

-- Gives the rows, which follow the event `after`, their type, key and differences.
local function describe(rows, after)
    local from, to = math.huge, 1
    for _, row in ipairs(rows) do
        from, to = math.min(from, row.recorded), math.max(to, row.recorded)
    end
    local details = {}
    for _, row in ipairs(answer(ImThread.GetEvents(dom, after, 0, from, to, WINDOW_LIMIT))) do
        details[row.integrityEventId] = row
    end

    local earlier, later = {}, {}
    for _, row in ipairs(rows) do
        local detail = details[row.integrityEventId]
        if detail then
            row.entityType, row.key = detail.entityType, detail.key
            row.differences = parse_description(detail.description or "")
        else
            table.insert(row.recorded <= (from + to) / 2 and earlier or later, row)
        end
    end
    for _, missing in ipairs({ earlier, later }) do
        if #missing > 0 then
            (from < to and describe or describe_by_entities)(missing, after)
        end
    end
end

function StoredEvents.new()
    return setmetatable({ bookmark = Bookmark.new("si.db.shown") }, StoredEvents)
end

-- The next events. Ids begin again in a new database, so the bookmark's own event is read too.
function StoredEvents:next_rows()
    local place = self.bookmark.place
    local rows = answer(ImThread.GetEvents(dom, math.max(place - 1, 0), 0, 0, 0, BATCH_SIZE))
    if not rows or place == 0 then
        return rows
    end
    local first = table.remove(rows, 1)
    if first and first.integrityEventId == place and mark_of(first) == self.bookmark.mark then
        return rows
    end
    self.bookmark:rewind()
    return self:next_rows()
end

-- Passes a batch of the changes after the bookmark to `show`. Returns whether more may follow, or
-- nil when they cannot be read because a scan runs.
function StoredEvents:read(show)
    local rows = self:next_rows()
    if not rows then
        return nil
    end

    local changes = {}
    for _, row in ipairs(rows) do
        changes[#changes + 1] = OPERATIONS[row.change] and row
    end
    if #changes > 0 then
        describe(changes, math.max(self.bookmark.place - 1, 0))
    end

    for _, row in ipairs(rows) do
        if OPERATIONS[row.change] then
            show({
                time = row.recorded,
                operation = OPERATIONS[row.change],
                type = row.entityType,
                key = row.key,
                rule = row.integrityRuleId,
                differences = row.differences,
                user = row.user,
                process = row.process,
            })
        end
        self.bookmark:move(row.integrityEventId, mark_of(row))
    end
    return #rows > 0
end

return StoredEvents
