// Windows only: what the console event handler of save/interrupt does besides removing a save's
// temporary file, just before it ends the program.
#pragma once

namespace everysheet {

// |cleanup| runs on the handler's thread right before the program ends by a console event
// (Ctrl+C, Ctrl+Break, the console closed); it must not wait for the program's other threads.
// One at a time; nullptr clears it.
void SetBeforeConsoleExit(void (*cleanup)());

}  // namespace everysheet
