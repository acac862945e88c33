#include "test_korvex/link_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

// Its SONAME, which an installed runtime provides without the development link.
const char kLinkLibraryFileName[] = "libkorvex_1.so.1";

namespace {

template <typename Function>
void Resolve(void *module, const char *name, Function &entryPoint) {
    entryPoint = reinterpret_cast<Function>(dlsym(module, name));
}

std::filesystem::path ProgramFolder() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

}  // namespace

// Next to the program first; failing that, the loader's own search, which
// never includes the current directory. A path given with a slash is taken as it stands.
LinkModule::LinkModule(const char *fileName) {
    const std::filesystem::path besideProgram = ProgramFolder() / fileName;
    std::error_code error;
    if (std::filesystem::exists(besideProgram, error)) handle_ = dlopen(besideProgram.c_str(), RTLD_NOW);
    if (!handle_) handle_ = dlopen(fileName, RTLD_NOW);
    if (!handle_) return;
    Resolve(handle_, "GetDLLVersion", entryPoints_.GetDLLVersion);
    Resolve(handle_, "OpenComport", entryPoints_.OpenComport);
    Resolve(handle_, "CloseComport", entryPoints_.CloseComport);
    Resolve(handle_, "WakeUp", entryPoints_.WakeUp);
    Resolve(handle_, "TxRx", entryPoints_.TxRx);
}

LinkModule::~LinkModule() {
    if (handle_) dlclose(handle_);
}
