/*
 * Loads the plugin and finds its functions through the dlopen family.
 */
#include <dlfcn.h>

#include <stdexcept>

#include "tests/plugin/WcxHost.h"
#include "tests/support/Process.h"

namespace kvfs::test {

NativeString WcxHost::DefaultPath() { return (ProgramFolder() / "kvfs.wcx").string(); }

void* LoadPluginLibrary(const NativeString& path) {
  // RTLD_NOW makes an unresolved function fail here, with a reason, and not at its first call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(std::string("cannot load the plugin: ") + dlerror());
  return library;
}

void* FindPluginSymbol(void* library, const char* name) { return dlsym(library, name); }

void UnloadPluginLibrary(void* library) { dlclose(library); }

}  // namespace kvfs::test
