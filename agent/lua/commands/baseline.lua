-- Accepts the present state as the new baseline.

local Session = require "session"

return Session.run(Session.BASELINE)
