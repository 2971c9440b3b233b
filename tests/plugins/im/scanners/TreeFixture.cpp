/*
 * Sets up what is to be scanned in a temporary tree and runs the scans. The Add methods write sets
 * and their criteria straight to the database, and the id of a set links the criteria to it. The
 * database holds absolute keys, so paths are made absolute on the way in and relative again on the
 * way out.
 */
#include "tests/plugins/im/scanners/TreeFixture.h"

#include "plugins/im/matching/PatternToRegEx.h"

namespace KivTest {

using namespace KivCore;
using namespace KivPluginIm;

long long TreeFixture::AddFileSet(const SetOptions& options)
{
    CSqlFileEntitySet set;
    return AddPathSet(set, options);
}

long long TreeFixture::AddDirectorySet(const SetOptions& options)
{
    CSqlDirectoryEntitySet set;
    return AddPathSet(set, options);
}

// Serves both kinds of set. A base such as "sub" is taken below the tree and an empty one means
// the tree itself, while "/etc" is used as it stands.
long long TreeFixture::AddPathSet(CSqlDirectoryEntitySet& set, const SetOptions& options)
{
    const bool isAbsolute = options.base.starts_with('/');
    set.SetDirectorySearchBase(FromBytes(isAbsolute ? options.base : tree.Path(options.base)));
    set.SetDirectoryRegEx(FromBytes(options.expression));
    set.Set(set.m_followLinks, options.followLinks);
    return AddSet(set, options.attributes);
}

long long TreeFixture::AddElement(long long setId, bool exclude)
{
    db.ExecuteUpdate(
        "INSERT INTO IncludeExcludes (entityType, entitySetId, exclude) VALUES ('File', ?1, ?2)",
        setId, exclude);
    // Must follow the insert directly, because another insert would replace the id. Callers store
    // it as the first column of their criterion.
    return db.LastInsertRowId();
}

void TreeFixture::AddPattern(long long setId, const wxString& pattern, bool exclude)
{
    // The pattern is stored twice, as written and as a regular expression. AddElement() is an
    // argument and so has run before this insert starts.
    db.ExecuteUpdate("INSERT INTO Patterns VALUES (?1, ?2, ?3, ?4)", AddElement(setId, exclude),
                     pattern, PatternToRegEx(pattern, PatternForm::Pattern, wxPATH_NATIVE),
                     CaseRule::Default);
}

void TreeFixture::AddFeature(long long setId, const wxString& name, const wxString& value)
{
    db.ExecuteUpdate("INSERT INTO Features VALUES (?1, ?2, ?3, ?4)", AddElement(setId, false), name,
                     value, CaseRule::Default);
}

void TreeFixture::Baseline(const wxString& entityType)
{
    EXPECT_EQ(Scan(ScanKind::Baseline, entityType), Texts());
}

Texts TreeFixture::Changes(const wxString& entityType)
{
    return Relative(Scan(ScanKind::Incremental, entityType));
}

TreeFixture::Attributes TreeFixture::AttributesOf(const std::string& name, long long setId)
{
    Attributes attributes;
    // With setId 0 the last condition holds for every row, otherwise just for that set. If several
    // sets have the same attribute, emplace keeps the first row read.
    for (Cursor row = db.ExecuteQuery("SELECT name, value FROM EntityAttributes WHERE key=?1 AND "
                                      "supercededBy ISNULL AND ?2 IN (0, entitySetId)",
                                      FromBytes(tree.Path(name)), setId);
         row.NextRow();)
        attributes.emplace(row.GetBytes(0), ToBytes(row.GetString(1)));
    return attributes;
}

void TreeFixture::Link(const std::string& name, const std::string& target) const
{
    // create_symlink fails if the name exists, so it is cleared first; a missing name does no
    // harm. The target is stored as given, not made relative to the tree.
    std::filesystem::remove(tree.Path(name));
    std::filesystem::create_symlink(target, tree.Path(name));
}

Texts TreeFixture::Relative(Texts texts) const
{
    const std::string root = tree.Path("");
    for (std::string& text : texts) {
        // A rename event holds two paths, so the search goes on until the root no longer occurs:
        // both sides of the arrow become relative.
        for (size_t at = text.find(root); at != std::string::npos; at = text.find(root))
            text.erase(at, root.size());
    }
    return texts;
}

} // namespace KivTest
