#include "test_korvex/link_module.h"

#include <windows.h>

const char kLinkLibraryFileName[] = "korvex_1.dll";

namespace {

template <typename Function>
void Resolve(HMODULE module, const char *name, Function &entryPoint) {
    // Through void(*)(), which converts to and from every function pointer.
    entryPoint = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

// Only the program's own folder and the system folder are searched: a
// korvex_1.dll planted in the current folder (a document's folder, a
// download folder) is never loaded.
LinkModule::LinkModule(const char *fileName) {
    const HMODULE module =
        LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    handle_ = module;
    if (!module) return;
    Resolve(module, "GetDLLVersion", entryPoints_.GetDLLVersion);
    Resolve(module, "OpenComport", entryPoints_.OpenComport);
    Resolve(module, "CloseComport", entryPoints_.CloseComport);
    Resolve(module, "WakeUp", entryPoints_.WakeUp);
    Resolve(module, "TxRx", entryPoints_.TxRx);
}

LinkModule::~LinkModule() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}
