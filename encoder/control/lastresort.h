// The run's end when an error reaches the top of a thread that can no longer end the run its
// own way (memory that ran out on the way to the run's end, or in a worker outside the passes).
#pragma once

// Says text (as errorout words it: "ERROR, not enough memory, aborting..."; null: nothing) on
// stderr and, with " *** " in front, in the log; removes the run's temporary files (outputabandon: not once its
// end moves have begun) and its scratch file; says where the new stream is when it had
// already taken its place; then ends the process at once with status, without the
// destructors of the process (a worker may still be running). Nothing here takes memory from
// the heap; an earlier stream stays as it was.
[[noreturn]] void lastresort(const char* text, int status) noexcept;

// In the handler of the exception that ends the thread: lastresort with the exception's text
// ("ERROR, not enough memory, aborting...", "ERROR, can't start a thread, aborting... (...)",
// the exception's own words) and status; memory that ran out on the way to the end of a run
// whose coding error was told is not said again.
[[noreturn]] void lastresortfor(int status) noexcept;
