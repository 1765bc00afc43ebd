/* The per-address session limit: how many sessions each client address holds, so that one
 * address cannot take every session slot. Counts live under lock 4 (the session count), which
 * the caller holds for every call here.
 */
#pragma once

namespace cp {

// Takes one session slot for `address` when it holds fewer than `limit`; true when taken.
// A limit of 0 or less means no limit (the slot is still counted). Lock 4 held.
bool address_slot_take_locked(const char *address, int limit);
// Gives back a slot taken for `address`. Lock 4 held.
void address_slot_give_back_locked(const char *address);
// The slots `address` holds now (tests and diagnostics). Lock 4 held.
int address_slots_locked(const char *address);

} // namespace cp
