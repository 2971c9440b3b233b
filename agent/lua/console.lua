-- What the user sees: results on standard output, everything else on standard error.

local console = {}

local printable = SLB.agent.Printable
local is_terminal = SLB.agent.IsErrorOutputTerminal()
local progress_is_shown = false

local function erase_progress()
    if progress_is_shown then
        io.stderr:write("\r\27[K")
        progress_is_shown = false
    end
end

-- Raises an error unless the whole line has left the process.
function console.result(line)
    erase_progress()
    local written, reason = io.stdout:write(printable(line), "\n")
    if written then
        written, reason = io.stdout:flush()
    end
    if not written then
        error("cannot write to standard output: " .. reason, 0)
    end
end

function console.note(text)
    erase_progress()
    io.stderr:write(printable(text) .. "\n")
end

function console.warning(text)
    console.note("kiv-agent: warning: " .. text)
end

function console.error(text)
    console.note("kiv-agent: error: " .. text)
end

-- Shown on a terminal only, until the next output. Without a text the line is erased.
function console.progress(text)
    erase_progress()
    if text and is_terminal then
        io.stderr:write(text)
        progress_is_shown = true
    end
end

return console
