#include "host_internal.h"
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>

namespace {
std::mutex plugin_mutex;
std::vector<AtHostPluginFailure> failures;
std::vector<std::string> loaded_files;

void fail(const std::string& file, const std::string& reason) {
    AiMsgWarning("plug-in %s not loaded: %s", file.c_str(), reason.c_str());
    failures.push_back({file, reason});
}

bool has_library_suffix(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

void load_file(const std::string& file) {
    char resolved[4096];
    const std::string key = realpath(file.c_str(), resolved) ? std::string(resolved) : file;
    if (std::find(loaded_files.begin(), loaded_files.end(), key) != loaded_files.end()) return;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        fail(file, reason ? reason : "cannot be opened");
        return;
    }
    auto loader = reinterpret_cast<AtNodeLoaderFn>(dlsym(handle, "NodeLoader"));
    if (!loader) {
        fail(file, "it exports no NodeLoader");
        dlclose(handle);
        return;
    }
    loaded_files.push_back(key);
    int installed = 0;
    // A loader that never answers false is cut off.
    for (int index = 0; index < 4096; ++index) {
        AtNodeLib lib{};
        lib.output_type = AI_TYPE_NONE;
        if (!loader(index, &lib)) break;
        lib.version[AI_MAXSIZE_VERSION - 1] = '\0';
        if (std::strncmp(lib.version, AI_VERSION, 1) != 0) {
            fail(file, std::string("node ") + (lib.name ? lib.name : "?") + " was built for API version \"" +
                           lib.version + "\", not " AI_VERSION);
            continue;
        }
        if (AiHostRegisterNodeType(lib, file.c_str())) ++installed;
    }
    AiMsgDebug("loaded %d node types from %s", installed, file.c_str());
}

void load_entry(const std::string& entry) {
    struct stat info {};
    if (stat(entry.c_str(), &info) != 0) {
        fail(entry, "no such file or directory");
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        load_file(entry);
        return;
    }
    DIR* dir = opendir(entry.c_str());
    if (!dir) {
        fail(entry, "directory cannot be read");
        return;
    }
    std::vector<std::string> files;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (has_library_suffix(name)) files.push_back(entry + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_file(f);
}
}  // namespace

void AiLoadPlugins(const char* path) {
    if (!path) return;
    host::register_builtin_core_entries();
    std::lock_guard<std::mutex> lock(plugin_mutex);
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty()) load_entry(entry);
        start = end + 1;
    }
}

std::vector<AtHostPluginFailure> AiHostPluginFailures() {
    std::lock_guard<std::mutex> lock(plugin_mutex);
    return failures;
}
