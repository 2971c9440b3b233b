#include "plugins/im/records/RegEx.h"

#include <wx/filename.h>

#include <stdexcept>
#include <vector>

// A wxString is matched as it is, without conversion.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

namespace KivPluginIm {
namespace {

static_assert(sizeof(wchar_t) == sizeof(PCRE2_UCHAR));

// Far more than any ordinary path needs, and over within a fraction of a millisecond.
constexpr uint32_t kBacktrackingLimit = 10000;
constexpr size_t kInitialWorkspaceSize = 1024;

PCRE2_SPTR CodeUnits(std::wstring_view text)
{
    return reinterpret_cast<PCRE2_SPTR>(text.empty() ? L"" : text.data());
}

// What one thread needs for matching.
struct Scratch
{
    Scratch()
    {
        if (!result || !limits)
            throw std::bad_alloc();
        pcre2_set_match_limit(limits.get(), kBacktrackingLimit);
    }

    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> result{
        pcre2_match_data_create(1, nullptr), pcre2_match_data_free};
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> limits{
        pcre2_match_context_create(nullptr), pcre2_match_context_free};
};

// Follows all alternatives at once: slower on an ordinary name, but bounded on any.
int MatchWithoutBacktracking(const pcre2_code* code, std::wstring_view text,
                             pcre2_match_data* result)
{
    for (std::vector<int> workspace(kInitialWorkspaceSize);;
         workspace.resize(2 * workspace.size())) {
        const int outcome = pcre2_dfa_match(code, CodeUnits(text), text.size(), 0, 0, result,
                                            nullptr, workspace.data(), workspace.size());
        if (outcome != PCRE2_ERROR_DFA_WSSIZE)
            return outcome;
    }
}

bool IsError(int outcome)
{
    return outcome < 0 && outcome != PCRE2_ERROR_NOMATCH;
}

} // namespace

void RegEx::Deleter::operator()(pcre2_code* code) const
{
    pcre2_code_free(code);
}

bool RegEx::Matches(std::wstring_view text) const
{
    thread_local const Scratch scratch;
    int outcome = pcre2_match(m_code.get(), CodeUnits(text), text.size(), 0, 0,
                              scratch.result.get(), scratch.limits.get());
    if (IsError(outcome))
        outcome = MatchWithoutBacktracking(m_code.get(), text, scratch.result.get());
    if (IsError(outcome))
        throw std::runtime_error("Regular expression error " + std::to_string(outcome));
    return outcome >= 0;
}

std::unique_ptr<RegEx> CompileRegEx(const wxString& expression, CaseRule caseRule)
{
    if (expression.empty())
        return nullptr;

    const bool caseSensitive = caseRule == CaseRule::Sensitive ||
                               (caseRule != CaseRule::Insensitive && wxFileName::IsCaseSensitive());
    // A possessive repeat scans ahead without counting against the backtracking limit.
    const uint32_t options = PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY | PCRE2_UCP |
                             PCRE2_NO_AUTO_CAPTURE | PCRE2_NO_AUTO_POSSESS |
                             (caseSensitive ? 0 : PCRE2_CASELESS);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(CodeUnits(KivCore::AsWide(expression)), expression.length(),
                                     options, &error, &errorOffset, nullptr);
    if (!code)
        return nullptr;
    // Where machine code cannot be generated, the expression is interpreted.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return std::make_unique<RegEx>(code);
}

} // namespace KivPluginIm
