// Loads the application's resources the way the program does, in a process of its own, and
// prints what came of it:
//   resource_probe menubar ID           the menus of menu bar ID, or "nil" with the errors
//   resource_probe alert KIND ID [P0]   the item that answered alert ID (KIND: plain, stop,
//                                       note, caution), "^0" set to P0 when given
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/Dialogs.h"
#include "memory/Memory.h"
#include "menus/MenuModel.h"
#include "resources/AppResources.h"

namespace {

int MenuBar(SInt16 id) {
    Handle list = GetNewMBar(id);
    if (!list) {
        std::printf("nil ResError %d MemError %d\n", ResError(), MemError());
        return 0;
    }
    SetMenuBar(list);
    const Size count = GetHandleSize(list) / static_cast<Size>(sizeof(MenuRef));
    for (Size m = 0; m < count; ++m) {
        MenuRef menu = reinterpret_cast<MenuRef*>(*list)[m];
        std::printf("menu %d \"%s\" %s\n", menu->id, menu->title.c_str(),
                    menu->enabled ? "on" : "off");
        for (size_t i = 0; i < menu->items.size(); ++i) {
            const auto& item = menu->items[i];
            std::printf("item %zu \"%s\" key %d %s\n", i + 1, item.text.c_str(), item.commandKey,
                        item.separator ? "separator"
                        : item.enabled ? "on"
                                       : "off");
        }
    }
    DisposeHandle(list);
    return 0;
}

int ShowAlert(const std::string& kind, SInt16 id, const char* param0) {
    if (param0) {
        unsigned char p[256];
        const size_t n = std::strlen(param0) > 255 ? 255 : std::strlen(param0);
        p[0] = static_cast<unsigned char>(n);
        std::memcpy(p + 1, param0, n);
        ParamText(p, nullptr, nullptr, nullptr);
    }
    DialogItemIndex hit = 0;
    if (kind == "stop") {
        hit = StopAlert(id, nullptr);
    } else if (kind == "note") {
        hit = NoteAlert(id, nullptr);
    } else if (kind == "caution") {
        hit = CautionAlert(id, nullptr);
    } else {
        hit = Alert(id, nullptr);
    }
    std::printf("hit %d\n", hit);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "menubar") == 0)
        return MenuBar(static_cast<SInt16>(std::atoi(argv[2])));
    if (argc >= 4 && std::strcmp(argv[1], "alert") == 0)
        return ShowAlert(argv[2], static_cast<SInt16>(std::atoi(argv[3])),
                         argc >= 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: resource_probe menubar ID | alert KIND ID [P0]\n");
    return 2;
}
