-- A host of its own with as many users, groups and packages each, and the runs that are measured on
-- it. The agent reads it through the property kiv.inventory.root. Each run checks that it did the
-- whole job.

local shell = require "shell"

local Accounts = {}
Accounts.__index = Accounts

local RULES = [[
<SecurityConfiguration>
  <AgentConfiguration systemIntegrityEventMode="2"/>
  <IntegrityRules>
    <IntegrityRule id="1" name="Accounts">
      <UserSet><Include key="*"/></UserSet>
      <GroupSet><Include key="*"/></GroupSet>
      <InstalledSoftwareSet><Include key="*"/></InstalledSoftwareSet>
    </IntegrityRule>
  </IntegrityRules>
</SecurityConfiguration>
]]

local function write_lines(path, count, format)
    local lines = {}
    for number = 1, count do
        lines[number] = format:format(number, number, number, number)
    end
    shell.write_file(path, table.concat(lines, "\n"), "\n")
end

function Accounts.new(count)
    shell.run("rm -rf host && mkdir -p host/etc host/var/lib/dpkg")
    write_lines("host/etc/passwd", count, "u%07d:x:%d:%d::/home/u%07d:/bin/sh")
    write_lines("host/etc/shadow", count, "u%07d:!:19000:0:99999:7:::")
    write_lines("host/etc/group", count, "g%07d:x:%d:u%07d")
    write_lines("host/var/lib/dpkg/status", count,
                "Package: p%07d\nStatus: install ok installed\nArchitecture: amd64\n" ..
                "Version: %d.0\nInstalled-Size: %d\n")
    shell.write_file("accounts.xml", RULES)
    return setmetatable({ objects = count, label = ("%d accounts"):format(count) }, Accounts)
end

function Accounts:run(expected_summary)
    local run = shell.measure("./kiv-agent --config accounts.xml --work work-accounts --set " ..
                              "kiv.inventory.root=$PWD/host scan", 0)
    assert(run.stderr:find(expected_summary, 1, true), "unexpected summary: " .. run.stderr)
    return run
end

function Accounts:baseline()
    shell.run("rm -rf work-accounts")
    return self:run(("Baseline recorded: %d entities"):format(3 * self.objects))
end

function Accounts:unchanged_scan()
    return self:run("Scan finished: 0 changes")
end

return Accounts
