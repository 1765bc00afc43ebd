// The per-address session counts: a limit per address, other addresses unaffected, slots that
// come back, and no limit at 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admission/address_limit.h"

namespace cp {
namespace {

TEST(AddressLimit, EachAddressHoldsUpToItsLimit) {
    struct Step {
        const char *action; // "take" or "give"
        const char *address;
        int limit;
        bool taken;     // for "take"
        int held_after; // slots of `address` after the step
    };
    const Step steps[] = {
        {"take", "10.0.0.1", 2, true, 1},  {"take", "10.0.0.1", 2, true, 2},
        {"take", "10.0.0.1", 2, false, 2}, {"take", "10.0.0.2", 2, true, 1},
        {"give", "10.0.0.1", 0, false, 1}, {"take", "10.0.0.1", 2, true, 2},
        {"take", "10.0.0.1", 0, true, 3},  {"take", "10.0.0.1", 3, false, 3},
        {"give", "10.0.0.1", 0, false, 2}, {"give", "10.0.0.1", 0, false, 1},
        {"give", "10.0.0.1", 0, false, 0}, {"give", "10.0.0.1", 0, false, 0},
        {"give", "10.0.0.2", 0, false, 0}, {"take", "10.0.0.1", 1, true, 1},
        {"give", "10.0.0.1", 0, false, 0},
    };
    int n = 0;
    for (const auto &step : steps) {
        ++n;
        if (std::string(step.action) == "take")
            EXPECT_EQ(address_slot_take_locked(step.address, step.limit), step.taken) << "step " << n;
        else
            address_slot_give_back_locked(step.address);
        EXPECT_EQ(address_slots_locked(step.address), step.held_after) << "step " << n;
    }
}

} // namespace
} // namespace cp
