-- The integrity database. The host applies this in one transaction at every start, before the
-- module opens the file; the module itself creates no table.
--
-- Column order is that of the record classes. Every column has a declared type, without which
-- comparisons lose their index. Deletions cascade through triggers, which need no setting on the
-- connection, are cloned with their table and do not count as deleted rows. AUTOINCREMENT keeps an
-- id from being given twice.

-- Rules and their entity sets. Only the set tables may have names that end in "Sets".

CREATE TABLE IF NOT EXISTS IntegrityRules (
    integrityRuleId INTEGER PRIMARY KEY, name TEXT, allowOnChange INTEGER, confidential INTEGER,
    hash TEXT, identifier TEXT, severity INTEGER, type INTEGER
);

CREATE TABLE IF NOT EXISTS DirectorySets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    directory TEXT, directorySearchBase TEXT, directoryRegEx TEXT,
    followLinks INTEGER, includeRemovable INTEGER,
    monitorPermissions INTEGER, monitorCreated INTEGER, monitorLastModified INTEGER,
    monitorLastAccessed INTEGER, monitorOwner INTEGER, monitorGroup INTEGER,
    monitorFlags INTEGER, monitorFlagsAll INTEGER, monitorSymLinkPath INTEGER,
    monitorInodeNumber INTEGER, monitorInodeGenerationNumber INTEGER,
    monitorDeviceNumber INTEGER,
    operations TEXT
);

CREATE TABLE IF NOT EXISTS FileSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    directory TEXT, directorySearchBase TEXT, directoryRegEx TEXT,
    followLinks INTEGER, includeRemovable INTEGER,
    monitorPermissions INTEGER, monitorCreated INTEGER, monitorLastModified INTEGER,
    monitorLastAccessed INTEGER, monitorOwner INTEGER, monitorGroup INTEGER,
    monitorFlags INTEGER, monitorFlagsAll INTEGER, monitorSymLinkPath INTEGER,
    monitorInodeNumber INTEGER, monitorInodeGenerationNumber INTEGER,
    monitorDeviceNumber INTEGER,
    operations TEXT,
    monitorSize INTEGER, monitorSha1 INTEGER, monitorSha256 INTEGER, monitorMd5 INTEGER,
    monitorBlocksAllocated INTEGER, monitorGrowing INTEGER, monitorShrinking INTEGER
);

CREATE TABLE IF NOT EXISTS GroupSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    monitorDescription INTEGER, monitorGroup INTEGER, monitorMembers INTEGER,
    monitorSubGroups INTEGER
);

CREATE TABLE IF NOT EXISTS InstalledSoftwareSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    monitorInstalledDate INTEGER, monitorInstallLocation INTEGER, monitorManufacturer INTEGER,
    monitorName INTEGER, monitorParent INTEGER, monitorSize INTEGER, monitorVersion INTEGER
);

CREATE TABLE IF NOT EXISTS PortSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    monitorCreated INTEGER, monitorGroup INTEGER, monitorListeners INTEGER, monitorPath INTEGER,
    monitorProcess INTEGER, monitorProcessId INTEGER, monitorUser INTEGER
);

CREATE TABLE IF NOT EXISTS ProcessSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    monitorCommandLine INTEGER, monitorGroup INTEGER, monitorParent INTEGER,
    monitorPath INTEGER, monitorProcess INTEGER, monitorThreads INTEGER, monitorUser INTEGER
);

CREATE TABLE IF NOT EXISTS UserSets (
    entitySetId INTEGER PRIMARY KEY AUTOINCREMENT, integrityRuleId INTEGER, onChange INTEGER,
    monitorCannotChangePassword INTEGER, monitorDescription INTEGER, monitorDisabled INTEGER,
    monitorFullName INTEGER, monitorGroup INTEGER, monitorGroups INTEGER,
    monitorHomeDriveLetter INTEGER, monitorHomeFolder INTEGER, monitorLockedOut INTEGER,
    monitorLogonScript INTEGER, monitorLogonShell INTEGER,
    monitorPasswordExpiredDaysBeforeDisabled INTEGER, monitorPasswordExpiry INTEGER,
    monitorPasswordExpiryInDays INTEGER, monitorPasswordHasExpired INTEGER,
    monitorPasswordLastChanged INTEGER, monitorPasswordMinDaysBetweenChanges INTEGER,
    monitorPasswordNeverExpires INTEGER, monitorPasswordWarningDays INTEGER,
    monitorProfilePath INTEGER, monitorUser INTEGER
);

-- The set tables share one sequence, so that an id names one set whatever its type.
INSERT INTO sqlite_sequence (name, seq)
    SELECT name, 0 FROM sqlite_master
    WHERE type = 'table' AND name GLOB '*Sets' AND name NOT IN (SELECT name FROM sqlite_sequence);
CREATE TRIGGER IF NOT EXISTS DirectorySetInserted AFTER INSERT ON DirectorySets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS FileSetInserted AFTER INSERT ON FileSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS GroupSetInserted AFTER INSERT ON GroupSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS InstalledSoftwareSetInserted AFTER INSERT ON InstalledSoftwareSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS PortSetInserted AFTER INSERT ON PortSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS ProcessSetInserted AFTER INSERT ON ProcessSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;
CREATE TRIGGER IF NOT EXISTS UserSetInserted AFTER INSERT ON UserSets BEGIN
    UPDATE sqlite_sequence SET seq = max(seq, NEW.entitySetId) WHERE name GLOB '*Sets';
END;

CREATE TABLE IF NOT EXISTS IncludeExcludes (
    includeExcludeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, entitySetId INTEGER,
    exclude INTEGER
);
CREATE INDEX IF NOT EXISTS IncludeExcludesBySet ON IncludeExcludes (entitySetId);

CREATE TABLE IF NOT EXISTS Patterns (
    includeExcludeId INTEGER, pattern TEXT, regExPattern TEXT, caseSensitive INTEGER
);
CREATE INDEX IF NOT EXISTS PatternsByElement ON Patterns (includeExcludeId);

CREATE TABLE IF NOT EXISTS Features (
    includeExcludeId INTEGER, name TEXT, value TEXT, caseSensitive INTEGER
);
CREATE INDEX IF NOT EXISTS FeaturesByElement ON Features (includeExcludeId);

CREATE VIEW IF NOT EXISTS IncludeExcludePatterns AS
    SELECT includeExcludeId, pattern, caseSensitive, regExPattern, entityType, entitySetId, exclude
    FROM IncludeExcludes JOIN Patterns USING (includeExcludeId);

CREATE VIEW IF NOT EXISTS IncludeExcludeFeatures AS
    SELECT includeExcludeId, name, value, caseSensitive, entityType, entitySetId, exclude
    FROM IncludeExcludes JOIN Features USING (includeExcludeId);

CREATE TRIGGER IF NOT EXISTS IntegrityRuleDeleted AFTER DELETE ON IntegrityRules BEGIN
    DELETE FROM DirectorySets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM FileSets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM GroupSets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM InstalledSoftwareSets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM PortSets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM ProcessSets WHERE integrityRuleId = OLD.integrityRuleId;
    DELETE FROM UserSets WHERE integrityRuleId = OLD.integrityRuleId;
END;
CREATE TRIGGER IF NOT EXISTS DirectorySetDeleted AFTER DELETE ON DirectorySets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS FileSetDeleted AFTER DELETE ON FileSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS GroupSetDeleted AFTER DELETE ON GroupSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS InstalledSoftwareSetDeleted AFTER DELETE ON InstalledSoftwareSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS PortSetDeleted AFTER DELETE ON PortSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS ProcessSetDeleted AFTER DELETE ON ProcessSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS UserSetDeleted AFTER DELETE ON UserSets BEGIN
    DELETE FROM IncludeExcludes WHERE entitySetId = OLD.entitySetId;
END;
CREATE TRIGGER IF NOT EXISTS IncludeExcludeDeleted AFTER DELETE ON IncludeExcludes BEGIN
    DELETE FROM Patterns WHERE includeExcludeId = OLD.includeExcludeId;
    DELETE FROM Features WHERE includeExcludeId = OLD.includeExcludeId;
END;

-- Entity versions and events. Both outlive their rule and set. Each index here is paid for on
-- every insert of a scan.

CREATE TABLE IF NOT EXISTS Entitys (
    entityId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, entitySetId INTEGER,
    integrityRuleId INTEGER, integrityRuleSeverity INTEGER, keyCanonical TEXT, key TEXT,
    whenScanned INTEGER, attributeHash BLOB, supercededBy INTEGER, eventDropped INTEGER
);
CREATE INDEX IF NOT EXISTS EntitysByKey ON Entitys (entityType, keyCanonical);
-- The current versions of a key, without reading those that it has had: a name renamed back and
-- forth has thousands.
CREATE INDEX IF NOT EXISTS EntitysCurrentByKey ON Entitys (entityType, keyCanonical)
    WHERE supercededBy ISNULL;
CREATE INDEX IF NOT EXISTS EntitysBySuccessor ON Entitys (supercededBy) WHERE supercededBy > 0;
CREATE INDEX IF NOT EXISTS EntitysGone ON Entitys (supercededBy) WHERE supercededBy = -1;

CREATE TABLE IF NOT EXISTS Attributes (
    attributeId INTEGER PRIMARY KEY, entityId INTEGER, name TEXT, value TEXT, friendlyValue TEXT,
    internalValue TEXT
);
CREATE INDEX IF NOT EXISTS AttributesByEntity ON Attributes (entityId);
-- For an IN of three names SQLite would build a temporary table on every insert.
CREATE INDEX IF NOT EXISTS AttributesByDigest ON Attributes (substr(value, 1, 8), entityId)
    WHERE name = 'md5' OR name = 'sha1' OR name = 'sha256';

CREATE VIEW IF NOT EXISTS EntityAttributes AS
    SELECT Entitys.*, attributeId, name, value, friendlyValue, internalValue
    FROM Entitys JOIN Attributes USING (entityId);

CREATE TRIGGER IF NOT EXISTS EntityDeleted AFTER DELETE ON Entitys BEGIN
    DELETE FROM Attributes WHERE entityId = OLD.entityId;
END;

-- The names of the files that had more than one when they were last read, so that a change made
-- through one name is told for the others. A file with a single name, as nearly all are, has no row.
-- A row may be out of date: its name may have gone, or be another file's by now.
CREATE TABLE IF NOT EXISTS FileLinks (keyCanonical TEXT PRIMARY KEY, device INTEGER, inode INTEGER);
CREATE INDEX IF NOT EXISTS FileLinksByFile ON FileLinks (device, inode);

-- The keys that the last scan to read them gave up on, leaving their versions as they were. That
-- scan has not settled the changes of such a key that were recorded while it ran, nor before.
CREATE TABLE IF NOT EXISTS SkippedKeys (
    entityType TEXT, keyCanonical TEXT, PRIMARY KEY (entityType, keyCanonical)
) WITHOUT ROWID;

-- The directories that the last scan of a set to compare it with the disk could not list, below
-- which it left the set's versions as they were. A later scan of the set drops them once it has
-- told what it found, and the undoing of a scan drops those that it noted.
CREATE TABLE IF NOT EXISTS SkippedTrees (
    entityType TEXT, directory TEXT, entitySetId INTEGER, scanId INTEGER,
    PRIMARY KEY (entityType, directory, entitySetId)
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS IntegrityEvents (
    integrityEventId INTEGER PRIMARY KEY AUTOINCREMENT, recorded INTEGER, status INTEGER,
    integrityRuleId INTEGER, change INTEGER, severity INTEGER, wasEntity INTEGER, isEntity INTEGER,
    user TEXT, process TEXT, entityType TEXT, key TEXT, description TEXT
);

-- Scans.

CREATE TABLE IF NOT EXISTS Scans (
    scanId INTEGER PRIMARY KEY AUTOINCREMENT, startTime INTEGER, endTime INTEGER,
    startingHighestExistingEntityId INTEGER, endingHighestExistingEntityId INTEGER,
    incrementalScan INTEGER
);

CREATE TABLE IF NOT EXISTS Subscans (
    subscanId INTEGER PRIMARY KEY AUTOINCREMENT, scanId INTEGER, startTime INTEGER, endTime INTEGER,
    entityType TEXT, numEntitiesDeleted INTEGER, scanStep INTEGER, checkpointInfo TEXT
);

CREATE TABLE IF NOT EXISTS ScanEntitySetIds (scanId INTEGER, entityType TEXT, entitySetId INTEGER);
CREATE TABLE IF NOT EXISTS ScanIntegrityRuleIds (scanId INTEGER, integrityRuleId INTEGER);

CREATE TRIGGER IF NOT EXISTS ScanDeleted AFTER DELETE ON Scans BEGIN
    DELETE FROM Subscans WHERE scanId = OLD.scanId;
    DELETE FROM ScanEntitySetIds WHERE scanId = OLD.scanId;
    DELETE FROM ScanIntegrityRuleIds WHERE scanId = OLD.scanId;
END;

-- The baselines that rules are still owed, each of one entity type or, where that is NULL, of all
-- the rule's types. Earlier versions kept only the latter, as rule rows without a scan.
CREATE TABLE IF NOT EXISTS OwedBaselines (integrityRuleId INTEGER, entityType TEXT);
INSERT INTO OwedBaselines (integrityRuleId)
    SELECT integrityRuleId FROM ScanIntegrityRuleIds WHERE scanId ISNULL;
DELETE FROM ScanIntegrityRuleIds WHERE scanId ISNULL;
CREATE TRIGGER IF NOT EXISTS OwedBaselineRuleDeleted AFTER DELETE ON IntegrityRules BEGIN
    DELETE FROM OwedBaselines WHERE integrityRuleId = OLD.integrityRuleId;
END;

-- Real-time changes. The receivers clone these two tables into their side database.

CREATE TABLE IF NOT EXISTS RealtimeChanges (
    realtimeChangeId INTEGER PRIMARY KEY AUTOINCREMENT, entityType TEXT, keyCanonical TEXT,
    entitySetIds TEXT
);
CREATE INDEX IF NOT EXISTS RealtimeChangesByKey ON RealtimeChanges (entityType, keyCanonical);

CREATE TABLE IF NOT EXISTS ChangeDetails (
    realtimeChangeId INTEGER, change INTEGER, whenChangedFirst INTEGER, whenChangedLast INTEGER,
    keyCanonicalOld TEXT, user TEXT, process TEXT, exchange INTEGER
);
CREATE INDEX IF NOT EXISTS ChangeDetailsByChange ON ChangeDetails (realtimeChangeId);
CREATE INDEX IF NOT EXISTS ChangeDetailsByOldKey ON ChangeDetails (keyCanonicalOld)
    WHERE keyCanonicalOld NOTNULL;

CREATE VIEW IF NOT EXISTS RealtimeChangeDetails AS
    SELECT * FROM RealtimeChanges JOIN ChangeDetails USING (realtimeChangeId);

CREATE TRIGGER IF NOT EXISTS RealtimeChangeDeleted AFTER DELETE ON RealtimeChanges BEGIN
    DELETE FROM ChangeDetails WHERE realtimeChangeId = OLD.realtimeChangeId;
END;
