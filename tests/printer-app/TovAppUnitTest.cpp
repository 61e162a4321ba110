/*
 * TovAppUnitTest.cpp - the app's own rules, through the app library and
 * without a server: how job options reach the filter's option parser, how
 * names are cut, which track data is taken, which device is added with
 * which driver.
 */

#include "TovApp.h"
#include "TovAppOptions.h"
#include "TovAppValues.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

/* Values that must come out of the spooler's option parser as they went in:
   each would otherwise end its option or start another. */
TEST(TovAppEncodeOptions, EveryValueSurvivesTheFilterParser)
{
    const std::vector<std::string> values = {
        "plain",        "two words",   "tab\there", "new\nline",   "'single'",
        "\"double\"",   "back\\slash", "{braces}",  "a,b",         "x=y z=w",
        " lead",        "trail ",      "",          "\\",          "\\\"",
        "Track1=bad y", "\r\v\f",      "%B1234^X?", ";1234=5678?", "u\xc3\xa9"};
    std::vector<TovFilterOption> options;
    for (std::size_t i = 0; i < values.size(); i++)
        options.push_back({"Opt" + std::to_string(i), values[i]});
    options.push_back({"Last", "end"});

    const std::string text = TovAppEncodeOptions(options);
    cups_option_t *parsed = nullptr;
    int count = cupsParseOptions(text.c_str(), 0, &parsed);
    EXPECT_EQ(count, static_cast<int>(options.size())) << text;
    for (const TovFilterOption &o : options) {
        const char *got = cupsGetOption(o.name.c_str(), count, parsed);
        ASSERT_NE(got, nullptr) << o.name;
        EXPECT_EQ(std::string(got), o.value) << o.name;
    }
    cupsFreeOptions(count, parsed);
}

struct CutCase {
    const char *text;
    std::size_t max;
    const char *want;
};

TEST(TovAppCutUtf8, CutsAtACharacterBoundary)
{
    const CutCase cases[] = {
        {"abcdef", 10, "abcdef"},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 3, "abc"},
        {"abcdef", 0, ""},
        {"ab\xc3\xa9", 3, "ab"},         /* é split after its lead byte */
        {"ab\xc3\xa9", 4, "ab\xc3\xa9"}, /* é whole */
        {"a\xe2\x82\xac", 2, "a"},       /* € split after one byte */
        {"a\xe2\x82\xac", 3, "a"},       /* € split after two bytes */
        {"a\xf0\x9f\x82\xa1z", 4, "a"},  /* a four-byte character split */
        {"a\xf0\x9f\x82\xa1z", 5, "a\xf0\x9f\x82\xa1"},
    };
    for (const CutCase &c : cases)
        EXPECT_EQ(TovAppCutUtf8(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(TovAppTrackDataValid, PrintableAsciiWithinTheCommand)
{
    struct Case {
        std::string value;
        bool ok;
    };
    const Case cases[] = {
        {"%B4111111111111111^DOE/JOHN Q^2512101000?", true},
        {";4111111111111111=25121010000?", true},
        {" ~", true},
        {"", true},
        {std::string(kTovMaxTrackData, '7'), true},
        {std::string(kTovMaxTrackData + 1, '7'), false},
        {"12\r34", false},
        {"12\n34", false},
        {"12\x7f", false},
        {"caf\xc3\xa9", false},
        {std::string("12\0"
                     "34",
                     5),
         false},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(TovAppTrackDataValid(c.value.data(), c.value.size(), why), c.ok)
            << c.value.size() << " bytes";
        EXPECT_EQ(why.empty(), c.ok) << why;
    }
}

TEST(TovAppAutoAdd, OurMakerGetsItsModelsDriver)
{
    for (int i = 0; i < TovAppDriverCount(); i++) {
        const TovAppModel *model = TovAppFindModel(TovAppDrivers()[i].name);
        ASSERT_NE(model, nullptr) << TovAppDrivers()[i].name;
        const std::string id = std::string("MFG:TOVIRA;MDL:") + model->modelName + ";CMD:TOV;";
        const char *driver = TovAppAutoAdd(nullptr, "usb://x", id.c_str(), nullptr);
        ASSERT_NE(driver, nullptr) << id;
        EXPECT_STREQ(driver, model->driverName) << id;
    }
    struct Case {
        const char *id;
        const char *driver; /* nullptr: not added */
    };
    const Case cases[] = {
        {"MANUFACTURER:tovira;MODEL:Something New;", kTovModels[0].driverName},
        {"MFG:Other;MDL:Marlin;", nullptr},
        {"MDL:Marlin;", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const char *driver = TovAppAutoAdd(nullptr, "usb://x", c.id, nullptr);
        if (!c.driver)
            EXPECT_EQ(driver, nullptr) << c.id;
        else
            EXPECT_STREQ(driver, c.driver) << c.id;
    }
    EXPECT_EQ(TovAppAutoAdd(nullptr, "usb://x", nullptr, nullptr), nullptr);
}

TEST(TovAppSides, KeywordsRoundTrip)
{
    for (const char *keyword : {"one-sided", "two-sided-long-edge", "two-sided-short-edge"}) {
        pappl_sides_t sides{};
        ASSERT_TRUE(TovAppSidesValue(keyword, sides)) << keyword;
        EXPECT_STREQ(TovAppSidesKeyword(sides), keyword);
    }
    pappl_sides_t sides{};
    EXPECT_FALSE(TovAppSidesValue("two-sided", sides));
    EXPECT_FALSE(TovAppSidesValue("", sides));
}

} // namespace
