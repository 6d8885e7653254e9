// The application shell: start-up, the event loop, the menu bar and its commands, the four
// required Apple events and the open dialog.
#include "Vorlane.h"
#include "apple_events/AppleEvents.h"
#include "dialogs/Dialogs.h"
#include "events/Events.h"
#include "files/Files.h"
#include "gestalt/Gestalt.h"
#include "memory/Memory.h"
#include "menus/Menus.h"
#include "movies/Movies.h"
#include "navigation/Navigation.h"
#include "process/Processes.h"
#include "quickdraw/QuickDraw.h"

// Resource ids without a named constant of their own.
enum {
    // Resource ids need to differ only within one type, so the menu bar (MBAR) and the start-up
    // alert (ALRT) can both be 128.
    kMenuBarID = 128,
    kStartupAlertID = 128,
    kAboutAlertID = 129,
};

// The Finder type of preferences files, which are never played.
const OSType kPreferencesFileType = VL_FOURCC('p', 'r', 'e', 'f');

// Set by the File menu's Quit and by HandleQuit. The loop in main tests it between events, so
// whatever command or Apple event set it is completed before the program ends.
Boolean gDone = false;
BitMap gScreenbits;

OSErr Initialize(void);
OSErr MenuBarInit(void);
OSErr DispatchMenuChoice(SInt32 menuChoice);
OSErr InstallRequiredAppleEvents(void);
OSErr HandleOApp(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandleODoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandlePDoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr HandleQuit(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon);
OSErr GetSoundToPlay(FSSpec* fileToPlay);

int main(void) {
    OSErr err;
    EventRecord theEvent;
    Boolean gotEvent;
    short thePart;
    WindowRef theWindow;

    err = Initialize();
    // ExitToShell does not return, so the event loop is never entered with some handlers missing
    // or without a menu bar.
    if (err != noErr) {
        StopAlert(kStartupAlertID, NULL);
        ExitToShell();
    }

    while (!gDone) {
        // The sleep value is in ticks of about a sixtieth of a second, so an idle program yields
        // for up to roughly a sixth of a second. A null event gives false and just leads to
        // another test of gDone.
        gotEvent = WaitNextEvent(everyEvent, &theEvent, 10, NULL);
        if (gotEvent) {
            switch (theEvent.what) {
                case kHighLevelEvent:
                    // Runs the installed handler before returning. For open-documents that
                    // includes the whole playback, so the loop takes no further event until
                    // HandleODoc is finished.
                    AEProcessAppleEvent(&theEvent);
                    break;

                case mouseDown:
                    thePart = FindWindow(theEvent.where, &theWindow);
                    // Clicks outside the menu bar are ignored. MenuSelect tracks the mouse until
                    // the button is released and gives 0 when no item was chosen, which
                    // DispatchMenuChoice accepts.
                    if (thePart == inMenuBar) {
                        DispatchMenuChoice(MenuSelect(theEvent.where));
                    }
                    break;

                case keyDown:
                    // Plain typing does nothing. The character code is the low byte of the
                    // message, hence the mask; MenuKey turns it into the same packed menu and item
                    // value that MenuSelect returns, so both paths share one dispatcher.
                    if (theEvent.modifiers & cmdKey) {
                        DispatchMenuChoice(
                            MenuKey((CharParameter)(theEvent.message & charCodeMask)));
                    }
                    break;

                default:
                    break;
            }
        }
    }

    return 0;
}

// The handlers come before the menu bar, and both before the first event is taken.
OSErr Initialize(void) {
    OSErr err = noErr;

    InitCursor();
    EnterMovies();
    GetQDGlobalsScreenBits(&gScreenbits);

    err = InstallRequiredAppleEvents();
    if (err == noErr) {
        err = MenuBarInit();
    }

    return err;
}

// Loads the menus, adapts the File menu to the system's layout and draws the bar. Each stage runs
// only if the previous one succeeded, and an error here makes Initialize fail and the program
// stop.
OSErr MenuBarInit(void) {
    OSErr err = noErr;
    Handle theMenuBar;
    MenuHandle theFileMenu = NULL;
    SInt32 response;

    theMenuBar = GetNewMBar(kMenuBarID);
    if (theMenuBar == NULL) {
        // A missing resource is reported with this same code, as GetNewMBar returns just NULL for
        // failure.
        err = memFullErr;
    }

    if (err == noErr) {
        // GetMenuHandle searches the current menu list, so the loaded bar has to be made current
        // before the File menu can be looked up.
        SetMenuBar(theMenuBar);
        theFileMenu = GetMenuHandle(kFileMenu);
        if (theFileMenu == NULL) {
            err = memFullErr;
        }
    }

    if (err == noErr) {
        // Under the Aqua layout the system menu has Quit: drop ours and its separator, the
        // higher item first so that both numbers name the items as loaded.
        err = Gestalt(gestaltMenuMgrAttr, &response);
        if (err == noErr && (response & gestaltMenuMgrAquaLayoutMask) != 0) {
            DeleteMenuItem(theFileMenu, kQuitItem);
            DeleteMenuItem(theFileMenu, kSeparatorItem);
        }
        // Drawn after the deletions so that the bar reflects the final menus. This line also runs
        // when Gestalt failed, but that error is still returned.
        DrawMenuBar();
    }

    return err;
}

// menuChoice holds the menu id in its high half and the item number in its low half.
OSErr DispatchMenuChoice(SInt32 menuChoice) {
    OSErr err = noErr;
    SInt16 theMenu;
    SInt16 theMenuItem;
    FSSpec fileToPlay;

    if (menuChoice != 0) {
        // For Open in the File menu the choice is 0x00810001: the shift gives 0x81, which is 129
        // or kFileMenu, and the mask gives 1, which is kOpenItem.
        theMenu = (SInt16)(menuChoice >> 16);
        theMenuItem = (SInt16)(menuChoice & 0xFFFF);

        switch (theMenu) {
            case kAppleMenu:
                if (theMenuItem == kAbout) {
                    Alert(kAboutAlertID, NULL);
                }
                break;

            case kFileMenu:
                switch (theMenuItem) {
                    case kOpenItem:
                        err = GetSoundToPlay(&fileToPlay);
                        break;

                    // Reached while the File menu still has its own Quit. Where MenuBarInit
                    // removed that item, the system's Quit arrives as an Apple event and
                    // HandleQuit sets the same flag.
                    case kQuitItem:
                        gDone = true;
                        break;

                    default:
                        break;
                }
                break;

            default:
                break;
        }
    }

    // After the command, so the title stays highlighted while an alert or dialog is up.
    HiliteMenu(0);

    return err;
}

// Registers the four handlers in turn and stops at the first failure. The last argument, false,
// puts them in the application's own dispatch table rather than the system's. The table goes on
// using the UPPs, so they have to stay allocated while the handlers are installed.
OSErr InstallRequiredAppleEvents(void) {
    OSErr err = noErr;
    AEEventHandlerUPP theHandlerUPP;

    theHandlerUPP = NewAEEventHandlerUPP(HandleOApp);
    err = AEInstallEventHandler(kCoreEventClass, kAEOpenApplication, theHandlerUPP, 0, false);

    if (err == noErr) {
        theHandlerUPP = NewAEEventHandlerUPP(HandleODoc);
        err = AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, theHandlerUPP, 0, false);
    }

    if (err == noErr) {
        theHandlerUPP = NewAEEventHandlerUPP(HandlePDoc);
        err = AEInstallEventHandler(kCoreEventClass, kAEPrintDocuments, theHandlerUPP, 0, false);
    }

    if (err == noErr) {
        theHandlerUPP = NewAEEventHandlerUPP(HandleQuit);
        err = AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, theHandlerUPP, 0, false);
    }

    return err;
}

// Launching without documents needs no work: success is reported and the program waits in its
// event loop for a command.
OSErr HandleOApp(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon) {
    (void)theAppleEvent;
    (void)reply;
    (void)handlerRefcon;

    return noErr;
}

// Plays the listed files one after another, skipping preferences files, until one fails.
OSErr HandleODoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon) {
    OSErr err = noErr;
    AEDescList docList = {typeNull, NULL};
    SInt32 index;
    SInt32 itemsInList = 0;
    FSSpec* fileSpecPtr;
    HParamBlockRec pb;
    AEKeyword keywd;
    DescType returnedType;
    Size actualSize;

    (void)reply;
    (void)handlerRefcon;

    // Asking for a list coerces a single file into a list of one item, so the loop below handles
    // both cases. docList starts as a null descriptor so that the AEDisposeDesc at the end can run
    // even if this call fails.
    err = AEGetParamDesc(theAppleEvent, keyDirectObject, typeAEList, &docList);

    if (err == noErr) {
        err = AECountItems(&docList, &itemsInList);
    }

    if (err == noErr) {
        // Apple event lists count from 1. Testing err here is what ends the run at the first file
        // that fails.
        for (index = 1; index <= itemsInList && err == noErr; index++) {
            fileSpecPtr = (FSSpec*)NewPtr(sizeof(FSSpec));
            err = MemError();

            if (err == noErr) {
                // Requests typeFSS, so an item stored in another form, such as an alias, is
                // coerced to a file specification or gives an error.
                err = AEGetNthPtr(&docList, index, typeFSS, &keywd, &returnedType, fileSpecPtr,
                                  sizeof(FSSpec), &actualSize);
            }

            if (err == noErr) {
                pb.fileParam.ioCompletion = NULL;
                pb.fileParam.ioNamePtr = fileSpecPtr->name;
                pb.fileParam.ioVRefNum = fileSpecPtr->vRefNum;
                pb.fileParam.ioDirID = fileSpecPtr->parID;
                // Zero makes the File Manager look the file up by the name, volume and directory
                // set above; a positive index would select by position in the directory and
                // overwrite the name.
                pb.fileParam.ioFDirIndex = 0;
                err = PBHGetFInfoSync(&pb);
            }

            // err is tested first because the Finder type is filled in only by a successful
            // lookup. PlaySound returns after the file has finished, which keeps the files from
            // overlapping.
            if (err == noErr && pb.fileParam.ioFlFndrInfo.fdType != kPreferencesFileType) {
                err = PlaySound(fileSpecPtr);
            }

            if (fileSpecPtr != NULL) {
                DisposePtr((Ptr)fileSpecPtr);
            }
        }
    }

    AEDisposeDesc(&docList);

    return err;
}

OSErr HandlePDoc(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon) {
    (void)theAppleEvent;
    (void)reply;
    (void)handlerRefcon;

    return noErr;
}

// Only requests the end: AEProcessAppleEvent completes normally, then main finds gDone set and
// leaves its loop.
OSErr HandleQuit(const AppleEvent* theAppleEvent, AppleEvent* reply, SRefCon handlerRefcon) {
    (void)theAppleEvent;
    (void)reply;
    (void)handlerRefcon;

    gDone = true;

    return noErr;
}

// Shows the open dialog and sends the chosen files, whole, to this application as an
// open-documents event; its handler plays them. fileToPlay is not used.
OSErr GetSoundToPlay(FSSpec* fileToPlay) {
    OSErr err = noErr;
    NavDialogOptions dialogOptions;
    NavReplyRecord navReply;
    // A high part of zero with kCurrentProcess is the Process Manager's way of naming the calling
    // process, so the event built below is addressed to this program.
    ProcessSerialNumber processSN = {0, kCurrentProcess};
    AEAddressDesc targetAddress = {typeNull, NULL};
    AppleEvent theODOC = {typeNull, NULL};
    AppleEvent theReply = {typeNull, NULL};

    (void)fileToPlay;

    // Fills the whole record first, so the options not changed below keep valid defaults.
    err = NavGetDefaultDialogOptions(&dialogOptions);

    if (err == noErr) {
        // Replaces the default flags: every file may be chosen, and several at once.
        dialogOptions.dialogOptionFlags = kNavAllFilesInPopup;
        dialogOptions.dialogOptionFlags += kNavAllowMultipleFiles;

        err = NavGetFile(NULL, &navReply, &dialogOptions, NULL, NULL, NULL, NULL, NULL);

        // Without a valid record there is no selection to send, and no event is built.
        if (err == noErr && navReply.validRecord) {
            err = AECreateDesc(typeProcessSerialNumber, &processSN, sizeof(processSN),
                               &targetAddress);

            if (err == noErr) {
                err = AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, &targetAddress,
                                         kAutoGenerateReturnID, kAnyTransactionID, &theODOC);
                // The event holds its own copy of the address, so this descriptor can go at once,
                // whether or not the event was created.
                AEDisposeDesc(&targetAddress);

                if (err == noErr) {
                    // The selection is already a descriptor list, so it becomes the direct object
                    // unchanged, under the keyword HandleODoc reads.
                    err = AEPutParamDesc(&theODOC, keyDirectObject, &navReply.selection);

                    if (err == noErr) {
                        // With kAENoReply no answer is requested and err tells only whether
                        // sending worked; the outcome of playing is not read from theReply.
                        err = AESend(&theODOC, &theReply, kAENoReply, kAENormalPriority,
                                     kAEDefaultTimeout, NULL, NULL);
                        AEDisposeDesc(&theODOC);
                        AEDisposeDesc(&theReply);
                    } else {
                        AEDisposeDesc(&theODOC);
                    }
                }
            }
        }

        // Comes after the event has taken its copy of the selection, since this call frees the
        // list inside navReply.
        NavDisposeReply(&navReply);
    }

    return err;
}
