#include "ui/taskbar.h"

#include <shobjidl.h>

#include "platform/windows_state.h"

namespace {

// {56FDF344-FD6D-11d0-958A-006097C9A090} and {EA1AFB91-9E28-4B86-90E9-9E9F8A5EEFAF}.
const CLSID kTaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
const IID kTaskbarList3 = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};

// The taskbar list, made when the first progress is shown (a run that ends
// within the meter's delay never loads COM).
struct TaskbarRecord {
  bool tried;
  ITaskbarList3* list;  // null: none to be had
  TaskbarState state;
};
TaskbarRecord Taskbar;

ITaskbarList3* LoadTaskbarList() {
  if (!Taskbar.tried) {
    Taskbar.tried = true;
    // COM by its full path in the system folder, like every library.
    typedef HRESULT(WINAPI * InitializeFn)(LPVOID, DWORD);
    typedef HRESULT(WINAPI * CreateFn)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    HMODULE com = LoadSystemLibrary(L"ole32.dll");
    InitializeFn initialize =
        com ? reinterpret_cast<InitializeFn>(reinterpret_cast<void*>(GetProcAddress(com, "CoInitializeEx"))) : nullptr;
    CreateFn create =
        com ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(com, "CoCreateInstance"))) : nullptr;
    void* list = nullptr;
    if (initialize && create && SUCCEEDED(initialize(nullptr, COINIT_APARTMENTTHREADED)) &&
        SUCCEEDED(create(kTaskbarList, nullptr, CLSCTX_INPROC_SERVER, kTaskbarList3, &list))) {
      Taskbar.list = static_cast<ITaskbarList3*>(list);
      if (FAILED(Taskbar.list->HrInit())) {
        Taskbar.list->Release();
        Taskbar.list = nullptr;
      }
    }
  }
  return Taskbar.list;
}

}  // namespace

void ShowTaskbarState(HWND window, TaskbarState state) {
  // Only a button that shows progress has a state to change.
  ITaskbarList3* list = window ? Taskbar.list : nullptr;
  if (!list || Taskbar.state == state) return;
  Taskbar.state = state;
  list->SetProgressState(window, static_cast<TBPFLAG>(state));
}

void ShowTaskbarProgress(HWND window, uint32_t percent) {
  ITaskbarList3* list = window ? LoadTaskbarList() : nullptr;
  if (!list) return;
  ShowTaskbarState(window, TASKBAR_NORMAL);
  list->SetProgressValue(window, percent, 100);
}
