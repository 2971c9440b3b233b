-- A tree of files, and the runs that are measured on it. Each run checks that it did the whole job.

local shell = require "shell"

local Tree = {}
Tree.__index = Tree

local FILES_PER_DIRECTORY = 100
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

local function path_of(number)
    return ("tree/%05d/%07d"):format(math.floor(number / FILES_PER_DIRECTORY), number)
end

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

-- Takes the place of the previous tree. No two files have the same content.
function Tree.new(files, bytes_per_file)
    shell.run("rm -rf tree && seq -f tree/%%05g 0 %d | xargs mkdir -p",
              files / FILES_PER_DIRECTORY - 1)
    local filler = ("x"):rep(bytes_per_file - #path_of(0))
    for number = 0, files - 1 do
        shell.write_file(path_of(number), path_of(number), filler)
    end
    return setmetatable({ files = files, label = ("%d files"):format(files) }, Tree)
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

-- Renames the directory of the whole tree while `watch` runs, and returns the `seconds` until the
-- last event is shown and the agent's peak `megabytes`, and as `scan` the run of a scan that finds
-- the same rename from a baseline of its own. The tree is left as it was.
function Tree:renamed_under_watch()
    shell.write_file("watch.xml", WATCH_RULES:format(shell.output("pwd -P")))
    shell.run("rm -rf work-watch work-scan watched && mkdir watched && mv tree watched/tree")
    shell.measure("./kiv-agent --config watch.xml --work work-scan baseline", 0)
    shell.run("sync -f .")
    local pid = shell.output("./kiv-agent --config watch.xml --work work-watch watch " ..
                             ">stdout 2>stderr & echo $!")
    wait_until("grep -q '^watching$' stderr", pid)

    local start = now()
    shell.run("mv watched/tree watched/renamed")
    wait_until(("[ $(grep -c ' renamed File ' stdout) -ge %d ]"):format(self.files), pid)
    local run = { seconds = now() - start }
    run.megabytes = shell.output("awk '/^VmHWM/{print $2}' /proc/" .. pid .. "/status") * 1024 / 1e6
    shell.run("kill -TERM %s && while kill -0 %s 2>/dev/null; do sleep 0.1; done", pid, pid)
    expect_count(shell.output("cat stdout"), " renamed File ", self.files)

    shell.run("sync -f .")
    run.scan = shell.measure("./kiv-agent --config watch.xml --work work-scan scan", 1)
    expect_count(run.scan.stdout, " renamed File ", self.files)
    shell.run("mv watched/renamed tree && rmdir watched && rm -rf work-watch work-scan")
    return run
end

-- Renames every tenth file and deletes as many.
function Tree:change()
    shell.run("rm -rf work-before && mv work work-before")
    for number = 0, self.files - 1, 10 do
        assert(os.rename(path_of(number), path_of(number) .. ".renamed"))
        assert(os.remove(path_of(number + 5)))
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
