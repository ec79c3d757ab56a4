#pragma once

// Ends this process with code, once stdout, stderr and every C and C++ stream are flushed.
// It goes straight to TerminateProcess: the ordinary exit joins threads that Mesa leaves
// behind (its shader disk cache's, at the lowest priority), and on a busy machine Wine's server
// kills a process that is slow to finish that way, whatever it had already done. Call it from
// main after the command has returned, so that every file is closed and every RAII object gone.
//
// It first waits, two seconds at most, for every thread of the process to have started: Wine
// 8 crashes (SIGSEGV) a process that ends while one of its threads is still being set up, as
// GoogleTest's per-thread watcher or an audio back-end's thread may be on a busy machine.
[[noreturn]] void EndProcess(int code);
