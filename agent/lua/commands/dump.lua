-- Writes the baseline dump and prints its path.

require "im"

local code, path = SLB.im.ImThread.DumpBaseline(dom)
if code ~= 0 then
    error("the baseline dump could not be written", 0)
end
require("console").result(path)
