#pragma once

#include "tests/plugins/im/engine/ScanFixture.h"

#include <map>

namespace KivTest {

// Scans of a real tree. Keys are given and returned relative to it.
class TreeFixture : public ScanFixture
{
protected:
    using Attributes = std::map<std::string, std::string>;

    struct SetOptions
    {
        WxStringSet attributes = {"size", "sha256"};
        bool followLinks = false;
        std::string base; // below the tree, unless it is absolute
        std::string expression;
    };

    long long AddFileSet(const SetOptions& options);
    long long AddDirectorySet(const SetOptions& options);
    // Each adds an element of one criterion to a file set.
    void AddPattern(long long setId, const wxString& pattern, bool exclude = false);
    void AddFeature(long long setId, const wxString& name, const wxString& value);

    void Baseline(const wxString& entityType = "File");
    // The events of an incremental scan.
    Texts Changes(const wxString& entityType = "File");
    Texts Keys() { return Relative(CurrentKeys()); }
    // Of the current versions of a key, in all sets or in one.
    Attributes AttributesOf(const std::string& name, long long setId = 0);

    void Link(const std::string& name, const std::string& target) const;

    TempDir tree;

private:
    long long AddPathSet(KivPluginIm::CSqlDirectoryEntitySet& set, const SetOptions& options);
    long long AddElement(long long setId, bool exclude);
    Texts Relative(Texts texts) const;
};

} // namespace KivTest
