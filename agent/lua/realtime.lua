-- Feeds the changes that the change engine catches to the module's real-time receiver.

require "im"

local console = require "console"

local Realtime = {}
Realtime.__index = Realtime

local OnChange = SLB.im.OnChange
local DEFAULT_BACKOFF_MS = { Min = 5000, Max = 30000 }
-- The sets that have no change notifications, and are rescanned on a timer while the setting
-- systemIntegrityAllowOnChange allows it.
local RESCANNED_SETS = { "UserSet", "GroupSet", "InstalledSoftwareSet", "PortSet" }
-- The changes handed to the receiver at a time. Between two parts it moves what has settled, so
-- that neither holds all the changes of a large directory that has been renamed.
local CHANGES_PER_DELIVERY = 1000
-- While changes settle, the receiver is asked again this soon, not only after the interval that it
-- gives: it moves what has settled at the first call after the move is due, and a call that came
-- early, with a delivery, would otherwise hold that back for up to a whole interval.
local SETTLING_WAIT_MS = 20

local function setting(name)
    return dom:ConfigGetAttribute("/SecurityConfiguration/AgentConfiguration", name)
end

local function backoff_ms(bound)
    local text = setting("systemIntegrityOnchangeBackoff" .. bound .. "MS") or ""
    local milliseconds = tonumber(text:match("^%s*%d+$") or "")
    return milliseconds and milliseconds < 2 ^ 31 and milliseconds or DEFAULT_BACKOFF_MS[bound]
end

local function has_rescanned_sets()
    for _, name in ipairs(RESCANNED_SETS) do
        if SLB.agent.CountRealtimeSets(name) > 0 then
            return true
        end
    end
    return false
end

local function count_lost_notifications()
    local metrics = select(3, SLB.im.ImThread.GetStats())
    return (metrics.realtimeEventDroppedDbErr or 0) + (metrics.realtimeEventDroppedDbNoInit or 0)
end

-- A set that is based on the root is listed by the extensions of its patterns, which inotify has no
-- use for. The receiver warns of such a set.
local function directories_of(receiver)
    local directories = {}
    for _, entry in ipairs((OnChange.GetDirList(receiver))) do
        if entry:sub(1, 1) == "/" then
            table.insert(directories, entry)
        end
    end
    if #directories == 0 then
        console.warning("no directory is watched: no file or directory set below / allows onChange")
    end
    return directories
end

-- `on_gap` is called with the reason when changes may have been missed.
function Realtime.new(on_gap)
    return setmetatable({ on_gap = on_gap }, Realtime)
end

-- Catches changes under the rules that the coordinator has processed, in place of any earlier ones.
function Realtime:open()
    self:close()
    self.receiver = OnChange(dom, backoff_ms("Min"), backoff_ms("Max"))
    -- Every record is quiet for the minimum back-off once the last change is; a second more for
    -- the clock's.
    self.settling_seconds = math.ceil(backoff_ms("Min") / 1000) + 1
    OnChange.Register(self.receiver, dom)
    self.receiver:Open()
    if setting("systemIntegrityAllowOnChange") ~= "true" and has_rescanned_sets() then
        console.warning('users, groups, packages and ports are not watched without '
            .. 'systemIntegrityAllowOnChange="true"')
    end

    local directories = directories_of(self.receiver)
    local watched = table.concat(directories, "\0")
    if watched ~= self.watched then
        -- The kernel's limit may have no room for the watches of two engines.
        self.engine = nil
        collectgarbage()
        self.engine = SLB.agent.ChangeEngine.Start(directories, dom:GetWorkdir())
        self.watched = watched
    end
end

-- Says when the kernel's limit on watches leaves directories unwatched, again when their number has
-- doubled since, and when every directory is watched.
function Realtime:tell_of_unwatched(count, rescan_ms)
    local told = self.unwatched_told or 0
    if count > 0 and count >= 2 * told then
        console.warning(("%d %s not watched: raise fs.inotify.max_user_watches. Until then %s "
            .. "scanned for changes every %d s."):format(count,
                count == 1 and "directory is" or "directories are",
                count == 1 and "it is" or "they are", math.floor(rescan_ms / 1000)))
        self.unwatched_told = count
    elseif count == 0 and told > 0 then
        console.note("Every directory is watched again.")
        self.unwatched_told = 0
    end
end

-- Returns whether more changes wait.
function Realtime:deliver()
    local events, gaps, unwatched, rescan_ms, more = self.engine:Take(CHANGES_PER_DELIVERY)
    self:tell_of_unwatched(unwatched, rescan_ms)
    if #events > 0 then
        self.settled_at = os.time() + self.settling_seconds
        local lost_before = count_lost_notifications()
        for _, event in ipairs(events) do
            OnChange.Change(dom, event)
        end
        if count_lost_notifications() ~= lost_before then
            table.insert(gaps, "the receiver could not record them")
        end
    end
    for _, reason in ipairs(gaps) do
        self.on_gap(reason)
    end
    return more
end

-- Returns the milliseconds after which to call again.
function Realtime:update()
    if not self.receiver then
        return math.huge
    end
    local more = self:deliver()
    local wait_ms = self.receiver:Update()
    if more then
        return 0
    end
    return os.time() < (self.settled_at or 0) and math.min(wait_ms, SETTLING_WAIT_MS) or wait_ms
end

-- What was caught waits in the database for the next real-time scan.
function Realtime:close()
    if self.receiver then
        while self:deliver() do
        end
        self.receiver:Close()
        self.receiver = nil
    end
end

return Realtime
