/*
 * TovAppValues.cpp - checks of attribute values.
 */

#include "TovAppValues.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

/*
 * 'TovAppFindVendorOption()' - The vendor attribute of a name.
 */

const TovVendorOption *TovAppFindVendorOption(const char *name)
{
    if (!name) return nullptr;
    for (int i = 0; i < kTovNumVendorOptions; i++)
        if (!strcmp(kTovVendorOptions[i].attr, name)) return &kTovVendorOptions[i];
    return nullptr;
}

/*
 * 'TovAppTrackIndex()' - The track of a track data attribute name.
 */

int TovAppTrackIndex(const char *name)
{
    for (int t = 0; name && t < 3; t++)
        if (!strcmp(kTovTrackAttrs[t], name)) return t;
    return -1;
}

/*
 * 'TovAppValueText()' - A value as IPP text.
 */

std::string TovAppValueText(ipp_attribute_t *attr)
{
    if (!attr || ippGetCount(attr) < 1) return "";
    char text[1024];
    ippAttributeString(attr, text, sizeof(text));
    return text;
}

namespace
{

const struct {
    pappl_sides_t sides;
    const char *keyword;
} kSides[] = {{PAPPL_SIDES_ONE_SIDED, "one-sided"},
              {PAPPL_SIDES_TWO_SIDED_LONG_EDGE, "two-sided-long-edge"},
              {PAPPL_SIDES_TWO_SIDED_SHORT_EDGE, "two-sided-short-edge"}};

} // namespace

/*
 * 'TovAppSidesKeyword()' / 'TovAppSidesValue()' - Sides keywords.
 */

const char *TovAppSidesKeyword(pappl_sides_t sides)
{
    for (const auto &s : kSides)
        if (s.sides == sides) return s.keyword;
    return kSides[0].keyword;
}

bool TovAppSidesValue(const std::string &keyword, pappl_sides_t &sides)
{
    for (const auto &s : kSides)
        if (keyword == s.keyword) {
            sides = s.sides;
            return true;
        }
    return false;
}

/*
 * 'TovAppHasControlByte()' - Any byte below 0x20, or DEL.
 */

bool TovAppHasControlByte(const char *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

/*
 * 'TovAppVendorValueValid()' - A keyword of the -supported list or an
 * integer of the -supported range.
 */

bool TovAppVendorValueValid(ipp_t *driverAttrs, const TovVendorOption &opt, const char *value,
                            std::string &why)
{
    std::string text = value ? value : "";
    if (TovAppHasControlByte(text.data(), text.size())) {
        why = "holds a control byte";
        return false;
    }
    std::string supportedName = std::string(opt.attr) + "-supported";
    ipp_attribute_t *supported =
        driverAttrs ? ippFindAttribute(driverAttrs, supportedName.c_str(), IPP_TAG_ZERO) : nullptr;
    if (opt.integer) {
        errno = 0;
        char *end = nullptr;
        long v = strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
            why = "\"" + text + "\" is not a whole number";
            return false;
        }
        int lower = 0, upper = 0;
        if (supported && ippGetValueTag(supported) == IPP_TAG_RANGE) {
            lower = ippGetRange(supported, 0, &upper);
        } else {
            lower = upper = atoi(opt.builtin);
        }
        if (v < lower || v > upper) {
            why = text + " is outside " + std::to_string(lower) + " to " + std::to_string(upper);
            return false;
        }
        return true;
    }
    if (supported) {
        for (int i = 0; i < ippGetCount(supported); i++) {
            const char *s = ippGetString(supported, i, nullptr);
            if (s && text == s) return true;
        }
    } else if (text == opt.builtin) {
        return true;
    }
    why = "\"" + text + "\" is not one of its values";
    if (supported) {
        why += " (";
        for (int i = 0; i < ippGetCount(supported); i++) {
            if (i) why += ", ";
            const char *s = ippGetString(supported, i, nullptr);
            why += s ? s : "";
        }
        why += ")";
    }
    return false;
}

/*
 * 'TovAppTrackText()' - The track's characters from any form a client may
 * give them in: a string, octets, or a number.
 */

bool TovAppTrackText(ipp_attribute_t *attr, std::string &text, std::string &why)
{
    text.clear();
    if (ippGetCount(attr) != 1) {
        why = "must have one value";
        return false;
    }
    switch (ippGetValueTag(attr)) {
    case IPP_TAG_TEXT:
    case IPP_TAG_TEXTLANG:
    case IPP_TAG_NAME:
    case IPP_TAG_NAMELANG:
    case IPP_TAG_KEYWORD: {
        const char *s = ippGetString(attr, 0, nullptr);
        text = s ? s : "";
        return true;
    }
    case IPP_TAG_STRING: {
        int length = 0;
        const void *data = ippGetOctetString(attr, 0, &length);
        if (data && length > 0) text.assign(static_cast<const char *>(data), length);
        return true;
    }
    case IPP_TAG_INTEGER: text = std::to_string(ippGetInteger(attr, 0)); return true;
    default: why = "must be text, a name, a keyword, octets or an integer"; return false;
    }
}

/*
 * 'TovAppCutUtf8()' - At most 'max' octets, never half a character.
 */

std::string TovAppCutUtf8(const std::string &text, std::size_t max)
{
    if (text.size() <= max) return text;
    std::size_t end = max;
    /* Back to the first byte of the character that would be cut. */
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        end--;
    return text.substr(0, end);
}
