#pragma once
// A shared library opened at run time by path, as a game opens the plug-in
// (LoadLibraryA on Windows, dlopen with RTLD_LOCAL elsewhere, so that several
// builds loaded side by side each keep their own state), and its exports
// looked up by their plain names. Header-only: the tools, the benches and the
// tests use it without linking anything of the library.
//
//     kxtools::LoadedLibrary lib;
//     if (!lib.open(path) || !lib.resolve("KXInit", init)) fail(lib.error());
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace kxtools {

class LoadedLibrary {
public:
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    // Closes the library unless keepLoaded() was called.
    ~LoadedLibrary() {
        if (handle_ != nullptr && !keep_) close();
    }

    // False with error() set when the library cannot be opened.
    bool open(const std::string& path) {
        error_.clear();
#ifdef _WIN32
        handle_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
        if (handle_ == nullptr) {
            openError_ = GetLastError();
            error_ = "cannot load " + path + ": LoadLibrary failed with error " + std::to_string(openError_);
        }
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = dlerror();
            error_ = "cannot load " + path + ": " + (why ? why : "dlopen failed");
        }
#endif
        return handle_ != nullptr;
    }

    bool isOpen() const { return handle_ != nullptr; }
    // The platform's error code of a failed open (GetLastError; 0 elsewhere).
    unsigned long openError() const { return openError_; }
    const std::string& error() const { return error_; }

    // The export's address, or null (also when the library is not open).
    void* find(const char* name) const {
        if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        return dlsym(handle_, name);
#endif
    }

    // Sets `slot` to the export `name`; false when there is none, the first
    // such name kept in error().
    template <class Function>
    bool resolve(const char* name, Function& slot) {
        slot = reinterpret_cast<Function>(find(name));
        if (slot == nullptr && error_.empty()) error_ = std::string("the library has no export ") + name;
        return slot != nullptr;
    }

    // The library stays loaded for the life of the process (a reader thread
    // of its own may outlive this object).
    void keepLoaded() { keep_ = true; }

private:
    void close() {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
    }

    void* handle_ = nullptr;
    bool keep_ = false;
    unsigned long openError_ = 0;
    std::string error_;
};

// The folder of the running program, with its trailing separator; empty when
// it cannot be told.
inline std::string programFolder() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    const auto slash = folder.find_last_of("\\/");
#else
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string folder(path, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto slash = folder.rfind('/');
#endif
    if (slash == std::string::npos) return {};
    return folder.substr(0, slash + 1);
}

}  // namespace kxtools
