/* Defines (or, with no folder, removes) a drive of the running Wine session
 * as a removable drive mapped to a host folder, through the mount manager,
 * as Wine's own configuration tool does. The mount manager reads the
 * volume label (the folder's .windows-label) when a drive is defined, so
 * defining the drive again after a diskette swap makes the new label seen,
 * without restarting the session's services.
 *
 *   floppy_drive.exe LETTER [HOST-FOLDER]
 */
#include <windows.h>
#include <winioctl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The mount manager's request for a Unix drive (a Wine extension). */
struct unix_drive {
  ULONG size, type, fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset, device_offset, label_offset;
};
#define DEFINE_UNIX_DRIVE CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS)

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: floppy_drive LETTER [HOST-FOLDER]\n");
    return 2;
  }
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, 0);
  if (manager == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "no mount manager: %lu\n", GetLastError());
    return 1;
  }
  const char* folder = argc == 3 ? argv[2] : "";
  size_t size = sizeof(struct unix_drive) + strlen(folder) + 1;
  struct unix_drive* drive = calloc(1, size);
  if (!drive) return 1;
  drive->size = (ULONG)size;
  drive->type = DRIVE_REMOVABLE;
  drive->letter = (WCHAR)(argv[1][0] | 0x20);
  if (*folder) {
    drive->mount_point_offset = sizeof *drive;
    strcpy((char*)(drive + 1), folder);
  }
  DWORD got;
  if (!DeviceIoControl(manager, DEFINE_UNIX_DRIVE, drive, (DWORD)size, NULL, 0, &got, NULL)) {
    fprintf(stderr, "the mount manager refused: %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
