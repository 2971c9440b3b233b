-- A tree of files, and the runs that are measured on it. Each run checks that it did the whole job.

local shell = require "shell"

local Tree = {}
Tree.__index = Tree

local RULES = [[
<SecurityConfiguration>
  <AgentConfiguration systemIntegrityEventMode="2" contentShortHandMapping="sha256"
                      systemIntegrityCPULimit="%d"/>
  <IntegrityRules>
    <IntegrityRule id="1" name="Tree">
      <FileSet base="%s/tree"><Include key="**"/><Attributes><STANDARD/></Attributes></FileSet>
    </IntegrityRule>
  </IntegrityRules>
</SecurityConfiguration>
]]


local function expect_count(text, pattern, expected)
    local _, count = text:gsub(pattern, "")
    assert(count == expected, ("found '%s' %d times, not %d"):format(pattern, count, expected))
end

local function run_agent(expected_status, expected_summary, cpu_limit)
    shell.write_file("rules.xml", RULES:format(cpu_limit or 100, shell.output("pwd -P")))
    shell.run("sync -f .") -- no run pays for the writing of the one before
    local run = shell.measure("./kiv-agent --config rules.xml --work work scan", expected_status)
    assert(run.stderr:find(expected_summary, 1, true), "unexpected summary: " .. run.stderr)
    return run
end

-- Takes the place of the previous tree, of 100 files in a directory unless told otherwise. No
-- two files have the same content.
function Tree.new(files, bytes_per_file, files_per_directory)
    local tree = setmetatable({ files = files, files_per_directory = files_per_directory or 100,
                                label = ("%d files"):format(files) }, Tree)
    shell.run("rm -rf tree && seq -f tree/%%05g 0 %d | xargs mkdir -p",
              files / tree.files_per_directory - 1)
    local filler = ("x"):rep(bytes_per_file - #tree:path_of(0))
    for number = 0, files - 1 do
        shell.write_file(tree:path_of(number), tree:path_of(number), filler)
    end
    return tree
end

function Tree:path_of(number)
    return ("tree/%05d/%07d"):format(math.floor(number / self.files_per_directory), number)
end

-- Merely finding, reading and hashing the files.
function Tree:floor()
    local command = "sh -c 'find tree -type f -print0 | xargs -0 openssl dgst -sha256'"
    local run = shell.measure(command, 0)
    expect_count(run.stdout, "%)= %x+", self.files)
    return run
end

function Tree:baseline()
    shell.run("rm -rf work")
    return run_agent(0, ("Baseline recorded: %d entities"):format(self.files))
end

function Tree:unchanged_scan(cpu_limit)
    return run_agent(0, "Scan finished: 0 changes", cpu_limit)
end

local WATCH_RULES = [[
<SecurityConfiguration>
  <AgentConfiguration systemIntegrityEventMode="2" contentShortHandMapping="sha256"
                      systemIntegrityAllowOnChange="true" systemIntegrityOnchangeBackoffMinMS="500"/>
  <IntegrityRules>
    <IntegrityRule id="1" name="Tree" allowOnChange="true">
      <FileSet base="%s/watched"><Include key="**"/><Attributes><STANDARD/></Attributes></FileSet>
    </IntegrityRule>
  </IntegrityRules>
</SecurityConfiguration>
]]

local function now()
    return tonumber(shell.output("date +%s.%N"))
end

-- Waits until the command succeeds; fails once the agent has ended.
local function wait_until(condition, pid)
    while not os.execute(condition) do
        assert(os.execute("kill -0 " .. pid .. " 2>/dev/null"), "the agent has ended: " ..
                          shell.output("cat stderr"))
        os.execute("sleep 0.1")
    end
end

-- Has `change` change the tree while `watch` runs, and returns the `seconds` from its start until
-- `expected` lines with `event` are shown, the agent's peak `megabytes`, and as `scan` the run of
-- a scan that finds the same change from a baseline of its own. `change` is called with the path
-- of the tree, and returns the path where it is now: the tree is moved back there afterwards.
function Tree:changed_under_watch(change, event, expected)
    shell.write_file("watch.xml", WATCH_RULES:format(shell.output("pwd -P")))
    shell.run("rm -rf work-watch work-scan watched && mkdir watched && mv tree watched/tree")
    shell.measure("./kiv-agent --config watch.xml --work work-scan baseline", 0)
    shell.run("sync -f .")
    local pid = shell.output("./kiv-agent --config watch.xml --work work-watch watch " ..
                             ">stdout 2>stderr & echo $!")
    wait_until("grep -q '^watching$' stderr", pid)

    local start = now()
    local moved_to = change("watched/tree")
    wait_until(("[ $(grep -c -- '%s' stdout) -ge %d ]"):format(event, expected), pid)
    -- The last line written so far, no earlier than the event looked for and no later than the
    -- look that found it.
    local run = { seconds = tonumber(shell.output("stat -c %.9Y stdout")) - start }
    run.megabytes = shell.output("awk '/^VmHWM/{print $2}' /proc/" .. pid .. "/status") * 1024 / 1e6
    shell.run("kill -TERM %s && while kill -0 %s 2>/dev/null; do sleep 0.1; done", pid, pid)
    expect_count(shell.output("cat stdout"), event, expected)

    shell.run("sync -f .")
    run.scan = shell.measure("./kiv-agent --config watch.xml --work work-scan scan", 1)
    expect_count(run.scan.stdout, event, expected)
    shell.run("mv %s tree && rmdir watched && rm -rf work-watch work-scan", moved_to)
    return run
end

-- Renames the directory of the whole tree. The tree is left as it was.
function Tree:renamed_under_watch()
    return self:changed_under_watch(function(tree)
        shell.run("mv %s watched/renamed", tree)
        return "watched/renamed"
    end, " renamed File ", self.files)
end

-- Does something to each file, one file after the other, as `touch(path)` says.
function Tree:each_file_under_watch(touch, event)
    return self:changed_under_watch(function(tree)
        for number = 0, self.files - 1 do
            touch(tree .. self:path_of(number):sub(#"tree" + 1))
        end
        return tree
    end, event, self.files)
end

-- Renames files among a few, back and forth, as fast as it can, and then makes a new file: the
-- `seconds` until the new file is told.
function Tree:renames_back_and_forth_under_watch(renames, names)
    shell.run("mkdir tree/burst")
    for name = 1, names do
        shell.write_file(("tree/burst/%d"):format(name), name)
    end
    return self:changed_under_watch(function(tree)
        for number = 0, renames - 1 do
            local name = ("%s/burst/%d"):format(tree, math.floor(number / 2) % names + 1)
            if number % 2 == 0 then
                assert(os.rename(name, name .. ".moved"))
            else
                assert(os.rename(name .. ".moved", name))
            end
        end
        shell.write_file(tree .. "/burst/new", "new")
        return tree
    end, " created File [^ ]*/burst/new", 1)
end

-- Renames every tenth file and deletes as many.
function Tree:change()
    shell.run("rm -rf work-before && mv work work-before")
    for number = 0, self.files - 1, 10 do
        assert(os.rename(self:path_of(number), self:path_of(number) .. ".renamed"))
        assert(os.remove(self:path_of(number + 5)))
    end
end

-- The first scan after the change, however often it is called.
function Tree:changed_scan()
    shell.run("rm -rf work && cp -a work-before work")
    local run = run_agent(1, ("Scan finished: %d changes"):format(self.files / 5))
    expect_count(run.stdout, " renamed File ", self.files / 10)
    expect_count(run.stdout, " deleted File ", self.files / 10)
    return run
end

return Tree
