// The service tables: every slot the module calls is filled, every reserved slot is empty,
// and the object table hangs off the host table. Built when the mail services are present.
#include <gtest/gtest.h>

#ifdef HOST_TEST_HAVE_MAIL
#include <cstring>

#include "host_tables.h"

namespace {

template <size_t N> bool all_null(void *const (&slots)[N]) {
    for (void *s : slots)
        if (s)
            return false;
    return true;
}

TEST(HostTables, EveryUsedSlotFilledReservedSlotsEmpty) {
    const HostInterface *t = host::tables_build();
    ASSERT_NE(t, nullptr);
    const void *used[] = {
        reinterpret_cast<const void *>(t->GetHostValue), reinterpret_cast<const void *>(t->ExtractAddress),
        reinterpret_cast<const void *>(t->NextListAddress), reinterpret_cast<const void *>(t->ExtractAddressName),
        reinterpret_cast<const void *>(t->GetUserMailDirectory),
        reinterpret_cast<const void *>(t->VerifyUserPassword), reinterpret_cast<const void *>(t->ReplaceIniSection),
        reinterpret_cast<const void *>(t->CloseQueueJob), reinterpret_cast<const void *>(t->DisposeQueueJob),
        reinterpret_cast<const void *>(t->OpenQueueJob), reinterpret_cast<const void *>(t->AddJobRecipient),
        reinterpret_cast<const void *>(t->WriteJobText), reinterpret_cast<const void *>(t->LookupLocalUser),
        reinterpret_cast<const void *>(t->OpenMailbox), reinterpret_cast<const void *>(t->CloseMailbox),
        reinterpret_cast<const void *>(t->RunHostUtility), reinterpret_cast<const void *>(t->MakeDateHeader),
        reinterpret_cast<const void *>(t->CreateStatisticsPanel), reinterpret_cast<const void *>(t->AddStatistic),
        reinterpret_cast<const void *>(t->UpdateStatistic), reinterpret_cast<const void *>(t->LogSystemMessage),
        reinterpret_cast<const void *>(t->ExpandPath), reinterpret_cast<const void *>(t->DecodeHeaderWords),
        reinterpret_cast<const void *>(t->RaiseEvent), reinterpret_cast<const void *>(t->ParseDateText),
        reinterpret_cast<const void *>(t->AdjustDate)};
    for (size_t i = 0; i < sizeof used / sizeof used[0]; ++i)
        EXPECT_NE(used[i], nullptr) << "host slot #" << i;
    EXPECT_TRUE(all_null(t->r0) && all_null(t->r3) && all_null(t->r8) && all_null(t->r11) && all_null(t->r14) &&
                all_null(t->r20) && all_null(t->r22) && all_null(t->r29) && all_null(t->r40) && all_null(t->r50) &&
                all_null(t->r52) && all_null(t->r81) && all_null(t->r83) && all_null(t->r86) && all_null(t->r90) &&
                all_null(t->r151) && all_null(t->r176) && all_null(t->r179) && all_null(t->r226));

    const HostObjectInterface *o = t->objects;
    ASSERT_NE(o, nullptr);
    const void *objects_used[] = {
        reinterpret_cast<const void *>(o->CreateObject), reinterpret_cast<const void *>(o->ReleaseObject),
        reinterpret_cast<const void *>(o->GetObjectString), reinterpret_cast<const void *>(o->GetObjectInt),
        reinterpret_cast<const void *>(o->SetObjectValue), reinterpret_cast<const void *>(o->SetObjectInt),
        reinterpret_cast<const void *>(o->ObjectCommand), reinterpret_cast<const void *>(o->CreateChildObject),
        reinterpret_cast<const void *>(o->DestroyObject), reinterpret_cast<const void *>(o->OpenObjectProperties),
        reinterpret_cast<const void *>(o->CloseObjectProperties),
        reinterpret_cast<const void *>(o->RegisterObjectClass),
        reinterpret_cast<const void *>(o->DefaultClassHandler), reinterpret_cast<const void *>(o->OpenConfigObject)};
    for (size_t i = 0; i < sizeof objects_used / sizeof objects_used[0]; ++i)
        EXPECT_NE(objects_used[i], nullptr) << "object slot #" << i;
    EXPECT_TRUE(all_null(o->r0) && all_null(o->r5) && all_null(o->r14) && all_null(o->r17) && all_null(o->r19) &&
                all_null(o->r29) && all_null(o->r33) && all_null(o->r36) && all_null(o->r49));
}

TEST(HostTables, ShimsAnswerFailureForNullArguments) {
    const HostInterface *t = host::tables_build();
    EXPECT_EQ(t->ReplaceIniSection(nullptr, "x"), 0);
    EXPECT_EQ(t->ExpandPath(nullptr, "x", 10), 0);
    EXPECT_EQ(t->AddStatistic(nullptr, "x", 1, 0, 4, 1), 0);
    t->UpdateStatistic(nullptr, 1, 1);
    EXPECT_EQ(t->objects->CreateObject(nullptr, "x", nullptr, 0), 0);
    EXPECT_EQ(t->objects->ObjectCommand(0, nullptr, nullptr, 0, 0, 0, 0), 0);
}

} // namespace
#endif
