/*
 * Loads the plugin through the Windows loader, carrying its HMODULE as a plain pointer.
 */
#include <windows.h>

#include <stdexcept>

#include "tests/plugin/WcxHost.h"
#include "tests/support/Process.h"

namespace kvfs::test {

NativeString WcxHost::DefaultPath() {
  // Pointers of 8 bytes mean a 64-bit program, which can load only a 64-bit library, hence the
  // other name.
  return (ProgramFolder() / (sizeof(void*) == 8 ? L"kvfs.wcx64" : L"kvfs.wcx")).wstring();
}

void* LoadPluginLibrary(const NativeString& path) {
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    throw std::runtime_error("cannot load the plugin: error " + std::to_string(GetLastError()));
  }
  return library;
}

void* FindPluginSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadPluginLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace kvfs::test
