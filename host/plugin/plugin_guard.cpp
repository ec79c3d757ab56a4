#include "plugin_guard.h"

#include <windows.h>

#include <cstdio>

namespace {

// What the handler needs to send the faulting thread back into GuardedPluginCall. The host
// calls plug-ins from one thread at a time, so one guard at a time is all there is.
struct GuardState {
  void* resume[5];  // __builtin_setjmp buffer: frame pointer, resume address, stack pointer
  volatile LONG active;
  DWORD threadId;
  PluginFault fault;
};
GuardState guard;

bool IsFatal(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
    case STATUS_FLOAT_MULTIPLE_FAULTS:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return true;
    default:
      // Debug prints, thread names and C++ throws that the plug-in catches itself pass by.
      return false;
  }
}

// A vectored handler runs before any handler of the plug-in's own, which is why it lets all
// but the fatal codes pass. For a fatal one it rewrites the thread's context to land where
// __builtin_longjmp would, and lets the system resume there: the dispatcher ends normally
// instead of being jumped out of.
LONG CALLBACK CatchPluginFault(EXCEPTION_POINTERS* pointers) {
  if (!guard.active || GetCurrentThreadId() != guard.threadId) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
  if (!IsFatal(exception->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  guard.active = 0;
  guard.fault.code = exception->ExceptionCode;
  guard.fault.address = reinterpret_cast<uintptr_t>(exception->ExceptionAddress);
  if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2) {
    guard.fault.wasWrite = exception->ExceptionInformation[0] == 1;
    guard.fault.dataAddress = exception->ExceptionInformation[1];
  }
  CONTEXT* context = pointers->ContextRecord;
  context->Ebp = reinterpret_cast<DWORD>(guard.resume[0]);
  context->Eip = reinterpret_cast<DWORD>(guard.resume[1]);
  context->Esp = reinterpret_cast<DWORD>(guard.resume[2]);
  return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallHandlerOnce() {
  static PVOID handler = AddVectoredExceptionHandler(1, CatchPluginFault);
  (void)handler;
}

// The head of the thread's SEH chain: a plug-in built with structured handlers may leave
// frames registered on the stack that the fault abandoned.
void* SehChainHead() {
  void* head;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetSehChainHead(void* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }

unsigned short X87ControlWord() {
  unsigned short word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetX87ControlWord(unsigned short word) { __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(word)); }

unsigned int SseControl() {
  unsigned int word;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  return word;
}

void SetSseControl(unsigned int word) { __asm__ volatile("ldmxcsr %0" : : "m"(word)); }

const char* FaultName(uint32_t code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "misaligned data";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION: return "invalid floating-point operation";
    case EXCEPTION_FLT_OVERFLOW: return "floating-point overflow";
    case EXCEPTION_FLT_UNDERFLOW: return "floating-point underflow";
    case EXCEPTION_FLT_INEXACT_RESULT: return "inexact floating-point result";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "denormal floating-point operand";
    case EXCEPTION_FLT_STACK_CHECK: return "floating-point stack fault";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "page read error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW: return "integer overflow";
    case EXCEPTION_PRIV_INSTRUCTION: return "privileged instruction";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    default: return "exception";
  }
}

}  // namespace

namespace {

// Runs body(context) with the guard up: true when it came back, false with the fault when it
// raised a fatal exception. Every call into a plug-in goes through here.
__attribute__((noinline)) bool GuardedRun(void (*body)(void*), void* context, PluginFault& fault) {
  InstallHandlerOnce();
  void* const sehHead = SehChainHead();
  const unsigned short x87 = X87ControlWord();
  const unsigned int sse = SseControl();
  guard.fault = PluginFault();
  guard.threadId = GetCurrentThreadId();
  if (__builtin_setjmp(guard.resume)) {
    SetSehChainHead(sehHead);
    SetX87ControlWord(x87);
    SetSseControl(sse);
    fault = guard.fault;
    return false;
  }
  guard.active = 1;
  body(context);
  guard.active = 0;
  return true;
}

struct EntryCall {
  QVProcFunction entry;
  PluginRecord* record;
  int32_t result;
  uint32_t argumentBytesRemoved;
};

void CallEntry(void* context) {
  EntryCall& call = *static_cast<EntryCall*>(context);
  call.result = call.entry(call.record);
}

// Calls the entry with one argument and notes how many bytes of arguments it removed from the
// stack: 4 for stdcall, 0 for cdecl. The stack is put right afterwards either way.
void CallEntryCountingArgumentBytes(void* context) {
  EntryCall& call = *static_cast<EntryCall*>(context);
  uint32_t removed = 0;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "pushl %1\n\t"
      "call *%2\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "negl %%eax\n\t"
      "addl $4, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      "movl %%eax, %0\n\t"
      : "=m"(removed)
      : "r"(call.record), "r"(call.entry)
      : "eax", "ecx", "edx", "esi", "memory", "cc");
  call.argumentBytesRemoved = removed;
}

}  // namespace

bool GuardedPluginCall(QVProcFunction entry, PluginRecord* record, int32_t& result, PluginFault& fault) {
  EntryCall call = {entry, record, 0, 0};
  if (!GuardedRun(CallEntry, &call, fault)) return false;
  result = call.result;
  return true;
}

bool GuardedArgumentBytesRemoved(QVProcFunction entry, PluginRecord* record, uint32_t& removed, PluginFault& fault) {
  EntryCall call = {entry, record, 0, 0};
  if (!GuardedRun(CallEntryCountingArgumentBytes, &call, fault)) return false;
  removed = call.argumentBytesRemoved;
  return true;
}

std::string DescribeFault(const PluginFault& fault) {
  char text[160];
  if (fault.code == EXCEPTION_ACCESS_VIOLATION) {
    snprintf(text, sizeof text, "access violation %s 0x%08lx at 0x%08lx", fault.wasWrite ? "writing" : "reading",
             static_cast<unsigned long>(fault.dataAddress), static_cast<unsigned long>(fault.address));
  } else {
    snprintf(text, sizeof text, "%s (0x%08lx) at 0x%08lx", FaultName(fault.code),
             static_cast<unsigned long>(fault.code), static_cast<unsigned long>(fault.address));
  }
  return text;
}

const char* MessageName(uint32_t message) {
  switch (message) {
    case PLUGIN_RENDER: return "render";
    case PLUGIN_INFO: return "info";
    case PLUGIN_CREATE: return "create";
    case PLUGIN_SIZE: return "size";
    case PLUGIN_MESSAGE_5: return "message 5";
    case PLUGIN_MESSAGE_6: return "message 6";
    case PLUGIN_DESTROY: return "destroy";
    default: return "unknown";
  }
}
