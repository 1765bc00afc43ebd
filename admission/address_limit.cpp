// The per-address session counts behind the address limit of admission. An address with no
// running session has no entry, so the map holds at most one entry per running session.
#include "admission/address_limit.h"

#include <string>
#include <unordered_map>

namespace cp {
namespace {

std::unordered_map<std::string, int> &counts() {
    static std::unordered_map<std::string, int> map;
    return map;
}

} // namespace

bool address_slot_take_locked(const char *address, int limit) {
    auto &map = counts();
    auto found = map.find(address);
    const int held = found == map.end() ? 0 : found->second;
    if (limit > 0 && held >= limit)
        return false;
    map[address] = held + 1;
    return true;
}

void address_slot_give_back_locked(const char *address) {
    auto found = counts().find(address);
    if (found == counts().end())
        return;
    if (--found->second <= 0)
        counts().erase(found);
}

int address_slots_locked(const char *address) {
    auto found = counts().find(address);
    return found == counts().end() ? 0 : found->second;
}

} // namespace cp
