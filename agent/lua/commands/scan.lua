-- Records a baseline where there is none, else reports what changed.

local Session = require "session"

local session = Session.start(Session.SCAN)
session:wait_for_scans()
return session:finish()
