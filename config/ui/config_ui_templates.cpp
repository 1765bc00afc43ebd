// The module's dialog templates handed to the UI library in its own form.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/ui/config_ui.h"
#include "resources/dialogs.h"

namespace cp {
namespace {

// Translates a dialog template into the UI library's struct on its first request and hands out the
// same copy from then on. The name is resolved to a source template, whose address is the cache
// key. Each Converted owns the control array that its tmpl points into, so both live until the
// static cache is destroyed.
struct Converted {
    std::vector<WkuiControl> controls;
    WkuiTemplate tmpl{};
};

int kind_of(ControlKind kind) {
    switch (kind) {
    case ControlKind::Edit: return WKUI_EDIT;
    case ControlKind::Check: return WKUI_CHECK;
    case ControlKind::Radio: return WKUI_RADIO;
    case ControlKind::Button: return WKUI_BUTTON;
    case ControlKind::Static: return WKUI_STATIC;
    case ControlKind::List: return WKUI_LIST;
    case ControlKind::Header: return WKUI_HEADER;
    case ControlKind::Group: return WKUI_GROUP;
    case ControlKind::MultiLineEdit: return WKUI_MULTILINE_EDIT;
    }
    return WKUI_STATIC;
}

} // namespace

const WkuiTemplate *ui_template(const char *name) {
    static std::mutex mutex;
    static std::map<const DialogTemplate *, std::unique_ptr<Converted>> cache;
    const DialogTemplate *source = dialog_template(name);
    if (!source)
        return nullptr;
    std::lock_guard lock(mutex);
    auto &slot = cache[source];
    if (!slot) {
        slot = std::make_unique<Converted>();
        for (int i = 0; i < source->count; ++i) {
            const DialogControl &c = source->controls[i];
            slot->controls.push_back({c.id, kind_of(c.kind), c.label, c.group});
        }
        // Set only after the last push_back: a growing vector moves its storage, and a pointer
        // taken earlier would dangle.
        slot->tmpl = {source->name, source->title, slot->controls.data(), static_cast<int>(slot->controls.size())};
    }
    return &slot->tmpl;
}

} // namespace cp
