/*
 * TovAppWebOps.cpp - the web pages' own helpers: the firmware upload's
 * check, attribute text, the upload's place, and identification answers
 * made printable.
 */

#include "TovAppWebOps.h"

#include <algorithm>
#include <cctype>

namespace tovweb
{

std::string FirmwareUploadRefusal(std::size_t size)
{
    if (size == 0) return "The file is empty; nothing was sent";
    if (size > kMaxFirmwareBytes)
        return "The file is larger than the " + std::to_string(kMaxFirmwareBytes) +
               " bytes that a firmware download takes; nothing was sent";
    return "";
}

std::string AttributeText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        // Each input character is replaced once, so the "&" of an added entity is not escaped
        // again.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool IsDirectChild(const std::string &directory, const std::string &path)
{
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // The length test comes first, so path[dir.size()] exists and a name follows the slash. With
    // "/spool/", "/spool/a" passes and "/spool2/a" fails at the slash test. Only the text is
    // compared; the file system is not consulted.
    if (dir.empty() || path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '/')
        return false;
    const std::string name = path.substr(dir.size() + 1);
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string Printable(const std::string &answer)
{
    std::string text;
    for (char byte : answer)
        if (byte >= 0x20 && byte < 0x7F) text += byte;
    // Only the outer spaces go: " A 10 " with a CR at its end becomes "A 10".
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string MakeAndModel(const std::string &maker, const std::string &type)
{
    const std::string model = Printable(type);
    if (model.empty()) return "";
    // The size test must come first, since std::equal reads maker.size() characters of model. Case
    // is ignored: for maker "TOVIRA", "Tovira X" stays alone and "X" becomes "TOVIRA X".
    if (model.size() >= maker.size() &&
        std::equal(maker.begin(), maker.end(), model.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return model;
    return maker + " " + model;
}

} // namespace tovweb
