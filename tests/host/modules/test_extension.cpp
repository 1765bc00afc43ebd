// An Event Daemon extension for the host's tests. The block is an int counter that every
// call increments; the answer is TEST_ANSWER times the event number (0 answers nothing).
#include "corvane/events.h"

extern "C" __attribute__((visibility("default"))) int corvane_event(int event_class, int event, void *block,
                                                                     int flag) {
    ++*static_cast<int *>(block);
    return TEST_ANSWER * event;
}
