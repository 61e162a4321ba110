/*
 * MaintenanceFixture.cpp - the headless window over the simulated printer.
 */

#include "MaintenanceFixture.h"

// Supplies the expected data the tests share: the printer's answers by exact command bytes, the
// read report built from an answer's byte count, and the text field ids taken from the window
// contract, so a text control added there is covered too.
std::map<std::string, std::string> PrinterAnswers()
{
    return {
        {kUsbOpenSession, "PEM2"},     {kUsbCloseSession, "PEM0"},   {kUsbReadType, "TOVIRA T2"},
        {kUsbReadSerial, "SN00042"},   {kUsbReadKey, "KN17"},        {kUsbReadFirmware, "FW 3.10"},
        {kUsbEject, "EJECTED"},        {kUsbMagRead, "OK"},          {kUsbReadTrack1, "%B1234^T1?"},
        {kUsbReadTrack2, ";5678=22?"}, {kUsbReadTrack3, ";333333?"}, {kUsbMagWrite, "WRITTEN"},
        {"\033Rfv\r", "FW 3.10"},
    };
}

std::string ReadReport(const std::string &answer)
{
    return "Read " + std::to_string(answer.size()) + " character : " + answer +
           " from bulk endpoint\n";
}

std::vector<std::int32_t> TextFieldIds()
{
    std::vector<std::int32_t> ids;
    for (const TovContractControl &c : kTovContract)
        if (c.kind != TovControlKind::CheckBox) ids.push_back(c.id);
    return ids;
}
