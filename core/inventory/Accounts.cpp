/*
 * Reads the passwd, group and shadow files below a root directory and turns users and groups into
 * inventory records. Entries cuts a file into fields that are views into its text, so the text
 * must outlive them. CollectUsers first builds the group memberships and the password table and
 * then joins both to each account by name; CollectGroups needs the group file alone. An entry
 * whose numeric id cannot be read is left out.
 */
#include "core/base/Clock.h"
#include "core/inventory/Inventory.h"
#include "core/inventory/Source.h"

#include <cerrno>
#include <set>

#include <unistd.h>

namespace KivCore {
namespace {

using namespace Inventory;
using Fields = std::vector<std::string_view>;

constexpr long long kSecondsPerDay = 24 * 60 * 60;
// From this maximum age on, the shadow tools say that a password never expires.
constexpr long long kUnlimitedPasswordAge = 10000;

// The entries of an account file, each with `fieldCount` fields. This is as lenient as the C
// library, so that no line it would let someone log in with goes unseen.
std::vector<Fields> Entries(std::string_view content, size_t fieldCount)
{
    std::vector<Fields> entries;
    for (std::string_view line : Split(content, '\n')) {
        // C code would see the line end at a zero byte, so what follows one is ignored.
        line = line.substr(0, line.find('\0'));
        const std::string_view trimmed = Trim(line);
        // A line that begins with a colon has no name and is skipped like a blank line or a
        // comment.
        if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(':'))
            continue;
        // Only leading blanks go. Trailing ones stay, since they are part of the last field.
        line.remove_prefix(trimmed.data() - line.data());
        // A short line is filled up with empty fields, so callers may index up to fieldCount - 1
        // without a check: "root:x:0" read with 7 fields gets four empty ones.
        entries.emplace_back(Split(line, ':', fieldCount)).resize(fieldCount);
    }
    return entries;
}

std::optional<long long> NumberField(std::string_view field)
{
    return ParseInteger(FromBytes(field));
}

struct Group
{
    wxString name;
    long long id;
    std::set<wxString> members;
};

std::vector<Group> ReadGroups(const wxString& root)
{
    const std::string content = ReadSource(root + "/etc/group");
    std::vector<Group> groups;
    for (const Fields& fields : Entries(content, 4)) {
        const auto id = NumberField(fields[2]);
        if (!id)
            continue;
        Group& group = groups.emplace_back(Group{FromBytes(fields[0]), *id});
        // Blanks and empty names are dropped and the set removes duplicates: "b, a,,b" gives a and
        // b.
        for (const std::string_view member : Split(fields[3], ',')) {
            if (!Trim(member).empty())
                group.members.insert(FromBytes(Trim(member)));
        }
    }
    return groups;
}

// Tells which groups an account is in, and what they are called.
class Memberships
{
public:
    explicit Memberships(const std::vector<Group>& groups)
    {
        for (const Group& group : groups) {
            // Where several groups share an id, emplace keeps the name of the first, while the
            // members of all of them count as belonging to that id.
            m_names.emplace(group.id, group.name);
            for (const wxString& member : group.members)
                m_groupsOf[member].insert(group.id);
        }
    }

    void AppendTo(CHostMetaData& user, long long primaryGroup) const
    {
        std::set<long long> ids;
        if (const auto found = m_groupsOf.find(user.m_key); found != m_groupsOf.end())
            ids = found->second;
        // The group file need not list an account under its primary group, so that id is added
        // here. An account with primary group 100 that is listed in group 27 gets group 100 and
        // groups 27 and 100, in ascending order.
        ids.insert(primaryGroup);
        Append(user, L"group", {primaryGroup});
        Append(user, L"groups", ids);
    }

private:
    void Append(CHostMetaData& user, const wxString& name, const std::set<long long>& ids) const
    {
        CHostMetaData::Attribute numbers{name};
        CHostMetaData::Attribute names{name + L"Friendly"};
        for (const long long id : ids) {
            // Both lists grow together, so that the same position in each means the same group. An
            // id without an entry in the group file stands in for its own name.
            const auto found = m_names.find(id);
            numbers.values.push_back(toString(id));
            names.values.push_back(found == m_names.end() ? toString(id) : found->second);
        }
        user.AppendAttribute(std::move(numbers));
        user.AppendAttribute(std::move(names));
    }

    std::unordered_map<long long, wxString> m_names;
    std::unordered_map<wxString, std::set<long long>> m_groupsOf;
};

bool IsLocked(std::string_view password)
{
    // No hash begins with these characters, so no password can match such a field. An empty field
    // does not count as locked.
    return password.starts_with('!') || password.starts_with('*');
}

// An entry of the shadow file, without the hash. Dates are days since the epoch.
struct Password
{
    bool HasExpired(long long today) const
    {
        // A last change on day 0 demands a new password at once, whatever the maximum age.
        // Otherwise both values must be there: changed on day 1000 with a maximum of 90, the
        // password has expired from day 1090 on.
        return lastChanged == 0 || (lastChanged && maxAge && today >= *lastChanged + *maxAge);
    }

    bool AccountHasExpired(long long today) const
    {
        // An absent expiry compares as less than 0, so neither it nor a day of 0 ends the account.
        // The second way is a password left expired for the whole grace period: with day 1000, a
        // maximum of 90 and a grace of 7, the account ends on day 1097.
        return (expiry > 0 && today >= expiry) ||
               (lastChanged > 0 && maxAge && grace && today >= *lastChanged + *maxAge + *grace);
    }

    // Locked unless told otherwise: this default is what an account gets whose shadow entry is
    // missing.
    bool locked = true;
    std::optional<long long> lastChanged, minAge, maxAge, warning, grace, expiry;
};

using Passwords = std::unordered_map<wxString, Password>;

// The C library keeps these fields in an int, and takes a negative one for none.
std::optional<long long> DaysField(std::string_view field)
{
    const auto number = NumberField(field);
    // The cast comes before the test on purpose: 4294967295 turns into -1 and so counts as absent,
    // just like a written -1 or an empty field.
    if (!number || static_cast<int>(*number) < 0)
        return std::nullopt;
    return static_cast<int>(*number);
}

// Nothing when the shadow file is closed to the caller, as it is to all but root.
std::optional<Passwords> ReadPasswords(const wxString& root)
{
    std::string content;
    try {
        content = ReadSource(root + "/etc/shadow");
    } catch (const SourceError& failure) {
        // Only a caller without root rights gets the empty result. Any other failure is passed on,
        // so that it is not mistaken for a lack of rights.
        if (failure.error == EACCES && geteuid() != 0)
            return std::nullopt;
        throw;
    }
    Passwords passwords;
    for (const Fields& fields : Entries(content, 9)) {
        // When a name occurs twice, emplace keeps the first entry.
        passwords.emplace(FromBytes(fields[0]), Password{.locked = IsLocked(fields[1]),
                                                         .lastChanged = DaysField(fields[2]),
                                                         .minAge = DaysField(fields[3]),
                                                         .maxAge = DaysField(fields[4]),
                                                         .warning = DaysField(fields[5]),
                                                         .grace = DaysField(fields[6]),
                                                         .expiry = DaysField(fields[7])});
    }
    return passwords;
}

// The shadow entry counts only where the account's own password field refers to it.
Password PasswordOf(const wxString& name, std::string_view ownField, const Passwords& passwords)
{
    // Such an account has no dates or periods, so by these rules it never expires.
    if (ownField != "x")
        return {.locked = IsLocked(ownField)};
    const auto found = passwords.find(name);
    return found == passwords.end() ? Password() : found->second;
}

// Periods are given as they are set, never as the days that remain: those change every night.
void AppendPassword(CHostMetaData& user, const Password& password, long long today)
{
    // A period that is not set gives an empty value, so every account carries the same attributes.
    const auto appendDays = [&](const wchar_t* name, std::optional<long long> days) {
        user.AppendAttribute(name, days ? toString(*days) : wxString());
    };
    const auto appendDate = [&](const wchar_t* name, std::optional<long long> day) {
        if (day)
            AppendTime(user, name, *day * kSecondsPerDay);
        else
            user.AppendAttribute(name, {});
    };
    const auto& maxAge = password.maxAge;
    user.AppendAttribute(L"lockedOut", toString(password.locked));
    user.AppendAttribute(L"disabled",
                         toString(password.locked || password.AccountHasExpired(today)));
    // The password cannot be changed when it must be replaced before it may be: with a minimum of
    // 100 days and a maximum of 90. An absent minimum compares as less than any number and gives
    // false.
    user.AppendAttribute(L"cannotChangePassword", toString(maxAge && password.minAge > maxAge));
    user.AppendAttribute(L"passwordHasExpired", toString(password.HasExpired(today)));
    // No maximum, or one such as 99999, means that the password stays valid.
    user.AppendAttribute(L"passwordNeverExpires",
                         toString(!maxAge || maxAge >= kUnlimitedPasswordAge));
    appendDate(L"passwordLastChanged", password.lastChanged);
    appendDate(L"passwordExpiry", password.expiry);
    appendDays(L"passwordMinDaysBetweenChanges", password.minAge);
    appendDays(L"passwordExpiryInDays", maxAge);
    appendDays(L"passwordWarningDays", password.warning);
    appendDays(L"passwordExpiredDaysBeforeDisabled", password.grace);
}

CHostMetaDataQueryResult CollectUsers(const wxString& root)
{
    const std::string content = ReadSource(root + "/etc/passwd");
    const Memberships memberships(ReadGroups(root));
    const std::optional<Passwords> passwords = ReadPasswords(root);
    // Whole days since the epoch in UTC, the unit of the shadow file. It is taken once, so that
    // all accounts are judged by the same day.
    const long long today = TimeNowMillis() / 1000 / kSecondsPerDay;

    CHostMetaDataQueryResult users;
    for (const Fields& fields : Entries(content, 7)) {
        const auto userId = NumberField(fields[2]);
        const auto groupId = NumberField(fields[3]);
        if (!userId || !groupId)
            continue;
        // The comment field holds the full name, then the room and telephone numbers.
        const std::string_view fullName = fields[4].substr(0, fields[4].find(','));
        CHostMetaData& user = users.emplace_back(L"User", FromBytes(fields[0]));
        user.AppendAttribute(L"user", toString(*userId));
        user.AppendAttribute(L"userFriendly", user.m_key);
        user.AppendAttribute(L"fullName", FromBytes(fullName));
        user.AppendAttribute(L"homeFolder", FromBytes(fields[5]));
        user.AppendAttribute(L"logonShell", FromBytes(fields[6]));
        memberships.AppendTo(user, *groupId);
        // Without access to the shadow file the password attributes are left out altogether, not
        // filled with defaults that would report accounts as locked.
        if (passwords)
            AppendPassword(user, PasswordOf(user.m_key, fields[1], *passwords), today);
    }
    return users;
}

CHostMetaDataQueryResult CollectGroups(const wxString& root)
{
    CHostMetaDataQueryResult groups;
    for (const Group& entry : ReadGroups(root)) {
        CHostMetaData& group = groups.emplace_back(L"Group", entry.name);
        group.AppendAttribute(L"group", toString(entry.id));
        group.AppendAttribute(L"groupFriendly", entry.name);
        // These are the names listed in the group file only; accounts that have the group as their
        // primary one are not added.
        group.AppendAttribute({L"members", {entry.members.begin(), entry.members.end()}});
    }
    return groups;
}

} // namespace

std::optional<CHostMetaDataQueryResult> GetHmdUsers(const wxString& root)
{
    return RunQuery(CollectUsers, root);
}

std::optional<CHostMetaDataQueryResult> GetHmdGroups(const wxString& root)
{
    return RunQuery(CollectGroups, root);
}

} // namespace KivCore
