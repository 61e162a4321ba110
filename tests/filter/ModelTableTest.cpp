/*
 * ModelTableTest.cpp - the model table's lookups, on the family's table and on
 * one with a fifth model: a new model is one row (and its PPD), and every
 * lookup finds it without another change.
 */

#include <TovModels.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{

/* The family's table with a fifth model added, as a new printer would be. */
std::vector<TovModel> WithFalcon()
{
    static constexpr TovModelChoice falconInputs[] = {{"auto", "Auto"}, {"main", "Feeder"}};
    std::vector<TovModel> models(std::begin(kTovModels), std::end(kTovModels));
    models.push_back({5, "Falcon", "TOVIRA Falcon Card Printer", "tovfalc.ppd", "tovira-falcon",
                      falconInputs, kTovSingleOutput, 0x0500});
    return models;
}

TEST(ModelTable, NumbersNamesFilesAndProductIdsAreEachOnce)
{
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < kTovModelCount; i++) {
        const TovModel &m = kTovModels[i];
        EXPECT_EQ(m.number, static_cast<int>(i) + 1);
        for (const std::string &s :
             {std::string(m.name), std::string(m.modelName), std::string(m.ppdFile),
              std::string(m.driverName), std::to_string(m.usbProductId)}) {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), s), 0) << s;
            seen.push_back(s);
        }
        ASSERT_FALSE(m.inputs.empty());
        ASSERT_FALSE(m.outputs.empty());
    }
}

struct PpdCase {
    int ppdNumber;
    const char *ppdName;
    int model;
};

TEST(ModelTable, TheFilterTakesThePpdsNumberThenItsNameThenModelOne)
{
    const PpdCase cases[] = {
        {3, "TOVIRA Osprey Card Printer", 3},
        {2, "TOVIRA Marlin Card Printer", 2}, /* the number wins */
        {0, "TOVIRA Heron Card Printer", 2},  /* a PPD without a number: its name */
        {0, "TOVIRA Kestrel Card Printer", 4},
        {9, "TOVIRA Osprey Card Printer", 3}, /* a number of no model: the name */
        {0, "Another Printer", 1},
        {0, nullptr, 1},
    };
    for (const PpdCase &c : cases)
        EXPECT_EQ(TovModelNumberOfPpd(c.ppdNumber, c.ppdName), c.model)
            << c.ppdNumber << " " << (c.ppdName ? c.ppdName : "(none)");
}

TEST(ModelTable, AFifthModelIsOneRow)
{
    const std::vector<TovModel> models = WithFalcon();
    EXPECT_EQ(TovModelNumberOfPpd(5, "TOVIRA Falcon Card Printer", models), 5);
    EXPECT_EQ(TovModelNumberOfPpd(0, "TOVIRA Falcon Card Printer", models), 5);
    EXPECT_EQ(TovModelNumberOfPpd(5, "TOVIRA Falcon Card Printer"), 1); /* not in the family's */
    const TovModel *byDriver = TovModelOfDriver("tovira-falcon", models);
    ASSERT_NE(byDriver, nullptr);
    EXPECT_EQ(byDriver->number, 5);
    const TovModel *byDevice = TovModelOfDeviceModel("falcon card printer", models);
    ASSERT_NE(byDevice, nullptr);
    EXPECT_STREQ(byDevice->ppdFile, "tovfalc.ppd");
    EXPECT_EQ(TovModelOfDriver("tovira-falcon"), nullptr);
    /* and the four are found as before */
    for (const TovModel &m : kTovModels) {
        EXPECT_EQ(TovModelOfDriver(m.driverName, models)->number, m.number);
        EXPECT_EQ(TovModelOfDeviceModel(m.name, models)->number, m.number);
    }
}

} // namespace
