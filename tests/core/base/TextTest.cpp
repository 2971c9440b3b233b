#include "core/base/Text.h"

#include "core/base/Encoding.h"
#include "core/base/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace KivCore {
namespace {

TEST(Text, AnyBytesSurviveAsValidUnicode)
{
    // Pieces that make valid, overlong, surrogate, truncated and escape-range sequences.
    const std::string pieces[] = {"a",    "\n",   "\xC3", "\xBF", "\xFF", "\xC0",
                                  "\x80", "\xED", "\xA0", "\xF4", "\x90", "\xF4\x80\x83\xBF"};
    std::mt19937 random(1);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes;
        for (size_t count = round == 0 ? 1000 : random() % 7; count > 0; --count)
            bytes += pieces[random() % std::size(pieces)];

        const wxString text = FromBytes(bytes);
        ASSERT_EQ(ToBytes(text), bytes);
        ASSERT_EQ(wxString::FromUTF8(ToUtf8(text)), text) << toHexString(bytes);
        ASSERT_EQ(FromUtf8(ToUtf8(text)), text);
    }
    EXPECT_EQ(FromBytes("\xC3\xBF \xE2\x82\xAC \xF0\x9F\x94\x92"), L"\u00FF \u20AC \U0001F512");
    EXPECT_NE(FromBytes("\xFF"), L"\u00FF");
}

TEST(Text, KnowsCharacterBoundaries)
{
    EXPECT_TRUE(isLegalUTF8String("a\xE2\x82\xAC"));
    for (const char* illegal : {"\xE2\x82", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(isLegalUTF8String(illegal)) << toHexString(illegal);
    EXPECT_EQ(TruncateUtf8("a\xE2\x82\xAC", 3), "a");
    EXPECT_EQ(TruncateUtf8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

TEST(Text, IsOrderedByContentInsideATuple)
{
    const std::tuple<wxString> texts[] = {{"b"}, {"a"}, {"b"}};
    EXPECT_TRUE(texts[1] < texts[0] && texts[1] < texts[2]);
}

TEST(Text, ReadsIntegers)
{
    const struct
    {
        const char* text;
        std::optional<long long> whole;
        long long leading;
    } cases[] = {
        {" -12", -12, -12}, {"12x", {}, 12}, {"", {}, 0}, {"99999999999999999999", {}, LLONG_MAX}};
    for (const auto& [text, whole, leading] : cases) {
        EXPECT_EQ(ParseInteger(text), whole) << text;
        EXPECT_EQ(LeadingInteger(text), leading) << text;
    }
}

TEST(Encoding, WritesHexadecimalAndBase64)
{
    EXPECT_EQ(toHexString("\x01\xAB"), "01ab");
    EXPECT_EQ(fromHexString("01aB"), "\x01\xAB");
    for (const char* other : {"", "abc", "0g", "/a"})
        EXPECT_FALSE(isHexString(other)) << other;
    EXPECT_EQ(toBase64String("fo"), "Zm8=");
    EXPECT_EQ(toBase64String(""), "");
}

TEST(Format, PrintsEachArgumentAsWhatItIs)
{
    EXPECT_EQ(Format("%d %lld %s %u%%", LLONG_MIN, 1, 2, 4000000000U),
              "-9223372036854775808 1 2 4000000000%");
    EXPECT_EQ(Format("%2$s.%1$ss %2$s", "a", wxString("%s")), "%s.as %s");
    EXPECT_EQ(Format("%04o|%-3s|%3s|%.2s|%.1f|%x", 8, "a", "b", "cde", 0.25, 255),
              "0010|a  |  b|cd|0.2|ff");
    EXPECT_EQ(Format("%s and %s", "one"), "one and ");
}

} // namespace
} // namespace KivCore
