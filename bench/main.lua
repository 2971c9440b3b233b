-- The benchmark, which scripts/bench starts in an empty directory. The table goes to standard
-- output, each single run to standard error.

local Accounts = require "accounts"
local Tree = require "tree"
local shell = require "shell"

local KIB, GIB = 2 ^ 10, 2 ^ 30
local RUNS, LONG_RUNS = 5, 3

local function median(runs, figure)
    table.sort(runs, function(a, b) return a[figure] < b[figure] end)
    return runs[math.ceil(#runs / 2)][figure]
end

-- Runs the named methods of the tree in turn, so that a change in the machine's load meets them
-- alike, and returns the medians of each.
local function measure(tree, rounds, methods, ...)
    local runs, medians = {}, {}
    for round = 1, rounds do
        for _, method in ipairs(methods) do
            local run = tree[method](tree, ...)
            io.stderr:write(("%s, %s: %.2f s\n"):format(tree.label, method, run.seconds))
            runs[method] = runs[method] or {}
            runs[method][round] = run
        end
    end
    for method, its_runs in pairs(runs) do
        medians[method] = {}
        for _, figure in ipairs({ "seconds", "cores", "megabytes" }) do
            medians[method][figure] = median(its_runs, figure)
        end
    end
    return medians
end

local function measure_small_files()
    local tree = Tree.new(100000, 4 * KIB)
    local results = measure(tree, RUNS, { "floor", "baseline", "unchanged_scan" })
    results.limited_scan = measure(tree, 1, { "unchanged_scan" }, 25).unchanged_scan
    results.renamed_under_watch = tree:renamed_under_watch()
    io.stderr:write(("%s, renamed under watch: %.2f s\n"):format(tree.label,
                                                                 results.renamed_under_watch.seconds))
    tree:change()
    results.changed_scan = measure(tree, RUNS, { "changed_scan" }).changed_scan
    return results
end

local function measure_large_files()
    local tree = Tree.new(1000, math.ceil(4 * GIB / 1000))
    tree:baseline()
    return measure(tree, RUNS, { "floor", "unchanged_scan" })
end

local function measure_many_files()
    return measure(Tree.new(1000000, 4 * KIB), LONG_RUNS, { "baseline", "unchanged_scan" })
end

-- Separate changes under `watch`, one run each, on 10,000 files of 64 bytes in 10 directories.
local BURST_RENAMES, BURST_NAMES = 20000, 8

local function measure_separate_changes()
    local function each_file(touch, event)
        local tree = Tree.new(10000, 64, 1000)
        local run = tree:each_file_under_watch(touch, event)
        io.stderr:write(("%s, each file told as%sunder watch: %.2f s, the scan %.2f s\n"):format(
            tree.label, (event:gsub(" File ", " ")), run.seconds, run.scan.seconds))
        return run
    end
    local results = {
        renamed = each_file(function(path) assert(os.rename(path, path .. ".renamed")) end,
                            " renamed File "),
        created = each_file(function(path) shell.write_file(path .. ".new", "new") end,
                            " created File "),
        appended = each_file(function(path)
            local file = assert(io.open(path, "a"))
            assert(file:write("appended"))
            assert(file:close())
        end, " updated File "),
    }
    local tree = Tree.new(10000, 64, 1000)
    results.burst = tree:renames_back_and_forth_under_watch(BURST_RENAMES, BURST_NAMES)
    io.stderr:write(("%s, renames back and forth under watch: %.2f s, the scan %.2f s\n"):format(
        tree.label, results.burst.seconds, results.burst.scan.seconds))
    return results
end

-- Ten times as many users, groups and packages.
local function measure_accounts()
    local few = measure(Accounts.new(2000), RUNS, { "baseline", "unchanged_scan" })
    local many = measure(Accounts.new(20000), RUNS, { "baseline", "unchanged_scan" })
    return { few = few, many = many }
end

local function row(...)
    print("| " .. table.concat({ ... }, " | ") .. " |")
end

-- `scale` is how many times more work the run had than its reference.
local function ratio_row(work, run, reference, must, aim, scale)
    row(work, ("**%.2f x**"):format(run.seconds / reference.seconds / (scale or 1)), must, aim,
        ("%.2f s against %.2f s"):format(run.seconds, reference.seconds))
end

local function memory_row(work, results)
    local baseline, scan = results.baseline.megabytes, results.unchanged_scan.megabytes
    local changed = results.changed_scan and results.changed_scan.megabytes or 0
    row(work, ("**%.0f MB**"):format(math.max(baseline, scan, changed)), "100 MB", "60 MB",
        ("baseline %.0f MB, scan %.0f MB"):format(baseline, math.max(scan, changed)))
end

local function describe_machine()
    return ("%s, %s cores, %s GiB of memory, %s"):format(
        shell.output("sed -n '/^model name/{s/.*: //p;q}' /proc/cpuinfo"), shell.output("nproc"),
        shell.output("awk '/^MemTotal/{print int($2 / 2^20 + 0.5)}' /proc/meminfo"),
        shell.output("df --output=fstype . | tail -n 1"))
end

local function separate_changes_rows(separate)
    local work = "`watch` until the last event, against the scan that finds it, 10,000 files: "
    ratio_row(work .. "each renamed", separate.renamed, separate.renamed.scan, "1.5 x", "1 x")
    ratio_row(work .. "a file created beside each", separate.created, separate.created.scan,
              "1.5 x", "1 x")
    ratio_row(work .. "each appended to", separate.appended, separate.appended.scan, "1.5 x",
              "1 x")
    -- Against a scan that reads every file, as one that finds a burst of changes must.
    local burst, scan = separate.burst, separate.renamed.scan
    local changes_a_second = BURST_RENAMES / burst.seconds
    local entities_a_second = 10000 / scan.seconds
    row(("%d renames back and forth among %d files, then a new file: the scan's entities a " ..
         "second, each renamed, against the changes a second that `watch` takes until the new " ..
         "file's event"):format(BURST_RENAMES, BURST_NAMES),
        ("**%.2f x**"):format(entities_a_second / changes_a_second), "1.5 x", "1 x",
        ("%.0f against %.0f, the event after %.2f s"):format(entities_a_second, changes_a_second,
                                                             burst.seconds))
    local peak = 0
    for _, run in pairs(separate) do
        peak = math.max(peak, run.megabytes)
    end
    row("peak memory of `watch` over these changes", ("**%.0f MB**"):format(peak), "100 MB", "",
        "")
end

local function header()
    row("work", "measured", "must reach", "aim", "medians")
    row("---", "---", "---", "---", "---")
end

-- Only the separate changes under `watch`.
if arg[1] == "realtime" then
    local separate = measure_separate_changes()
    header()
    separate_changes_rows(separate)
    print("\nMachine: " .. describe_machine() .. ".")
    return
end

local is_quick = arg[1] == "quick"
local small = measure_small_files()
local separate = measure_separate_changes()
local large = not is_quick and measure_large_files()
local many = not is_quick and measure_many_files()
local accounts = measure_accounts()

header()
ratio_row("baseline, 100,000 files of 4 KiB in 1,000 directories",
          small.baseline, small.floor, "4 x floor", "2.5 x")
ratio_row("scan of that tree, unchanged", small.unchanged_scan, small.floor, "5 x floor", "3 x")
if large then
    ratio_row("scan, 4 GiB in 1,000 files",
              large.unchanged_scan, large.floor, "1.3 x floor", "1.1 x")
end
ratio_row("scan after 10,000 of the small files were renamed and 10,000 deleted",
          small.changed_scan, small.unchanged_scan, "2 x the unchanged scan", "1.5 x")
if many then
    ratio_row("time for each file at 1,000,000 files, against 100,000: baseline",
              many.baseline, small.baseline, "1.5 x", "1.2 x", 10)
    ratio_row("the same: unchanged scan",
              many.unchanged_scan, small.unchanged_scan, "1.5 x", "1.2 x", 10)
end
ratio_row("time for each user, group and package at 20,000 of each, against 2,000: baseline",
          accounts.many.baseline, accounts.few.baseline, "about 1 x", "", 10)
ratio_row("the same: unchanged scan",
          accounts.many.unchanged_scan, accounts.few.unchanged_scan, "about 1 x", "", 10)
local watch = small.renamed_under_watch
ratio_row("`watch` until the last event of their directory renamed, against the scan that finds it",
          watch, watch.scan, "", "")
memory_row("peak memory, 100,000 files", small)
row("peak memory of `watch` over that rename", ("**%.0f MB**"):format(watch.megabytes), "100 MB",
    "60 MB", ("the scan %.0f MB"):format(watch.scan.megabytes))
separate_changes_rows(separate)
if many then
    memory_row("peak memory, 1,000,000 files", many)
end
row("share of a core with `systemIntegrityCPULimit` 25",
    ("**%.0f %%**"):format(100 * small.limited_scan.cores), "near 25 %", "",
    ("one scan of %.1f s"):format(small.limited_scan.seconds))

print("\nThe floor is `find TREE -type f -print0 | xargs -0 openssl dgst -sha256`.")
print("Machine: " .. describe_machine() .. ".")
