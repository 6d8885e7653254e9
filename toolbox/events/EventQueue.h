// The Event Manager's queue, as the rest of the platform feeds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "events/Events.h"

namespace vorlane::events {

// Queues an event for WaitNextEvent; safe from any thread. when is set if it is 0.
void PostEvent(const EventRecord& event);

// Queues a high-level event of eventClass/eventID whose content is payload (the Apple Event
// Manager's queued event). WaitNextEvent hands it out as kHighLevelEvent; from then until the
// next high-level event is handed out, DeliveredHighLevelPayload returns payload.
void PostHighLevelEvent(UInt32 eventClass, UInt32 eventID, std::shared_ptr<void> payload);
std::shared_ptr<void> DeliveredHighLevelPayload();

// Makes the descriptor that wakes the program's waits, before anything may need it (a signal
// handler cannot make it); false when none could be made (waits then look every few ms).
bool PrepareWakeUp();

// Ends a wait of WaitNextEvent early; safe from any thread and from a signal handler.
void WakeUp();

// From now on waits run GLib's default main context, which a UI toolkit needs serviced; until
// then (and in a process that never calls this, which then never loads GLib) they wait on the
// wake-up descriptor alone.
void ServiceMainContext();

// Waits for up to timeoutMs (-1: until woken, 0: once without blocking), servicing the main
// context if ServiceMainContext was called; returns early when woken or when an event is queued.
void WaitOnMainContext(int timeoutMs);

// A quit was asked for from outside (a signal, the session, D-Bus): from now on Button
// reports the button down, so that playback stops after what is already queued.
void SetQuitRequested();
bool QuitRequested();

// Listeners are called by every SetQuitRequested, on the thread (or in the signal handler) that
// made the request, so they must be async-signal-safe; one added after a request is called at
// once. Whatever must stop at once (sound channels blocked in a wait) learns of it here, without
// waiting for the main thread. False when the table is full.
using QuitListener = void (*)();
bool AddQuitListener(QuitListener listener);
void NotifyQuitListeners();

// A stop asked for from outside the program's windows (the media-player interface on the session
// bus); safe from any thread. The next read of Button reports the button down, so the file
// playing stops and the next one plays; with wholeEvent, every read does until the program is
// done with the event it is handling, so the rest of the files that event lists play nothing
// either. Outside the handling of an event (the program waits for one) nothing plays and the
// request is dropped.
void RequestStop(bool wholeEvent);
// How many presses of the mouse button in the program's windows Button has reported so far. The
// sound a press stops plays on no longer than what its program had queued and not yet seen
// complete: a channel that writes far ahead drops the rest.
uint64_t WindowPressesRead();
// Drops a stop of the file playing that no read of Button has taken yet: that file has ended.
void DropFileStop();
// The program is done with the event WaitNextEvent handed out last (its handler returned): a stop
// requested while it was handled ends. WaitNextEvent does this too, when it is called again.
void EventHandled();

// The process's launch (command line, single instance, signals) runs once, at the first
// platform call that a program makes on start-up (InitCursor, WaitNextEvent,
// AEInstallEventHandler, ...), if a launcher has been registered. The Process Manager
// registers one when it is linked into a program.
using LaunchHook = void (*)();
void SetLaunchHook(LaunchHook hook);
void EnsureLaunched();

// Runs hook once, the first time WaitNextEvent finds the queue empty after it has handed out a
// high-level event (so the program has handled it and waits for more). The hook may queue
// events, or set itself again to run at the next such moment.
using IdleHook = void (*)();
void SetIdleHook(IdleHook hook);

bool QueueIsEmpty();

// Whether the program has waited for an event yet: a program that ends before that ends
// because its start-up failed.
bool EventLoopStarted();

// Where UI backends route the files dropped on their windows (the Process Manager installs
// the one that queues them as an open-documents event).
using DocumentOpener = void (*)(const std::vector<std::string>& paths);
void SetDocumentOpener(DocumentOpener opener);
void OpenDocuments(const std::vector<std::string>& paths);

// Where UI backends route requestQuit (the Apple Event Manager installs the real one).
// RequestQuit only notes the request and wakes the wait, which then calls the requester: it is
// safe from any thread and from a signal handler.
using QuitRequester = void (*)();
void SetQuitRequester(QuitRequester requester);
void RequestQuit();

}  // namespace vorlane::events
