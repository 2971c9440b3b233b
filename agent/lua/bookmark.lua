-- How far a source of events has been read. `place` locates the last event that was dealt with and
-- `mark` identifies it, so that a source which was removed or replaced is not skipped into.

local Bookmark = {}
Bookmark.__index = Bookmark

-- Every move overwrites the file in place with as many bytes, which is one small write that a kill
-- cannot tear and that needs no room on the disk.
local FILE_SIZE = 128

local function check(result, reason)
    return result or error("cannot keep track of the changes shown: " .. reason, 0)
end

-- With a name, the bookmark is kept in that file of the work directory from one run to the next.
function Bookmark.new(name)
    local self = setmetatable({ place = 0, mark = "" }, Bookmark)
    if name then
        local path = dom:GetWorkdir() .. "/" .. name
        check(io.open(path, "a")):close()
        self.file = check(io.open(path, "r+"))
        self.file:setvbuf("no")
        local place, mark = check(self.file:read("*a")):match("^(%d+) ([^\n]*)\n")
        self:move(tonumber(place) or 0, mark or "")
    end
    return self
end

function Bookmark:move(place, mark)
    self.place, self.mark = place, mark
    if self.file then
        local line = ("%d %s\n"):format(place, mark)
        check(self.file:seek("set"))
        check(self.file:write(line .. (" "):rep(FILE_SIZE - #line)))
    end
end

function Bookmark:rewind()
    self:move(0, "")
end

return Bookmark
