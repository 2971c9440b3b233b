-- Records a baseline where there is none, else reports what changed.

local Session = require "session"

return Session.run(Session.SCAN)
