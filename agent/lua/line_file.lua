-- Reads the files of the work directory to which the host appends lines.

local line_file = {}

local NO_SUCH_FILE = 2

-- Every line begins with its time, or with its number and time.
local function mark_of(line)
    return line:sub(1, 80)
end

local function read_line(file)
    local line = file:read("*L")
    return line and line:sub(-1) == "\n" and line:sub(1, -2) or nil
end

local function seek_past(file, bookmark)
    file:seek("set", bookmark.place)
    local line = read_line(file)
    if line and mark_of(line) == bookmark.mark then
        return bookmark.place + #line + 1
    end
    return file:seek("set", 0)
end

-- Passes up to `limit` whole lines after the bookmark to `visit`, moving the bookmark to each that
-- it returned from. Returns whether more may follow.
function line_file.read(name, bookmark, limit, visit)
    local file, reason, code = io.open(dom:GetWorkdir() .. "/" .. name)
    if not file then
        return code ~= NO_SUCH_FILE and error("cannot read " .. reason, 0)
    end

    local offset, count = seek_past(file, bookmark), 0
    for line in read_line, file do
        visit(line)
        bookmark:move(offset, mark_of(line))
        offset, count = offset + #line + 1, count + 1
        if count == limit then
            break
        end
    end
    file:close()
    return count == limit
end

return line_file
