#pragma once

// How the process keeps memory it frees. A window's paint allocates and frees images of a few
// megabytes at a time; handing those pages back to the system and faulting them in again at the next
// paint costs more than the paint itself, so freed memory stays with the allocator while the viewer
// works. All threads share one allocator arena, so that the freed pages can all go back to the
// system at rest (viewerReturnFreedMemory).
//
// Call once at the start of main, before any thread starts.
void viewerKeepFreedMemoryForReuse();

// Gives the whole free pages of every arena back to the system; live memory stays where it is. Any
// thread; it holds each arena's lock for a few milliseconds, so it belongs to moments of rest (the
// last tab closed, the viewer idle, between the items of a long export). Does nothing where the
// allocator offers no such call.
void viewerReturnFreedMemory();
