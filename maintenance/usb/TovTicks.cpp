/*
 * TovTicks.cpp - the tick wait of the utility and its test hook.
 */

#include "TovTicks.h"

#include <chrono>
#include <thread>

namespace
{

TovDelayHook gDelayHook = nullptr; /* replacement wait installed by a test */
void *gDelayContext = nullptr;     /* its context */

/* The moment the clock was first used. */
std::chrono::steady_clock::time_point ClockStart()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

/* Ticks of 1/60 s since the clock was first used. */
unsigned long TickCount()
{
    const auto elapsed = std::chrono::steady_clock::now() - ClockStart();
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
        static_cast<long long>(kTovTicksPerSecond) / 1000000);
}

} // namespace

/* Waits that many ticks, or hands the wait to the installed hook. */
void TovDelay(unsigned long ticks, unsigned long *finalTicks)
{
    if (gDelayHook != nullptr) {
        gDelayHook(ticks, finalTicks, gDelayContext);
        return;
    }
    ClockStart();
    std::this_thread::sleep_for(std::chrono::microseconds(
        static_cast<long long>(ticks) * 1000000 / static_cast<long long>(kTovTicksPerSecond)));
    if (finalTicks != nullptr) *finalTicks = TickCount();
}

/* Installs the replacement wait (null restores the real one). */
void TovSetDelayHook(TovDelayHook hook, void *context)
{
    gDelayHook = hook;
    gDelayContext = context;
}
