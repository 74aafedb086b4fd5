/*
 * Checks the display-name rules through two functions: clean_name, run over a table of raw names
 * and expected results, and fold_name, compared only by whether two folded names match.
 */
#include <gtest/gtest.h>

#include "titlebackend/validation.h"

namespace {

struct name_case {
    const char* raw;
    const char* kept;  // nullptr: refused
};

TEST(display_name_rules, trimmed_length_and_characters) {
    // The control-character rows split their literals because a hex escape takes in every hex
    // digit that follows, so "\x01a" would be one escape. Those names have four characters, so
    // length can't be what refuses them.
    const name_case cases[] = {
        {"Ada", "Ada"},
        {"  Ada  ", "Ada"},
        {"\tAda\n", "Ada"},
        {"Ad", nullptr},
        {"  Ad  ", nullptr},                                   // 2 characters once trimmed
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrstuvwxy"},  // 25
        {"abcdefghijklmnopqrstuvwxyz", nullptr},                // 26
        {"\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"},  // 3 characters in 6 bytes
        {"\xe7\x8c\xab\xe7\x8c\xab", nullptr},                  // 2 characters in 6 bytes
        {"Ad\x01" "a", nullptr},
        {"Ad\x7f" "a", nullptr},
        {"Ad\xc2\x85" "a", nullptr},                             // C1 control
        {"Ada\xff", nullptr},                                    // not UTF-8
        {"Ad\xc0\xaf", nullptr},                                 // overlong
        {"Ad\xed\xa0\x80", nullptr},                             // surrogate
        {"Ada Lovelace", "Ada Lovelace"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a reason left by an earlier refusal can't satisfy the check
        // below.
        std::string why;
        auto kept = titlebackend::clean_name(c.raw, why);
        if (c.kept) {
            // Must be an ASSERT: the next line dereferences kept.
            ASSERT_TRUE(kept) << "refused '" << c.raw << "': " << why;
            EXPECT_EQ(*kept, c.kept);
        } else {
            EXPECT_FALSE(kept) << "accepted '" << c.raw << "'";
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(display_name_rules, names_differing_in_case_fold_together) {
    EXPECT_EQ(titlebackend::fold_name("AdA"), titlebackend::fold_name("ada"));
    // Without this, a fold that returned one constant would pass.
    EXPECT_NE(titlebackend::fold_name("ada"), titlebackend::fold_name("adb"));
}

}  // namespace
