#pragma once

#include "plugins/im/matching/SystemIntegrityKeyMatch.h"

#include <wx/filename.h>

namespace KivPluginIm {

// The matcher of directory keys: paths with the separator and the case rule of one format.
class CDirectoryIntegrityKeyMatch : public CSystemIntegrityKeyMatch
{
public:
    explicit CDirectoryIntegrityKeyMatch(wxPathFormat format) : m_format(format) {}

    wxPathFormat GetPathFormat() const { return m_format; }

    const char* GetEntityType() const override { return CSqlDirectoryEntitySet::EntityType(); }
    const char* GetEntityLeafType() const override { return CSqlFileEntitySet::EntityType(); }
    const wchar_t* GetEntityKeySeparator() const override { return IsWindows() ? L"\\" : L"/"; }
    bool EntityKeysAreCaseSensitive() const override { return !IsWindows(); }
    bool KeyPathMatchesSearchBase(const wxString& key, const CSqlEntitySet& set) const override;

private:
    bool IsWindows() const { return m_format == wxPATH_DOS; }

    wxPathFormat m_format;
};

// The matcher of file keys, which adds the feature "executable".
class CFileIntegrityKeyMatch : public CDirectoryIntegrityKeyMatch
{
public:
    // As a rule KivCore::FileIsExecutable. Without one the feature is refused.
    using ExecutablePredicate = bool (*)(const wxString& path, int descriptor);

    CFileIntegrityKeyMatch(ExecutablePredicate isExecutable, wxPathFormat format)
        : CDirectoryIntegrityKeyMatch(format), m_isExecutable(isExecutable)
    {
    }

    static bool IsExecutableFeature(const CSqlIncludeExcludeFeature& feature);

    const char* GetEntityType() const override { return CSqlFileEntitySet::EntityType(); }
    const char* GetEntityLeafType() const override { return nullptr; }
    bool EntityMatchesFeature(const MatchSubject& subject, const CEntitySetInfo& set,
                              const CSqlIncludeExcludeFeature& feature) const override;

private:
    ExecutablePredicate m_isExecutable;
};

} // namespace KivPluginIm
