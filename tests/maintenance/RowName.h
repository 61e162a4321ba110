/*
 * RowName.h - test names for tables of cases: a row's name field in
 * CamelCase ("track 1 fails" -> Track1Fails), so that a failure names its row.
 */

#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

/* The name with every character that is not a letter or digit dropped, the one after
 * it upper case. */
inline std::string RowName(const char *name)
{
    std::string result;
    bool upper = true;
    for (const char *p = name; *p != '\0'; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c) == 0) {
            upper = true;
            continue;
        }
        result += upper ? char(std::toupper(c)) : char(c);
        upper = false;
    }
    return result;
}

/* Name generator for INSTANTIATE_TEST_SUITE_P over rows with a name field. */
struct ByRowName {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        return RowName(info.param.name);
    }
};

/* Name generator for rows that are plain words. */
inline std::string WordName(const ::testing::TestParamInfo<const char *> &info)
{
    return RowName(info.param);
}
