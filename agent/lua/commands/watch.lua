-- Scans, then reports changes as they happen until it is told to stop.

local Realtime = require "realtime"
local Session = require "session"
local console = require "console"

local LONGEST_WAIT_MS = 1000
local TIDY_INTERVAL_SECONDS = 60
local SHORTEST_RETRY_SECONDS, LONGEST_RETRY_SECONDS = 2, 3600

-- Returns a function that tells whether the condition was raised since it was last called.
local function listen_for(condition)
    dom:ConditionRegister(condition)
    local seen = 0
    return function()
        local before = seen
        seen = dom:ConditionQuery(condition)
        return seen ~= before
    end
end

local reload_is_requested = listen_for("app.configReload")
local rules_were_processed = listen_for("kix.im.configProcessed")

-- The first scan is held back until changes are being caught, so that none falls between the two.
local feature_is_on = dom:Get("kix.im.featureOn") ~= false
dom:Set("kix.im.featureOn", false)
local session = Session.start(Session.SCAN)

local function scan_for_missed_changes(reason)
    console.warning("changes may have been missed: " .. reason .. "; scanning for them")
    dom:Set(Session.SCAN, true)
end

local realtime = Realtime.new(scan_for_missed_changes)
local is_open, is_announced, tidied_at = false, false, os.time()

local function follow_configuration()
    if reload_is_requested() then
        session:show_events() -- an empty configuration deletes the stored ones
        session:reload_configuration()
    end
    if rules_were_processed() then
        realtime:open()
        if is_open then
            scan_for_missed_changes("the configuration was reloaded")
        end
        dom:Set("kix.im.featureOn", feature_is_on)
        is_open, is_announced = true, false
    end
end

local function announce()
    if is_open and not is_announced and session:scans_are_over() then
        session:show_events()
        console.note("watching")
        is_announced = true
    end
end

-- Nothing else would look again at what a failed scan has left out. The pause grows for as long as
-- the failures go on.
local retry = { failures = 0, pause = SHORTEST_RETRY_SECONDS, at = os.time() }
local function scan_again_after_failure()
    if math.abs(os.time() - retry.at) < retry.pause then
        return
    end
    local failures = session:count_failures()
    if failures > retry.failures then
        scan_for_missed_changes("there were errors")
        retry.pause = math.min(retry.pause * 2, LONGEST_RETRY_SECONDS)
    elseif retry.pause > SHORTEST_RETRY_SECONDS and session:scans_are_over() then
        retry.pause = SHORTEST_RETRY_SECONDS
    end
    retry.failures, retry.at = failures, os.time()
end

-- Without this the database would keep every version for as long as the agent runs.
local function tidy()
    if math.abs(os.time() - tidied_at) >= TIDY_INTERVAL_SECONDS and is_announced then
        tidied_at = os.time()
        if session:scans_are_over() and session.reporter:show_stored_events() then
            session:release_old_versions()
        end
        console.progress()
    end
end

while session:is_running() do
    follow_configuration()
    local wait_ms = math.min(realtime:update(), session:show_events(), LONGEST_WAIT_MS)
    announce()
    scan_again_after_failure()
    tidy()
    dom:ShouldExit(wait_ms)
end

realtime:close()
session:finish()
return dom:Get("app.interrupted") and 0 or error("the coordinator has stopped", 0)
