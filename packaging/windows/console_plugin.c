// A plug-in for the installer (NSIS's plug-in calling convention): `console_plugin::line TEXT`
// writes TEXT and a line end, in UTF-8, to the standard error of the setup process when it has
// one, so that a silent install run by a script or from a console says what it found. Debian's
// NSIS has its System plug-in for 32-bit installers only; this one is built for 64-bit ones.
#include <windows.h>

// The installer's string stack: a list of entries, each allocated with GlobalAlloc.
typedef struct stack_entry {
  struct stack_entry* next;
  WCHAR text[1];
} stack_entry;

static void write_utf8(HANDLE out, const WCHAR* text, int length) {
  if (length <= 0) return;
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, NULL, 0, NULL, NULL);
  if (size <= 0) return;
  char* bytes = (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size);
  if (!bytes) return;
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, size, NULL, NULL);
  DWORD written = 0;
  WriteFile(out, bytes, (DWORD)size, &written, NULL);
  HeapFree(GetProcessHeap(), 0, bytes);
}

__declspec(dllexport) void __cdecl line(HWND parent, int string_size, WCHAR* variables, stack_entry** stack,
                                        void* extra) {
  (void)parent;
  (void)string_size;
  (void)variables;
  (void)extra;
  if (!stack || !*stack) return;
  stack_entry* top = *stack;
  *stack = top->next;
  const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE) {
    write_utf8(out, top->text, lstrlenW(top->text));
    write_utf8(out, L"\r\n", 2);
  }
  GlobalFree(top);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
