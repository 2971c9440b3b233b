-- A change, whichever event mode recorded it, is a table of:
--   time           milliseconds since the epoch
--   operation      "create", "update", "delete" or "rename"
--   type, key      the entity; the key of a rename is "OLD -> NEW"
--   rule           the id of the rule
--   differences    for an update or a rename, a list of { name, old, new }
--   user, process  who made it, where that is known

local change = {}

local VERBS = { create = "created", update = "updated", delete = "deleted", rename = "renamed" }
local TIMESTAMPS = { created = true, lastModified = true, lastAccessed = true }
local LAST_MILLISECOND = 253402300799999 -- of the year 9999

local function shown_value(name, value)
    local milliseconds = TIMESTAMPS[name] and tonumber(value)
    if value == "" or milliseconds == 0 then
        return "(none)"
    elseif not milliseconds or math.abs(milliseconds) > LAST_MILLISECOND then
        return value
    end
    local seconds = math.floor(milliseconds / 1000)
    return os.date("%Y-%m-%dT%H:%M:%S", seconds) .. (".%03d"):format(milliseconds % 1000)
end

-- Compares two lists of { name, value, friendlyValue }. Differing friendly values are preferred.
-- With `only_shared`, an attribute that is in one list alone is no difference.
function change.differences(was, is, only_shared)
    local by_name, differences = {}, {}
    for side, attributes in pairs({ old = was, new = is }) do
        for _, attribute in ipairs(attributes) do
            by_name[attribute.name] = by_name[attribute.name] or { old = {}, new = {} }
            by_name[attribute.name][side] = attribute
        end
    end
    for name, sides in pairs(by_name) do
        local old, new = sides.old, sides.new
        if old.value ~= new.value and (old.value and new.value or not only_shared) then
            local field = old.friendlyValue ~= new.friendlyValue and "friendlyValue" or "value"
            differences[#differences + 1] = {
                name = name,
                old = old[field] or old.value or "",
                new = new[field] or new.value or "",
            }
        end
    end
    table.sort(differences, function(a, b) return a.name < b.name end)
    return differences
end

-- The line that reports a change; `rule_names` is by id.
function change.line(event, rule_names)
    local rule_name = rule_names[event.rule] or ""
    local parts = {
        os.date("%Y-%m-%dT%H:%M:%S%z", math.floor(event.time / 1000)),
        " ", VERBS[event.operation] or "changed", " ", event.type, " ", event.key,
        " (rule ", event.rule, rule_name ~= "" and ": " or "", rule_name, ")",
        event.user and " by " .. event.user or "",
        event.process and " with " .. event.process or "",
    }
    for index, difference in ipairs(event.differences or {}) do
        local name = difference.name
        parts[#parts + 1] = (index == 1 and ": " or ", ") .. name .. " "
            .. shown_value(name, difference.old) .. " -> " .. shown_value(name, difference.new)
    end
    return table.concat(parts)
end

return change
