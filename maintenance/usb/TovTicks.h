/*
 * TovTicks.h - the utility's one clock.
 *
 * Every wait of the maintenance utility is a number of ticks of 1/60 s and
 * goes through TovDelay: the link's waits between transfers and the pause of
 * the firmware download alike.  Tests install a hook in place of the real
 * wait, so that no test sleeps and the waits can be counted.
 */

#pragma once

/* Ticks per second (kTovTicksPerSecond) and the firmware pause in ticks: the
 * maintenance core's, which the printer application counts in the same ticks. */
#include <TovMaintenanceOps.h>

/*
 * Waits that many ticks.  *finalTicks (when not null) receives the tick
 * count after the wait: ticks since the clock was first used, or the value
 * that the installed hook gives.
 */
void TovDelay(unsigned long ticks, unsigned long *finalTicks);

/*
 * A replacement for the real wait: called with the ticks asked for, the
 * caller's finalTicks pointer (may be null) and the context given with it.
 */
using TovDelayHook = void (*)(unsigned long ticks, unsigned long *finalTicks, void *context);

/* Installs the hook (null restores the real wait). */
void TovSetDelayHook(TovDelayHook hook, void *context);
