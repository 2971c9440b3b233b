-- One run of the module: starts the coordinator, asks it for scans and shows what it finds.

require "im"

local AgentEvents = require "agent_events"
local Reporter = require "reporter"
local console = require "console"

local Session = {}
Session.__index = Session

-- The requests. The coordinator records the baseline of new and changed rules by itself.
Session.SCAN = "kix.im.bNeedIncrementalScan"
Session.BASELINE = "kix.im.bNeedRebuildBaseline"

local ImThread = SLB.im.ImThread
local UNCHANGED, CHANGED, FAILED = 0, 1, 2
local FULL_SCANS = {
    [SLB.im.ImScanType.ImBaseline.value] = { noun = "baseline", activity = "Recording" },
    [SLB.im.ImScanType.ImIncremental.value] = { noun = "scan", activity = "Scanning" },
}
local PENDING_FULL_SCANS = 3 -- bits of pendingScanBitmask
local POLL_MS = 100
local STALLED_SECONDS = 2

-- The conditions after which the status of the scans, or the stored events, are worth a look.
local MILESTONES = { "kix.im.configProcessed", "kix.im.scanCompleted" }
for type in ("Directory File Group InstalledSoftware Port Process User"):gmatch("%a+") do
    MILESTONES[#MILESTONES + 1] = "kix.im.scanFinished." .. type
end

local function count_milestones()
    local count = 0
    for _, condition in ipairs(MILESTONES) do
        count = count + dom:ConditionQuery(condition)
    end
    return count
end

local function set_default(property, value)
    if dom:Get(property) == nil then
        dom:Set(property, value)
    end
end

-- The progress line of a full scan: first the entities it finds, of about as many as it had
-- before; then how many of those it has checked.
local function describe_progress(activity)
    local found, checked, earlier = ImThread.GetScanProgress()
    if checked == 0 then
        local expected = earlier > 0 and (" of about %d"):format(earlier) or ""
        return ("%s: %d%s entities found"):format(activity, found, expected)
    end
    return ("%s: %d of %d entities checked"):format(activity, math.min(checked, found), found)
end

-- Such a scan has a summary of its own, and a baseline accepts what has changed since it began.
local function tell_of_open_scan()
    local status = ImThread.GetStatus(dom)
    local scan = status and FULL_SCANS[status.imScanType]
    if scan then
        console.note(("The %s that an earlier run left unfinished comes first."):format(scan.noun))
    end
end

function Session.start(request)
    local self = setmetatable({}, Session)
    self.reporter, self.agent_events = Reporter.new(), AgentEvents.new()
    for _, condition in ipairs(MILESTONES) do
        dom:ConditionRegister(condition)
    end
    -- What the module stores is shown at once, not at the next wake for something else.
    dom:ConditionRegister("kiv.eventWritten")
    self:rescue_stored_events()
    tell_of_open_scan()

    set_default("kix.im.featureOn", true)
    set_default("kix.im.realtimeMode", true) -- no legacy receiver
    dom:Set(request, true)
    self.coordinator = SLB.agent.StartScript(package.searchpath("coordinator", package.path))
    return self
end

-- Deactivation deletes the stored events, shown or not.
function Session:rescue_stored_events()
    if dom:ConfigIsEmpty() then
        self.reporter:show_stored_events()
        console.note("The configuration is empty: the baseline is dropped, nothing is monitored.")
    end
end

-- Reads the configuration file again. A bad one is reported, and the old one stays in force.
function Session:reload_configuration()
    local loaded, reason = pcall(SLB.agent.LoadConfiguration, dom:Get("app.configFile"))
    if not loaded then
        console.error(reason .. "; the previous configuration stays in force")
    end
    return loaded
end

-- How often the module has failed in a way that may have left a change unreported.
function Session:count_failures()
    return self.agent_events.failures + dom:ConditionQuery("kiv.eventLost")
end

function Session:has_failed()
    return self.failed or self.reporter.failed or self:count_failures() > 0
end

-- False once the host is stopping or the coordinator has ended.
function Session:is_running()
    return not dom:ShouldExit() and self.coordinator:IsRunning()
end

-- Shows what is new, and returns the milliseconds after which to call again unless a milestone or
-- "kiv.eventWritten" comes first.
function Session:show_events()
    -- Until then the rules have no names.
    if dom:ConditionQuery("kix.im.configProcessed") > 0 then
        self.reporter:show_json_events()
        local milestones = count_milestones()
        if milestones ~= self.stored_events_shown_at and self.reporter:show_stored_events() then
            self.stored_events_shown_at = milestones
        end
    end
    self.agent_events:show()
    return self.stored_events_shown_at == count_milestones() and math.huge or POLL_MS
end

-- Whether the rules have been processed and no full scan is pending or running. A scan that an
-- earlier run left open is finished first, while the request of this run stays pending. The status
-- is costly during a scan, so it is fetched only at a milestone and once a second.
function Session:scans_are_over()
    local milestones, now = count_milestones(), os.time()
    if milestones == self.status_milestones and now == self.status_time then
        return false
    end
    self.status_milestones, self.status_time = milestones, now

    local rules_are_processed = dom:ConditionQuery("kix.im.configProcessed") > 0
    local status = ImThread.GetStatus(dom)
    self.failed = self.failed or not status
    local scan = status and FULL_SCANS[status.imScanType]
    console.progress(scan and describe_progress(scan.activity))
    if not status or scan or not rules_are_processed
        or bit32.btest(status.pendingScanBitmask, PENDING_FULL_SCANS) then
        return false
    end
    self.highest_entity_id = status.imScanType == 0 and status.highestEntityId or nil
    return true
end

-- After a failure the coordinator may wait for ever, for disk space or for the database.
function Session:has_stalled()
    if not self:has_failed() or dom:Get("kix.im.bScanRunning") then
        self.stalled_since = nil
        return false
    end
    self.stalled_since = self.stalled_since or os.time()
    return os.time() - self.stalled_since >= STALLED_SECONDS
end

-- Shows events until the requested scan is over or cannot end, and returns whether it is over.
function Session:wait_for_scans()
    if not dom:Get("kix.im.featureOn") then
        error("nothing is scanned while kix.im.featureOn is false", 0)
    end
    while self:is_running() and not self:has_stalled() do
        if self:scans_are_over() then
            return true
        end
        self:show_events()
        dom:ShouldExit(POLL_MS)
    end
    self.failed = true
    return false
end

-- Tells the module that the entity versions up to the last finished scan have been received, which
-- lets it drop those that were replaced. Only for when every event has been shown.
function Session:release_old_versions()
    if self.highest_entity_id then
        ImThread.GetEntities(dom, self.highest_entity_id, 0)
    end
end

-- Stops the module, shows what is left and returns the exit status.
function Session:finish()
    dom:RequestExit()
    self.failed = self.coordinator:Join() ~= 0 or self.failed
    console.progress()

    local all_shown = self.reporter:show_json_events() and self.reporter:show_stored_events()
    if all_shown and not self:has_failed() then
        self:release_old_versions()
    end
    self.agent_events:show()
    if self:has_failed() or not all_shown then
        return FAILED
    end
    return self.reporter.shown > 0 and CHANGED or UNCHANGED
end

-- A whole run for one request. Returns the exit status.
function Session.run(request)
    local session = Session.start(request)
    local is_over = session:wait_for_scans()
    local status = session:finish()
    if status == FAILED and dom:Get("app.interrupted") then
        console.error("interrupted; the next run takes up what is left")
    elseif not is_over then
        console.error("the scan could not be finished")
    end
    return status
end

return Session
