-- Tells in plain words what the module writes to agent-events.log during this run.

local Bookmark = require "bookmark"
local console = require "console"
local line_file = require "line_file"

local AgentEvents = {}
AgentEvents.__index = AgentEvents

local LOW_DISK_SPACE, NO_ENTITIES = 6012, 8015

-- $N is the Nth "|"-separated field of the event's text; $N{one,many} adds the noun that it counts.
local SUMMARIES = {
    [8000] = "Baseline recorded: $2{entity,entities} in $1{second,seconds}",
    [8001] = "Baseline recorded for the new and changed rules: "
        .. "$2{entity,entities} in $1{second,seconds}",
    [8002] = "Scan finished: $2{change,changes} in $1{second,seconds}",
}

-- Each follows the id and the name of a rule, which are fields 1 and 2.
local RULE_WARNINGS = {
    [8003] = "the environment variable $3 is not set, so the set that uses it is not monitored",
    [8004] = 'the base "$3" is not a valid absolute path, so its set is not monitored',
    [8005] = "unknown element: $3",
    [8006] = "not supported on this system: $3",
    [8007] = "unknown attribute of an Include or Exclude in a $3: $4",
    [8008] = "feature not supported in a $3: $4",
    [8009] = "unknown attribute to monitor in a $3: $4",
    [8010] = "attribute that a $3 cannot monitor: $4",
    [8011] = "unknown attribute of a $3 element: $4",
    [NO_ENTITIES] = "matches no entities",
    [8017] = "monitors MD5, which is no longer safe; use SHA-256",
    [8018] = "monitors MD5, which is not allowed in FIPS mode; use SHA-256",
    [8050] = "the wildcards of a base give an invalid expression: $4",
}

-- A scan given up, an error of a scan, too little disk space. The module logs these itself.
local FAILURES = { [2001] = true, [3010] = true, [LOW_DISK_SPACE] = true }

local function fill(template, text)
    local fields = {}
    for field in (text .. "|"):gmatch("([^|]*)|") do
        fields[#fields + 1] = field
    end
    return (template:gsub("%$(%d)({?)([%a,]*)}?", function(index, brace, rest)
        local field = fields[tonumber(index)] or ""
        if brace == "" then
            return field .. rest
        end
        local count, one, many = field:match("^%S*"), rest:match("(.*),(.*)")
        return count .. " " .. (count == "1" and one or many)
    end))
end

local function counted(count, one, many)
    return ("%d %s"):format(count, count == 1 and one or many)
end

-- What the scan of this summary could not look at, as the summary's end: a scan that could not
-- look must not read as a clean one.
local function unread_entries_of(summary)
    local directories, files = SLB.im.ImThread.TakeUnreadEntries(summary)
    local parts = {}
    if directories and directories > 0 then
        parts[#parts + 1] = counted(directories, "directory", "directories")
    end
    if files and files > 0 then
        parts[#parts + 1] = counted(files, "file", "files")
    end
    if #parts == 0 then
        return ""
    end
    return "; " .. table.concat(parts, " and ") .. " could not be read (permission denied)"
end

function AgentEvents.new()
    local self = setmetatable({ bookmark = Bookmark.new(), failures = 0 }, AgentEvents)
    self:read(function() end)
    return self
end

function AgentEvents:read(visit)
    line_file.read("agent-events.log", self.bookmark, math.huge, visit)
end

function AgentEvents:tell(id, text)
    if FAILURES[id] then
        self.failures = self.failures + 1
        -- A suspended scan is taken up again, and may well succeed.
        self.scan_has_failed = self.scan_has_failed or id ~= LOW_DISK_SPACE
    elseif SUMMARIES[id] then
        -- A scan with nothing to do gives its duration as a clock would.
        local summary = fill(SUMMARIES[id], (text:gsub("^00:00", "0")))
        console.note((self.scan_has_failed and "The scan ended with errors" or summary)
            .. unread_entries_of(text) .. ".")
        self.scan_has_failed = false
    elseif not RULE_WARNINGS[id] then
        console.note(("Agent event %d: %s"):format(id, text))
    elseif not (id == NO_ENTITIES and self.scan_has_failed) then
        console.warning(fill('rule $1 "$2": ' .. RULE_WARNINGS[id], text))
    end
end

function AgentEvents:show()
    self:read(function(line)
        local id, text = line:match("^%d+ (%d+) (.*)$")
        if id then
            self:tell(tonumber(id), SLB.agent.BytesOfUtf8(text))
        end
    end)
end

return AgentEvents
