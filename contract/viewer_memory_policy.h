#pragma once

// How the process keeps memory it frees. A window's paint allocates and frees images of a few
// megabytes at a time; handing those pages back to the system and faulting them in again at the next
// paint costs more than the paint itself. Call once at the start of main, before any thread starts.
void viewerKeepFreedMemoryForReuse();
