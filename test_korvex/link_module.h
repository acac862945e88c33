// The link library, loaded at run time by file name from the program's own
// folder and never from the current one, with its entry points resolved by
// name; unloaded when this goes.
#pragma once

#include "test_korvex/dialog_logic.h"

class LinkModule {
public:
    explicit LinkModule(const char *fileName);
    ~LinkModule();
    LinkModule(const LinkModule &) = delete;
    LinkModule &operator=(const LinkModule &) = delete;

    bool IsLoaded() const { return handle_ != nullptr; }
    // All null when the library is missing; each null whose export is missing.
    const LinkEntryPoints &EntryPoints() const { return entryPoints_; }

private:
    void *handle_ = nullptr;
    LinkEntryPoints entryPoints_;
};

// The library's file name as the platform's loader knows it.
extern const char kLinkLibraryFileName[];
