// Memory hygiene on Windows.
#include <io.h>
#include <windows.h>

#include "automation/wipe.h"
#include "cli/private_memory.h"

namespace qnagent::cli {

// Windows has no per-process switch against crash dumps: Windows Error
// Reporting writes one only where an administrator has configured local
// dumps. What a program can do is keep the fault dialog, which offers to
// send a report, from appearing.
void KeepMemoryOutOfCoreDumps() { SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX); }

UnbufferedInput::~UnbufferedInput() { automation::WipeBytes(&byte_, 1); }

UnbufferedInput::int_type UnbufferedInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  DWORD got = 0;
  // A pipe whose writer has gone reports an error, which is its end too.
  if (handle == INVALID_HANDLE_VALUE || !ReadFile(handle, &byte_, 1, &got, nullptr) || got != 1) {
    return traits_type::eof();
  }
  setg(&byte_, &byte_, &byte_ + 1);
  return traits_type::to_int_type(byte_);
}

}  // namespace qnagent::cli
