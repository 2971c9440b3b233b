-- Runs commands in the current directory. A command that does not end as expected is an error.

local shell = {}

-- The arguments are those of string.format.
function shell.run(...)
    local command = string.format(...)
    assert(os.execute(command), "failed: " .. command)
end

-- The standard output, without its last newline.
function shell.output(command)
    local pipe = assert(io.popen(command))
    local text = pipe:read("*a")
    assert(pipe:close(), "failed: " .. command)
    return (text:gsub("\n$", ""))
end

function shell.write_file(path, ...)
    local file = assert(io.open(path, "w"))
    assert(file:write(...))
    assert(file:close())
end

-- Runs a program and returns its wall-clock `seconds`, the `cores` that it kept busy, its peak
-- memory in `megabytes`, and what it wrote to `stdout` and `stderr`.
function shell.measure(command, expected_status)
    local _, _, status = os.execute("env time -qo usage -f '%e %U %S %M' " .. command
        .. " >stdout 2>stderr")
    local stderr = shell.output("cat stderr")
    assert(status == expected_status, ("%s ended with %d: %s"):format(command, status, stderr))

    local seconds, user, system, kibibytes = shell.output("cat usage"):match(("(%S+) ?"):rep(4))
    return {
        seconds = tonumber(seconds),
        cores = (user + system) / seconds,
        megabytes = kibibytes * 1024 / 1e6,
        stdout = shell.output("cat stdout"),
        stderr = stderr,
    }
end

return shell
