/*
 * TovAnswer.cpp - reading one answer of the printer packet by packet.
 */

#include "TovAnswer.h"

#include <algorithm>
#include <cstring>

namespace
{

/* Packets read for one answer at most: a printer that never stops talking is cut. */
constexpr int kMaxPackets = 64;

} // namespace

bool TovKeepPacket(char *answer, std::size_t &held, const char *packet, std::size_t size)
{
    const std::size_t got = std::min(size, kTovReadPacket);
    const std::size_t room = held < kTovMaxAnswer ? kTovMaxAnswer - held : 0;
    const std::size_t kept = std::min(got, room);
    if (kept > 0) std::memcpy(answer + held, packet, kept);
    held += kept;
    return got == kTovReadPacket;
}

bool TovReadAnswer(const std::function<long(char *, std::size_t)> &read, std::string &answer)
{
    char kept[kTovMaxAnswer];
    std::size_t held = 0;
    char packet[kTovReadPacket];
    for (int i = 0; i < kMaxPackets; i++) {
        const long n = read(packet, sizeof packet);
        if (n < 0 && i == 0) {
            answer.clear();
            return false;
        }
        if (n <= 0 || !TovKeepPacket(kept, held, packet, static_cast<std::size_t>(n))) break;
    }
    answer.assign(kept, held);
    return true;
}
