// Dialog Manager alerts, built from the application's "ALRT" and "DITL" resources and shown
// by the UI backend (headless: the alert's text goes to standard error).
#pragma once

#include "core/MacTypes.h"
#include "events/Events.h"

VL_EXTERN_C_BEGIN

typedef struct OpaqueDialogPtr* DialogRef;
typedef DialogRef DialogPtr;
typedef SInt16 DialogItemIndex;

typedef Boolean (*ModalFilterProcPtr)(DialogRef theDialog, EventRecord* theEvent,
                                      DialogItemIndex* itemHit);
typedef ModalFilterProcPtr ModalFilterUPP;

enum {
    kAlertStopAlert = 0,
    kAlertNoteAlert = 1,
    kAlertCautionAlert = 2,
    kAlertPlainAlert = 3,
};

// Shows alert alertID modally until it is dismissed; the item number of the button that
// dismissed it. -1 when the alert cannot be had (one line on standard error says which).
// The filter procedure is not called: the UI backend runs the alert.
DialogItemIndex Alert(SInt16 alertID, ModalFilterUPP modalFilter);
DialogItemIndex StopAlert(SInt16 alertID, ModalFilterUPP modalFilter);
DialogItemIndex NoteAlert(SInt16 alertID, ModalFilterUPP modalFilter);
DialogItemIndex CautionAlert(SInt16 alertID, ModalFilterUPP modalFilter);

// Texts that replace "^0" to "^3" in the static text of the alerts shown from now on; nil
// leaves that one as it was.
void ParamText(ConstStr255Param param0, ConstStr255Param param1, ConstStr255Param param2,
               ConstStr255Param param3);

VL_EXTERN_C_END
