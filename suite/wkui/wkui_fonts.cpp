// Dialog heading font: kept for the pages rendered by the local web console.
#include <atomic>

#include "platform/wkui.h"

namespace {
std::atomic<intptr_t> g_heading_font{0};
}

extern "C" void set_headctrl_font(intptr_t font) { g_heading_font.store(font); }
