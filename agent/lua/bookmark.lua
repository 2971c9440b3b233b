-- How far a source of events has been read. `place` locates the last event that was dealt with and
-- `mark` identifies it, so that a source which was removed or replaced is not skipped into.

local Bookmark = {}
Bookmark.__index = Bookmark

-- With a name, the bookmark is kept in that file of the work directory from one run to the next.
function Bookmark.new(name)
    local self = setmetatable({ place = 0 }, Bookmark)
    self.path = name and dom:GetWorkdir() .. "/" .. name
    local file = self.path and io.open(self.path)
    if file then
        local place, mark = (file:read("*a") or ""):match("^(%d+) (.*)\n$")
        file:close()
        self.place, self.mark = tonumber(place) or 0, mark
    end
    return self
end

function Bookmark:move(place, mark)
    self.place, self.mark, self.has_moved = place, mark, true
end

function Bookmark:rewind()
    self.place, self.mark = 0, nil
end

function Bookmark:save()
    if not (self.path and self.has_moved) then
        return
    end
    local function check(result, reason)
        return result or error(("cannot write %s: %s"):format(self.path, reason), 0)
    end
    local file = check(io.open(self.path .. ".new", "w"))
    check(file:write(("%d %s\n"):format(self.place, self.mark)))
    check(file:close())
    check(os.rename(self.path .. ".new", self.path))
    self.has_moved = false
end

return Bookmark
