// The service tables: every slot the module calls is filled, every reserved slot is empty,
// and the object table hangs off the host table.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "host_tables.h"

namespace {

// The tables are packed: reserved slot arrays are compared as bytes, never bound to references.
template <typename T> bool zero_bytes(const T &table, size_t offset, size_t size) {
    // Works on the raw bytes of the whole table, so it needs no knowledge of a member's type or
    // alignment. An offset and size of a member keep the reads inside the table.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(&table) + offset;
    for (size_t i = 0; i < size; ++i)
        if (p[i])
            return false;
    return true;
}
// Turns a member name into its offset and size, so a packed member is not itself passed to a
// function. The table argument must be a pointer, as its type is taken with decltype and the
// pointer removed. The member must be an array or a whole object for sizeof to cover all its
// slots.
#define RESERVED_EMPTY(table, member)                                                                                  \
    zero_bytes(*(table), offsetof(std::remove_pointer_t<decltype(table)>, member), sizeof((table)->member))

// Guards the layout the host shares with its modules. A module calls through a slot without a
// shown check for null, so an unfilled slot would crash it at the call, far from the cause. A
// value in a reserved slot would mean that something was stored in the wrong place.
TEST(HostTables, EveryUsedSlotFilledReservedSlotsEmpty) {
    const HostInterface *t = host::tables_build();
    ASSERT_NE(t, nullptr);
    // The slots have different function types, so each is cast to a plain pointer to fit one
    // array. A slot newly used by a module has to be added here by hand, otherwise this test does
    // not watch it.
    const void *used[] = {reinterpret_cast<const void *>(t->GetHostValue),
                          reinterpret_cast<const void *>(t->ExtractAddress),
                          reinterpret_cast<const void *>(t->NextListAddress),
                          reinterpret_cast<const void *>(t->ExtractAddressName),
                          reinterpret_cast<const void *>(t->GetUserMailDirectory),
                          reinterpret_cast<const void *>(t->VerifyUserPassword),
                          reinterpret_cast<const void *>(t->ReplaceIniSection),
                          reinterpret_cast<const void *>(t->CloseQueueJob),
                          reinterpret_cast<const void *>(t->DisposeQueueJob),
                          reinterpret_cast<const void *>(t->OpenQueueJob),
                          reinterpret_cast<const void *>(t->AddJobRecipient),
                          reinterpret_cast<const void *>(t->WriteJobText),
                          reinterpret_cast<const void *>(t->LookupLocalUser),
                          reinterpret_cast<const void *>(t->OpenMailbox),
                          reinterpret_cast<const void *>(t->CloseMailbox),
                          reinterpret_cast<const void *>(t->RunHostUtility),
                          reinterpret_cast<const void *>(t->MakeDateHeader),
                          reinterpret_cast<const void *>(t->CreateStatisticsPanel),
                          reinterpret_cast<const void *>(t->AddStatistic),
                          reinterpret_cast<const void *>(t->UpdateStatistic),
                          reinterpret_cast<const void *>(t->LogSystemMessage),
                          reinterpret_cast<const void *>(t->ExpandPath),
                          reinterpret_cast<const void *>(t->DecodeHeaderWords),
                          reinterpret_cast<const void *>(t->RaiseEvent),
                          reinterpret_cast<const void *>(t->ParseDateText),
                          reinterpret_cast<const void *>(t->AdjustDate)};
    // The number in the message is the position in the list above, counted from 0, and not the
    // slot's position in the table. For example, #3 is ExtractAddressName.
    for (size_t i = 0; i < sizeof used / sizeof used[0]; ++i)
        EXPECT_NE(used[i], nullptr) << "host slot #" << i;
    // The checks are joined into one condition and stop at the first array that is not empty, so a
    // failure does not name the array. Split the condition to find it.
    EXPECT_TRUE(RESERVED_EMPTY(t, r0) && RESERVED_EMPTY(t, r3) && RESERVED_EMPTY(t, r8) && RESERVED_EMPTY(t, r11) &&
                RESERVED_EMPTY(t, r14) && RESERVED_EMPTY(t, r20) && RESERVED_EMPTY(t, r22) && RESERVED_EMPTY(t, r29) &&
                RESERVED_EMPTY(t, r40) && RESERVED_EMPTY(t, r50) && RESERVED_EMPTY(t, r52) && RESERVED_EMPTY(t, r81) &&
                RESERVED_EMPTY(t, r83) && RESERVED_EMPTY(t, r86) && RESERVED_EMPTY(t, r90) && RESERVED_EMPTY(t, r151) &&
                RESERVED_EMPTY(t, r176) && RESERVED_EMPTY(t, r179) && RESERVED_EMPTY(t, r226));

    // The object table is reached through this pointer alone. The test module copies the host
    // table in _cpmi_init and follows the copied pointer later, so the object table must stay in
    // place after tables_build returns.
    const HostObjectInterface *o = t->objects;
    ASSERT_NE(o, nullptr);
    // The same check for the second table, with its own list. Messages say "object slot" so that a
    // failure is not mistaken for one in the host table.
    const void *objects_used[] = {reinterpret_cast<const void *>(o->CreateObject),
                                  reinterpret_cast<const void *>(o->ReleaseObject),
                                  reinterpret_cast<const void *>(o->GetObjectString),
                                  reinterpret_cast<const void *>(o->GetObjectInt),
                                  reinterpret_cast<const void *>(o->SetObjectValue),
                                  reinterpret_cast<const void *>(o->SetObjectInt),
                                  reinterpret_cast<const void *>(o->ObjectCommand),
                                  reinterpret_cast<const void *>(o->CreateChildObject),
                                  reinterpret_cast<const void *>(o->DestroyObject),
                                  reinterpret_cast<const void *>(o->OpenObjectProperties),
                                  reinterpret_cast<const void *>(o->CloseObjectProperties),
                                  reinterpret_cast<const void *>(o->RegisterObjectClass),
                                  reinterpret_cast<const void *>(o->DefaultClassHandler),
                                  reinterpret_cast<const void *>(o->OpenConfigObject)};
    for (size_t i = 0; i < sizeof objects_used / sizeof objects_used[0]; ++i)
        EXPECT_NE(objects_used[i], nullptr) << "object slot #" << i;
    EXPECT_TRUE(RESERVED_EMPTY(o, r0) && RESERVED_EMPTY(o, r5) && RESERVED_EMPTY(o, r14) && RESERVED_EMPTY(o, r17) &&
                RESERVED_EMPTY(o, r19) && RESERVED_EMPTY(o, r29) && RESERVED_EMPTY(o, r33) && RESERVED_EMPTY(o, r36) &&
                RESERVED_EMPTY(o, r49));
}

// Calls through the table instead of the host functions, so the functions a module really reaches
// are tested. A null argument must give the failure answer 0 and not a crash, because the module
// on the other side cannot catch one.
TEST(HostTables, ShimsAnswerFailureForNullArguments) {
    const HostInterface *t = host::tables_build();
    EXPECT_EQ(t->ReplaceIniSection(nullptr, "x"), 0);
    EXPECT_EQ(t->ExpandPath(nullptr, "x", 10), 0);
    EXPECT_EQ(t->AddStatistic(nullptr, "x", 1, 0, 4, 1), 0);
    // This slot returns nothing, so the test passes by coming back from the call.
    t->UpdateStatistic(nullptr, 1, 1);
    // Both the class name and the place for the new handle are null, so the shim must not write a
    // result before it has checked its arguments.
    EXPECT_EQ(t->objects->CreateObject(nullptr, "x", nullptr, 0), 0);
    // Object 0 is itself valid for a "Print" command, as the object tests show, so here it is the
    // null command that must lead to 0.
    EXPECT_EQ(t->objects->ObjectCommand(0, nullptr, nullptr, 0, 0, 0, 0), 0);
}

} // namespace
