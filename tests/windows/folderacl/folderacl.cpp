// The private folder's security, through the platform seam: Wine keeps no
// security descriptor on files (it answers every query with one made from
// the Unix mode), so what the folder is created with is taken where it is
// handed to the system. This program links the platform's installer code
// with an NtCreateFile of its own that keeps the descriptor of the create
// call and passes the call on, makes the private folder, tries to rename
// it, removes it, and prints one JSON line:
//   {"elevated":1,"made":1,"created":1,"protected":1,
//    "aces":[{"sid":"S-1-5-18","type":0,"flags":3,"mask":2032127},...],
//    "renamed":0,"gone":1}
// "created" says that the descriptor came with a call that creates a
// folder; "aces" lists the DACL's entries in order.
#include <windows.h>
#include <winternl.h>
#include <sddl.h>
#include <stdio.h>

#include "platform/platform.h"

namespace {

typedef NTSTATUS(NTAPI* NtCreateFileFn)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// A copy of the descriptor of the last call that created a folder.
BYTE Captured[4096];
bool CapturedCreate;

}  // namespace

extern "C" NTSTATUS NTAPI NtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES object,
                                       PIO_STATUS_BLOCK status, PLARGE_INTEGER size, ULONG attributes, ULONG share,
                                       ULONG disposition, ULONG options, PVOID ea, ULONG eaLength) {
  if (disposition == FILE_CREATE && (options & FILE_DIRECTORY_FILE)) {
    CapturedCreate = true;
    Captured[0] = 0;
    PSECURITY_DESCRIPTOR sd = object->SecurityDescriptor;
    DWORD n = sd ? GetSecurityDescriptorLength(sd) : 0;
    if (sd && n <= sizeof Captured) {
      // Made self-relative, whatever form it came in.
      DWORD room = sizeof Captured;
      if (!MakeSelfRelativeSD(sd, Captured, &room)) CopyMemory(Captured, sd, n);
    }
  }
  static NtCreateFileFn real = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  return real(handle, access, object, status, size, attributes, share, disposition, options, ea, eaLength);
}

int main() {
  char path[1024];
  const int elevated = ProcessIsElevated();
  const int made = MakePrivateTempFolder(path, 260);
  printf("{\"elevated\":%d,\"made\":%d,\"created\":%d", elevated, made, CapturedCreate ? 1 : 0);
  PSECURITY_DESCRIPTOR sd = Captured[0] ? reinterpret_cast<PSECURITY_DESCRIPTOR>(Captured) : nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision;
  BOOL present = FALSE, defaulted;
  PACL dacl = nullptr;
  if (sd) {
    GetSecurityDescriptorControl(sd, &control, &revision);
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  }
  printf(",\"protected\":%d,\"aces\":[", (control & SE_DACL_PROTECTED) ? 1 : 0);
  for (DWORD i = 0; present && dacl && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) break;
    LPSTR sid = nullptr;
    ConvertSidToStringSidA(&ace->SidStart, &sid);
    printf("%s{\"sid\":\"%s\",\"type\":%u,\"flags\":%u,\"mask\":%lu}", i ? "," : "", sid ? sid : "?",
           ace->Header.AceType, ace->Header.AceFlags, ace->Mask);
    LocalFree(sid);
  }
  WCHAR wide[1024], aside[1100];
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1024);
  wsprintfW(aside, L"%s-moved", wide);
  const int renamed = made && MoveFileExW(wide, aside, 0);
  RemovePrivateTempFolder();
  const int gone =
      GetFileAttributesW(wide) == INVALID_FILE_ATTRIBUTES && GetFileAttributesW(aside) == INVALID_FILE_ATTRIBUTES;
  printf("],\"renamed\":%d,\"gone\":%d}\n", renamed, gone);
  return 0;
}
