#include "plugins/im/matching/PatternToRegEx.h"

#include "core/base/Text.h"
#include "plugins/im/records/RegEx.h"

#include <gtest/gtest.h>

namespace KivPluginIm {
namespace {

using namespace KivCore;
using enum PatternForm;

TEST(PatternToRegEx, GivesTheStoredTexts)
{
    const struct
    {
        const char* pattern;
        PatternForm form;
        const char* expression;
        wxPathFormat host = wxPATH_NATIVE;
    } cases[] = {
        {"", Pattern, "^$"},
        {"/", DirectoryBase, "^$"},
        {"**", Pattern, ".*"},
        {"*/**", DirectoryBase, ".*"},
        {"**/", Pattern, "^([^/]*/)*$"},
        {"/**", Pattern, ".*"},
        {"/**", DirectoryBase, "^/([^/]*/)*(/.+)?$"},
        {"**/**/**", Pattern, ".*"},
        {"///etc", Pattern, "^etc$"},
        {"/etc/*.conf", Pattern, R"(^etc/([^/]*)\.conf$)"},
        {"/etc/*.conf", DirectoryBase, R"(^/etc/([^/]*)\.conf(/.+)?$)"},
        {"/var/log/**", Pattern, "^var/log(/.*)*$"},
        {"var/log/**", DirectoryBase, "^/var/log(/.+)?(/.*)*$"},
        {"**/*.so", Pattern, R"(^([^/]*/)*([^/]*)\.so$)"},
        {"a/**/b", Pattern, "^a/([^/]*/)*b$"},
        {"a/*/**", Pattern, "^a/.*$"},
        {"a/**/", Pattern, "^a([^/]*/)+$"},
        {"etc/", Pattern, "^etc/$"},
        {"etc/", DirectoryBase, "^/etc(/.+)?$"},
        {"lib?.so.[0-9]", Pattern, R"(^lib([^/]{1})\.so\.\[0-9\]$)"},
        {R"(a\*b)", Pattern, R"(^a\*b$)"},
        {R"(a\)", Pattern, "^a$"},
        {"/opt/a+b|é*", Pattern, R"(^opt/a\+b\|é([^/]*)$)"},
        {"Etc/Host*", Pattern, "^Etc/Host([^/]*)$"},
        {"Etc/Host*", Pattern, R"(^etc\\host([^\\]*)$)", wxPATH_DOS},
        {R"(C:\Windows\*)", DirectoryBase, R"(^c:\\windows\\([^\\]*)(\\.+)?$)", wxPATH_DOS},
        {R"(Windows\System32\*)", DirectoryBase, R"(^windows\\system32\\([^\\]*)(\\.+)?$)",
         wxPATH_DOS},
        {R"(\\Server\Share\*)", DirectoryBase, R"(^\\\\server\\share\\([^\\]*)(\\.+)?$)",
         wxPATH_DOS},
    };
    for (const auto& [pattern, form, expression, host] : cases)
        EXPECT_EQ(ToUtf8(PatternToRegEx(FromUtf8(pattern), form, host)), expression) << pattern;
}

std::string Repeat(std::string_view piece, int count)
{
    std::string text;
    while (count-- > 0)
        text += piece;
    return text;
}

TEST(PatternToRegEx, MatchesWhatTheWildcardsSayOfAnyName)
{
    const struct
    {
        const char* pattern;
        std::string name;
        bool matches;
    } cases[] = {
        {"*.log", "x.log", true},
        {"*.log", "x.log\n", false},
        {"*.log", "x\n.log", true},
        {"*.log", "a/x.log", false},
        {"a/**", "a/b\n/c\nd", true},
        {"?", "é", true},
        {"?", "\xFF", true},
        {"?", "/", false},
        {R"(\d\w\1)", "dw1", true},
        {R"(\d)", "7", false},
        {R"(\<a\>)", "<a>", true},
        {R"(a\\*)", R"(a\b)", true},
        {R"(a\*/**)", "a*/b", true},
        {R"(a\*/**)", "ab/c", false},
        {"**/*/**", "a/b", true},
        // Names on which a backtracking engine runs out of time or of stack.
        {"*a*a*a*a*a*a*a*a*b?", Repeat("a", 250) + "b", false},
        {"*a*a*a*a*a*a*b*a*a*c", "aaaaaabaa" + Repeat("a", 240) + "c", true},
        {"**/a/**/a/**/a/**/b/**/x", "a/a/a/b/" + Repeat("a/", 3000) + "x", true},
        {"**/a/**/a/**/a/**/b/**/x", Repeat("a/", 3000) + "b/yx", false},
        {"**/*.so", Repeat("d/", 50000) + "x.so", true},
        {"d/**", Repeat("d/", 50000) + "x\n", true},
    };
    for (const auto& [pattern, name, matches] : cases) {
        const auto expression = CompileRegEx(
            PatternToRegEx(FromUtf8(pattern), Pattern, wxPATH_NATIVE), CaseRule::Default);
        ASSERT_TRUE(expression) << pattern;
        EXPECT_EQ(expression->Matches(FromBytes(name)), matches)
            << pattern << " on " << name.substr(0, 40);
    }
}

} // namespace
} // namespace KivPluginIm
