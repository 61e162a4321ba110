/*
 * TovBatchTracks.cpp - the magnetic tracks' formats and whether a text fits
 * one.  Messages say where and why, never what the text is.
 */

#include "TovBatch.h"

#include <cctype>

namespace tovbatch
{

namespace
{

/* What each format records: its character range and its length. */
struct FormatRule {
    TrackFormat format;
    const char *name;
    unsigned char low, high; /* the characters it records */
    std::size_t most;        /* characters on the track, at most */
    const char *set;         /* the range in words, for messages */
};

constexpr FormatRule kRules[] = {
    {TrackFormat::Iso1, "ISO1", 0x20, 0x5F, 79,
     "space, digits, upper-case letters and the symbols from ! to _"},
    {TrackFormat::Iso2, "ISO2", 0x30, 0x3F, 40, "digits and : ; < = > ?"},
    {TrackFormat::Iso3, "ISO3", 0x30, 0x3F, 107, "digits and : ; < = > ?"},
};

const FormatRule &RuleOf(TrackFormat format)
{
    for (const FormatRule &rule : kRules)
        if (rule.format == format) return rule;
    return kRules[0];
}

} // namespace

/*
 * 'ParseTrackFormat()' - "ISO1", "iso2"... to a format.
 */
bool ParseTrackFormat(const std::string &text, TrackFormat &format)
{
    std::string upper;
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const FormatRule &rule : kRules) {
        if (upper == rule.name) {
            format = rule.format;
            return true;
        }
    }
    return false;
}

const char *TrackFormatName(TrackFormat format)
{
    return RuleOf(format).name;
}

/*
 * 'CheckTrackText()' - Why a text does not fit the format, or nothing.
 * Positions and lengths count characters (UTF-8 sequences count once).
 */
std::string CheckTrackText(TrackFormat format, const std::string &text)
{
    const FormatRule &rule = RuleOf(format);
    if (text.empty())
        return std::string("is empty; an ") + rule.name + " track needs at least one character";
    std::size_t characters = 0;
    std::size_t firstBad = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue; /* the rest of a UTF-8 sequence */
        ++characters;
        if (!firstBad && (c < rule.low || c > rule.high)) firstBad = characters;
    }
    if (firstBad)
        return "character " + std::to_string(firstBad) + " is not one that " + rule.name +
               " records (" + rule.set + ")";
    if (characters > rule.most)
        return "is " + std::to_string(characters) + " characters long; " + rule.name +
               " holds at most " + std::to_string(rule.most);
    return {};
}

} // namespace tovbatch
