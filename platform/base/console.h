// Console keys: read one key without echo (as a console program does) and echo one key.
// Thread-safe as the C streams are; meant for console programs on one thread.
#pragma once

namespace QUARLO::Veldra::Platform {

// The next key typed, without echo when standard input is a terminal (the terminal's mode is
// restored before returning); otherwise the next byte of standard input. -1 at end of input.
[[nodiscard]] int ReadConsoleKey();

// Writes one key to the console (the standard error stream, where prompts go) and flushes it.
void EchoConsoleKey(int key);

}  // namespace QUARLO::Veldra::Platform
