// Alerts: the template and item list read from the application's resources, the static text
// with its "^0".."^3" parameters filled in, shown by the UI backend.
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/Diagnostics.h"
#include "dialogs/AlertModel.h"
#include "events/UiBackend.h"
#include "resources/AppResources.h"
#include "resources/MacRoman.h"

namespace vorlane::dialogs {
namespace {

constexpr ResType kAlertType = FourCC("ALRT");
constexpr ResType kItemListType = FourCC("DITL");

// Shared by ParamText, which fills it, and WithParams, which reads it. The texts start empty and
// stay set from one alert to the next until ParamText replaces them.
std::array<std::string, 4>& Params() {
    static std::array<std::string, 4> params;
    return params;
}

// Makes one pass over the template and never rescans what it inserts, so a parameter that itself
// contains "^1" appears as written. A caret at the end, or before anything but 0 to 3, is copied
// as it is: with parameter 0 set to "Tune", "^0 ^7^" becomes "Tune ^7^".
std::string WithParams(std::string text) {
    const auto& params = Params();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3') {
            out += params[static_cast<size_t>(text[i + 1] - '0')];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The -1 cannot be mistaken for a button, since items are numbered from 1.
DialogItemIndex Cannot(SInt16 alertID, const char* why) {
    vorlane::diag::Linef("alert %d cannot be shown: %s", alertID, why);
    std::fflush(stderr);
    return -1;
}

DialogItemIndex Run(SInt16 alertID, SInt16 kind) {
    namespace res = vorlane::resources;
    auto alertResource = res::GetAppResource(kAlertType, alertID);
    if (!alertResource)
        return Cannot(alertID, "its resource is missing");
    auto alert = ParseAlert(alertResource->data);
    if (!alert)
        return Cannot(alertID, "its resource is damaged");
    auto listResource = res::GetAppResource(kItemListType, alert->itemListID);
    if (!listResource)
        return Cannot(alertID, "its item list is missing");
    auto items = ParseItemList(listResource->data);
    if (!items)
        return Cannot(alertID, "its item list is damaged");

    std::string text;
    // These pointers go into the strings held by items, so items must not grow, shrink or be
    // destroyed before the backend call returns.
    std::vector<const char*> buttons;
    std::vector<SInt16> buttonItems;
    for (size_t i = 0; i < items->size(); ++i) {
        DialogItem& item = (*items)[i];
        if (item.kind == kStaticTextItem) {
            item.text = WithParams(std::move(item.text));
            // The newline goes in only once there is text, so empty static items at the start
            // leave no blank line.
            if (!text.empty())
                text += '\n';
            text += item.text;
        } else if (item.kind == kButtonItem) {
            buttons.push_back(item.text.c_str());
            // Numbers count every item, not just buttons: a static text followed by two buttons
            // gives 2 and 3.
            buttonItems.push_back(static_cast<SInt16>(i + 1));
        }
    }
    const VLUiAlert shown{kind,
                          text.c_str(),
                          buttons.data(),
                          static_cast<SInt32>(buttons.size()),
                          buttonItems.data(),
                          DefaultItem(*alert)};
    return vorlane::events::UiBackend().alert(&shown);
}

}  // namespace
}  // namespace vorlane::dialogs

using vorlane::dialogs::Run;

DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP) {
    return Run(alertID, kAlertPlainAlert);
}
DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP) {
    return Run(alertID, kAlertStopAlert);
}
DialogItemIndex NoteAlert(SInt16 alertID, ModalFilterUPP) {
    return Run(alertID, kAlertNoteAlert);
}
DialogItemIndex CautionAlert(SInt16 alertID, ModalFilterUPP) {
    return Run(alertID, kAlertCautionAlert);
}

void ParamText(ConstStr255Param param0, ConstStr255Param param1, ConstStr255Param param2,
               ConstStr255Param param3) {
    const ConstStr255Param given[] = {param0, param1, param2, param3};
    auto& params = vorlane::dialogs::Params();
    for (size_t i = 0; i < 4; ++i) {
        // The first byte is the length and the text follows it. An empty string therefore clears
        // its parameter, while nil keeps the old one.
        if (given[i])
            params[i] = vorlane::resources::MacRomanToUtf8(
                std::span<const uint8_t>(given[i] + 1, given[i][0]));
    }
}
