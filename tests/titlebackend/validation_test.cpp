#include <gtest/gtest.h>

#include "titlebackend/validation.h"

namespace {

struct name_case {
    const char* raw;
    const char* kept;  // nullptr: refused
};

TEST(display_name_rules, trimmed_length_and_characters) {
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
        // Unicode spaces are trimmed like ASCII ones, and kept as a plain space inside.
        {"\xc2\xa0" "Ada\xc2\xa0", "Ada"},                     // no-break space
        {"\xe3\x80\x80" "Ada\xe2\x80\x83", "Ada"},             // ideographic, em space
        {"Ada\xe2\x80\xaf" "Lovelace", "Ada Lovelace"},        // narrow no-break space
        {"\xc2\xa0\xc2\xa0" "Ad\xc2\xa0", nullptr},              // 2 characters once trimmed
        // Invisible and format characters, and direction controls, are refused wherever they are.
        {"Ada\xe2\x80\x8b", nullptr},                          // zero-width space, trailing
        {"A\xe2\x80\x8f" "da", nullptr},                        // right-to-left mark
        {"\xe2\x80\xae" "adA", nullptr},                        // right-to-left override
        {"\xe2\x81\xa6" "Ada\xe2\x81\xa9", nullptr},            // isolate
        {"Ada\xe2\x81\xa4", nullptr},                          // invisible plus
        {"\xef\xbb\xbf" "Ada", nullptr},                        // byte order mark
        {"Ada\xef\xb8\x8f", nullptr},                          // variation selector
        {"Ada\xf3\xa0\x80\x81", nullptr},                      // language tag
        {"\xe3\x85\xa4\xe3\x85\xa4\xe3\x85\xa4", nullptr},        // fillers that show nothing
        {"Ada\xe2\x80\xa8", nullptr},                          // line separator

    };
    for (const auto& c : cases) {
        std::string why;
        auto kept = titlebackend::clean_name(c.raw, why);
        if (c.kept) {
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
