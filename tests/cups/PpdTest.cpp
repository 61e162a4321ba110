/*
 * PpdTest.cpp - the generated PPD files as libcups reads them: model names,
 * filter, card sizes, raster format, the options of each model, and default
 * choices that make exactly the stream of the filter's built-in defaults.
 */

#include "TovTestSupport.h"

#include <TovModels.h>
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace
{

/* One generated PPD file and what its model has, from the model table. */
struct PpdCase {
    const char *file;
    const char *modelName;
    int modelNumber;
    const char *product;
    // The empty default means that this model must have no such option: Choices() returns an empty
    // list for an option the PPD lacks, and the two lists are compared as they are.
    std::vector<std::string> mediaTypes{};  /* card input choices, none for one input */
    std::vector<std::string> outputTypes{}; /* card output choices */
};

std::vector<std::string> Choices(std::span<const TovModelChoice> choices)
{
    std::vector<std::string> out;
    for (const TovModelChoice &c : choices)
        if (c.choice) out.push_back(c.choice);
    return out;
}

std::vector<PpdCase> ModelCases()
{
    std::vector<PpdCase> cases;
    for (const TovModel &m : kTovModels)
        cases.push_back(
            {m.ppdFile, m.modelName, m.number, m.name, Choices(m.inputs), Choices(m.outputs)});
    return cases;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PpdCase; failure messages then show the file name instead of a raw dump of the struct.
void PrintTo(const PpdCase &c, std::ostream *os)
{
    *os << c.file;
}

/* The options that every model's print dialog offers, filter keywords as they are. */
const char *const kJobOptions[] = {"MediaColor",    "EjectCard",
                                   "ColorSmooth",   "Brightness",
                                   "Contrast",      "Soften",
                                   "DetectAuto",    "StartDist",
                                   "BlackIn",       "TreatementK",
                                   "QualityK",      "SensibilityK",
                                   "OverlayPannel", "OverlayBackPannel",
                                   "SensibilityO",  "TopCover",
                                   "TopLeft",       "BottomCover",
                                   "BottomRight",   "TopWCover",
                                   "TopWLeft",      "BottomWCover",
                                   "BottomWRight",  "Coercivity",
                                   "Track1",        "Track2",
                                   "Track3",        "KeepCard",
                                   "Duplex",        "PageSize"};

/* The ribbon types of the filter's panel sequencing. */
const char *const kRibbons[] = {"k",  "kbl", "kgo", "h",  "kgr",   "ksi",    "ksc",
                                "ka", "kw",  "kr",  "ko", "ymcko", "ymckos", "ymckok"};

class GeneratedPpd : public ::testing::TestWithParam<PpdCase>
{
  protected:
    void SetUp() override
    {
        path = std::string(TOV_PPD_DIR) + "/" + GetParam().file;
        ppd = ppdOpenFile(path.c_str());
        // A fatal failure here makes googletest skip the test body, so the tests use ppd without
        // checking it. TearDown still runs, hence its own null check.
        ASSERT_NE(ppd, nullptr) << path << ": " << ppdErrorString(ppdLastError(nullptr));
    }
    void TearDown() override
    {
        if (ppd) ppdClose(ppd);
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    /* The choice names of an option, in file order. */
    std::vector<std::string> Choices(const char *keyword) const
    {
        // Stays empty when the option is missing, which the callers compare like any other result;
        // order counts too, so a PPD that lists the right choices in another order fails.
        std::vector<std::string> names;
        if (ppd_option_t *o = ppdFindOption(ppd, keyword))
            for (int i = 0; i < o->num_choices; i++)
                names.push_back(o->choices[i].choice);
        return names;
    }

    std::string path;
    ppd_file_t *ppd = nullptr;
    // Set when the fixture is constructed; googletest builds a new fixture for each test and
    // parameter, and TearDown deletes the directory with all that the test wrote there.
    std::string dir = tovtest::tempDir();
};

TEST_P(GeneratedPpd, DescribesTheModelTheCardAndTheFilter)
{
    EXPECT_STREQ(ppd->modelname, GetParam().modelName);
    /* The filter takes the model from the number. */
    EXPECT_EQ(ppd->model_number, GetParam().modelNumber);
    EXPECT_EQ(TovModelNumberOfPpd(ppd->model_number, ppd->modelname), GetParam().modelNumber);
    ppd_attr_t *product = ppdFindAttr(ppd, "Product", nullptr);
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(std::string(product->value), std::string("(") + GetParam().product + ")");
    ASSERT_EQ(ppd->num_filters, 1);
    EXPECT_STREQ(ppd->filters[0], "application/vnd.cups-raster 100 rastertotovira");
    EXPECT_TRUE(ppd->color_device);
    /* CR-80 at 300 dpi in both orientations: 1016 x 648 dots. */
    ppd_size_t *landscape = ppdPageSize(ppd, "CR80");
    ppd_size_t *portrait = ppdPageSize(ppd, "CR80Portrait");
    ASSERT_NE(landscape, nullptr);
    ASSERT_NE(portrait, nullptr);
    EXPECT_NEAR(landscape->width * 300 / 72, 1016, 0.01);
    EXPECT_NEAR(landscape->length * 300 / 72, 648, 0.01);
    EXPECT_NEAR(portrait->width * 300 / 72, 648, 0.01);
    EXPECT_NEAR(portrait->length * 300 / 72, 1016, 0.01);
    ppd_choice_t *colour = ppdFindChoice(ppdFindOption(ppd, "ColorModel"), "RGB");
    ASSERT_NE(colour, nullptr);
    EXPECT_NE(std::string(colour->code).find("/cupsColorSpace 1"), std::string::npos);
    ppd_choice_t *resolution = ppdFindChoice(ppdFindOption(ppd, "Resolution"), "300dpi");
    ASSERT_NE(resolution, nullptr);
    EXPECT_NE(std::string(resolution->code).find("/cupsBitsPerColor 8"), std::string::npos);
}

TEST_P(GeneratedPpd, OffersEveryJobOptionAndTheModelsInputAndOutput)
{
    for (const char *keyword : kJobOptions)
        EXPECT_NE(ppdFindOption(ppd, keyword), nullptr) << keyword;
    // Track contents are free text given with the job, so the PPD must not declare them as options
    // with fixed choices.
    for (const char *jobOnly : {"Track1Data", "Track2Data", "Track3Data"})
        EXPECT_EQ(ppdFindOption(ppd, jobOnly), nullptr) << jobOnly;
    /* Each ribbon choice sets the raster header's MediaColor to its own name. */
    ppd_option_t *ribbon = ppdFindOption(ppd, "MediaColor");
    ASSERT_NE(ribbon, nullptr);
    EXPECT_STREQ(ribbon->defchoice, "ymcko");
    for (const char *type : kRibbons) {
        ppd_choice_t *c = ppdFindChoice(ribbon, type);
        ASSERT_NE(c, nullptr) << type;
        EXPECT_EQ(std::string(c->code), "<</MediaColor(" + std::string(type) + ")>>setpagedevice");
    }
    // The loop has shown that the 14 names of kRibbons are present; the count shows that there is
    // no further choice. A new ribbon has to be added in both places.
    EXPECT_EQ(ribbon->num_choices, 14);
    EXPECT_EQ(Choices("MediaType"), GetParam().mediaTypes);
    EXPECT_EQ(Choices("OutputType"), GetParam().outputTypes);
    for (const std::string &type : GetParam().mediaTypes)
        EXPECT_EQ(std::string(ppdFindChoice(ppdFindOption(ppd, "MediaType"), type.c_str())->code),
                  "<</MediaType(" + type + ")>>setpagedevice");
}

TEST_P(GeneratedPpd, DefaultChoicesGiveTheStreamOfTheBuiltInDefaults)
{
    /* The same raster through the filter with this PPD and with a PPD that
     * declares no option: the streams must not differ by one byte. */
    const std::string raster = dir + "/card.ras";
    // Three regions: black for x below 300 and y below 200, 0x00FFFF for x above 600, white
    // elsewhere. The point (100, 100) is black, (700, 100) coloured and (600, 100) still white, so
    // the streams compared carry both black and colour.
    tovtest::writeRaster(
        raster, {tovtest::patternPage(1016, 648, [](unsigned x, unsigned y) {
            return x < 300 && y < 200 ? 0x000000u : x > 600 ? 0x00FFFFu : 0xFFFFFFu;
        })});
    // The model name is the same as in the generated PPD, which leaves the declared options as the
    // difference under test.
    const std::string bare = tovtest::writePpd(dir + "/bare.ppd", GetParam().modelName);
    // Calls the filter as CUPS does: job id, user, title, copies, options and file as arguments,
    // and the PPD path in the environment. Both runs read the same raster file.
    auto run = [&](const std::string &ppdPath) {
        tovtest::RunOptions options;
        options.env["PPD"] = ppdPath;
        return tovtest::run({TOV_FILTER_PATH, "1", "user", "title", "1", "", raster}, options);
    };
    const auto withDefaults = run(path);
    const auto builtIn = run(bare);
    ASSERT_EQ(withDefaults.exitCode, 0) << withDefaults.err;
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    // Without a lower bound, two streams equally cut short would pass the comparison.
    EXPECT_GT(withDefaults.out.size(), 1000000u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both streams, over a megabyte
    // each, on a mismatch; the message shows the first 200 bytes of each, escaped.
    EXPECT_TRUE(withDefaults.out == builtIn.out)
        << "streams differ; first bytes: " << tovtest::escaped(withDefaults.out.substr(0, 200))
        << " / " << tovtest::escaped(builtIn.out.substr(0, 200));
}

INSTANTIATE_TEST_SUITE_P(Models, GeneratedPpd, ::testing::ValuesIn(ModelCases()),
                         [](const ::testing::TestParamInfo<PpdCase> &info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
