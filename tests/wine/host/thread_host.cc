// thread_host: checks that QNAGENT.dll lets the threads of a host that runs
// each job in a fresh apartment end, and that the DLL unloads and loads
// again, all through COM with the registered class.
//
//   thread_host PLAIN-IDP-URL
//
// Each job thread: CoInitialize (a single-threaded apartment), create a
// WebRequest, post to the plain test identity provider, release,
// CoUninitialize, return. A thread whose end hangs in the DLL's thread
// detach never ends; one that ends comes back within moments of returning.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <string>

#include "host/checks.h"
#include "host/web_request_interface.h"

namespace qnagent::wine_tests {
namespace {

constexpr int kJobs = 20;
// How long a thread may take to end once its function returns. A hang in
// thread detach never ends, so the bound only has to outlast the scheduling
// delays of a loaded machine, not measure how fast a thread ends.
constexpr DWORD kEndMilliseconds = 15000;

Checks checks;

struct Job {
  std::wstring url;
  HANDLE returning = nullptr;
  HRESULT result = E_FAIL;
  std::wstring reply;
};

DWORD WINAPI RunJob(void* argument) {
  Job& job = *static_cast<Job*>(argument);
  if (SUCCEEDED(CoInitialize(nullptr))) {
    WebRequestVtable* request = nullptr;
    job.result = CoCreateInstance(kClassId, nullptr, CLSCTX_INPROC_SERVER, kInterfaceId,
                                  reinterpret_cast<void**>(&request));
    if (SUCCEEDED(job.result)) {
      BSTR url = SysAllocString(job.url.c_str());
      IDispatch* no_fields = nullptr;
      VARIANT reply;
      VariantInit(&reply);
      job.result = request->PostData(url, &no_fields, &reply);
      if (V_VT(&reply) == VT_BSTR) job.reply.assign(V_BSTR(&reply), SysStringLen(V_BSTR(&reply)));
      VariantClear(&reply);
      SysFreeString(url);
      request->Release();
    }
    CoUninitialize();
  }
  SetEvent(job.returning);
  return 0;
}

// Runs one job on a new thread; true when the job succeeded and the thread
// ended in time. `detail` says what went wrong.
bool RunThread(const std::wstring& url, std::string& detail) {
  Job job;
  job.url = url;
  job.returning = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
  if (thread == nullptr) {
    detail = "CreateThread failed";
    return false;
  }
  bool ok = WaitForSingleObject(job.returning, 120000) == WAIT_OBJECT_0;
  if (!ok) detail = "the job did not finish";
  if (ok && WaitForSingleObject(thread, kEndMilliseconds) != WAIT_OBJECT_0) {
    detail = "the thread did not end within 15 seconds of returning";
    ok = false;
  }
  if (ok && (FAILED(job.result) || job.reply.empty())) {
    detail = "the post failed: " + HexResult(job.result);
    ok = false;
  }
  // A thread that hangs is left behind; the process ends without it.
  CloseHandle(thread);
  if (ok) CloseHandle(job.returning);
  return ok;
}

bool Loaded() { return GetModuleHandleW(L"QNAGENT.dll") != nullptr; }

}  // namespace
}  // namespace qnagent::wine_tests

int main(int argc, char** argv) {
  using namespace qnagent::wine_tests;
  if (!ArgumentsAre(argc, 1, "thread_host PLAIN-IDP-URL")) return 2;
  const std::wstring url = Widen(argv[1]) + L"/sso/loginSPProvideLoginInfoServlet";
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "thread_host: CoInitialize failed\n");
    return 1;
  }
  // This apartment loads the DLL too, so that it stays loaded between jobs
  // and is unloaded here at the end.
  IDispatch* first = nullptr;
  const HRESULT made = CoCreateInstance(kClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&first));
  if (first != nullptr) first->Release();
  checks.Check(SUCCEEDED(made) && Loaded(), "the main apartment loads QNAGENT.dll",
               HexResult(made));

  int ended = 0;
  std::string detail;
  while (ended < kJobs && RunThread(url, detail)) ++ended;
  checks.Check(ended == kJobs,
               std::to_string(kJobs) +
                   " single-threaded apartment threads one after another each "
                   "create, post, release and end",
               "thread " + std::to_string(ended + 1) + ": " + detail);

  CoFreeUnusedLibrariesEx(0, 0);
  checks.Check(!Loaded(), "CoFreeUnusedLibrariesEx(0, 0) unloads QNAGENT.dll");
  detail.clear();
  checks.Check(RunThread(url, detail), "a new thread loads it again and its job runs and ends",
               detail);
  CoUninitialize();
  return checks.Finish();
}
