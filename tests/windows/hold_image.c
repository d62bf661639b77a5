/* Holds a program the way Windows holds one that runs: mapped as an image, so that it cannot be
 * deleted or overwritten but can be renamed. For the installer's tests under Wine:
 *   hold_image.exe PROGRAM READY_FILE RELEASE_FILE
 * maps PROGRAM, creates READY_FILE, and lets go once RELEASE_FILE exists (or after two minutes,
 * so a test that fails midway leaves nothing running). */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  HMODULE image = LoadLibraryExW(argv[1], NULL, DONT_RESOLVE_DLL_REFERENCES);
  if (!image) return 3;
  HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (ready == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(ready);
  for (int waited = 0; waited < 120000 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; waited += 50) {
    Sleep(50);
  }
  FreeLibrary(image);
  return 0;
}
