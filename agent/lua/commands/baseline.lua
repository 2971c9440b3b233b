-- Accepts the present state as the new baseline.

local Session = require "session"

local session = Session.start(Session.BASELINE)
session:wait_for_scans()
return session:finish()
