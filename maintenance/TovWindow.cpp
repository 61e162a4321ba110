/*
 * TovWindow.cpp - command ids as text and the delivery of a window's commands.
 */

#include "TovWindow.h"

#include <QByteArray>

/*
 * 'TovFourCCText()' - the four characters of a command id.
 */
std::string TovFourCCText(TovCommandId code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; i++)
        text[std::size_t(i)] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

/*
 * 'TovFourCCFromText()' - the command id of a four-character text.
 */
std::optional<TovCommandId> TovFourCCFromText(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    if (text.size() != 4 || bytes.size() != 4) return std::nullopt;
    TovCommandId value = 0;
    for (char c : bytes)
        value = (value << 8) | TovCommandId(std::uint8_t(c));
    return value;
}

/*
 * 'TovWindow::sendCommand()' - gives a command to the handler and, when the handler
 * does not take it, to the window's default handling.
 */
bool TovWindow::sendCommand(TovCommandId command)
{
    const bool handled = mHandler != nullptr && mHandler(*this, command);
    if (!handled) defaultCommand(command);
    return handled;
}
