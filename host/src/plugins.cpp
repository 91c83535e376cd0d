/*
 * Loads node plug-ins from a colon-separated list of files and directories and records those that
 * could not be used. Control runs from the list to its entries, from a directory to its .so files
 * in name order, and for a file from an ELF check through dlopen to its NodeLoader, whose node
 * types are then registered by index. One mutex guards the failure list and the set of loaded
 * files. The public functions take it, and the helpers rely on it being held.
 */
#include "host_internal.h"
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
std::mutex plugin_mutex;
std::vector<AtHostPluginFailure> failures;
// Resolved paths of the libraries whose NodeLoader was found. A file that failed before that point
// is not listed, so a later call tries it again.
std::vector<std::string> loaded_files;

void fail(const std::string& file, const std::string& reason) {
    AiMsgWarning("plug-in %s not loaded: %s", file.c_str(), reason.c_str());
    failures.push_back({file, reason});
}

// The name must be longer than the suffix: "a.so" passes, while a bare ".so" and "a.so.1" do not.
bool has_library_suffix(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

#if defined(__aarch64__)
constexpr int own_machine = EM_AARCH64;
#else
constexpr int own_machine = EM_X86_64;
#endif

// Checks that a file is a whole shared library for this machine before the dynamic loader
// maps it: a truncated or corrupt file can crash the loader. Empty when it looks sound.
std::string library_fault(const std::string& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat info {};
    std::string fault;
    Elf64_Ehdr header{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fault = "not a regular file";
    } else if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
               std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        fault = "not a shared library (no ELF header)";
    } else if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN ||
               header.e_machine != own_machine) {
        fault = "not a 64-bit shared library for this machine";
    } else {
        const auto size = static_cast<unsigned long long>(info.st_size);
        // With e_phoff 64 and 9 headers of 56 bytes the table ends at byte 568, so a file of 500
        // bytes is refused here, before its headers are read.
        const unsigned long long table_end =
            static_cast<unsigned long long>(header.e_phoff) + static_cast<unsigned long long>(header.e_phnum) * sizeof(Elf64_Phdr);
        if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 || table_end > size) {
            fault = "truncated or corrupt (its program headers lie outside the file)";
        } else {
            int loadable = 0;
            for (int i = 0; i < header.e_phnum && fault.empty(); ++i) {
                Elf64_Phdr ph{};
                if (pread(fd, &ph, sizeof ph, static_cast<off_t>(header.e_phoff + i * sizeof ph)) != static_cast<ssize_t>(sizeof ph) ||
                    ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) &&
                     static_cast<unsigned long long>(ph.p_offset) + ph.p_filesz > size))
                    fault = "truncated or corrupt (a segment reaches past the end of the file)";
                loadable += ph.p_type == PT_LOAD;
            }
            if (fault.empty() && loadable == 0) fault = "corrupt (no loadable segment)";
        }
        // The section table stands at the end of a linked library: a cut anywhere loses it.
        const unsigned long long sections_end =
            static_cast<unsigned long long>(header.e_shoff) + static_cast<unsigned long long>(header.e_shnum) * sizeof(Elf64_Shdr);
        if (fault.empty() && header.e_shnum > 0 && (header.e_shentsize != sizeof(Elf64_Shdr) || sections_end > size))
            fault = "truncated or corrupt (its section table lies outside the file)";
        // A SHT_NOBITS section such as .bss has a size but no bytes in the file, so its range is
        // not tested.
        for (int i = 0; fault.empty() && i < header.e_shnum; ++i) {
            Elf64_Shdr sh{};
            if (pread(fd, &sh, sizeof sh, static_cast<off_t>(header.e_shoff + i * sizeof sh)) != static_cast<ssize_t>(sizeof sh) ||
                (sh.sh_type != SHT_NOBITS && static_cast<unsigned long long>(sh.sh_offset) + sh.sh_size > size))
                fault = "truncated or corrupt (a section reaches past the end of the file)";
        }
    }
    close(fd);
    return fault;
}

void load_file(const std::string& file) {
    char resolved[4096];
    // realpath gives one key to a library reached through links or different spellings, so it is
    // not loaded twice. If it fails, the path as given is the key.
    const std::string key = realpath(file.c_str(), resolved) ? std::string(resolved) : file;
    if (std::find(loaded_files.begin(), loaded_files.end(), key) != loaded_files.end()) return;
    const std::string fault = library_fault(file);
    if (!fault.empty()) {
        fail(file, fault);
        return;
    }
    // RTLD_NOW resolves function symbols here, so that a missing one is reported as a load failure
    // and does not surface in mid-render.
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
    // The handle stays open from here on: the methods of the registered types are code inside the
    // library, and closing it would leave them dangling.
    loaded_files.push_back(key);
    int installed = 0;
    // A loader that never answers false is cut off.
    for (int index = 0; index < 4096; ++index) {
        AtNodeLib lib{};
        lib.output_type = AI_TYPE_NONE;
        if (!loader(index, &lib)) break;
        lib.version[AI_MAXSIZE_VERSION - 1] = '\0';
        // Just the first character of the two versions is compared. A refused node is recorded
        // under the file's name, and the loop goes on, so other nodes of the same file can still
        // be installed.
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
    if (files.empty()) AiMsgWarning("no plug-in found in %s (no .so file)", entry.c_str());
    // readdir returns names in no fixed order; sorting makes the load order repeatable.
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) load_file(f);
}
}  // namespace

void AiLoadPlugins(const char* path) {
    if (!path) return;
    host::register_builtin_core_entries();
    // Held while NodeLoader functions run, so a plug-in's loader must not call this function or
    // AiHostPluginFailures: a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(plugin_mutex);
    std::string list = path;
    size_t start = 0;
    while (start <= list.size()) {
        // Without a further colon, find gives npos and min turns it into the end of the list. For
        // "a::b" the entries are "a", an empty one that is skipped, and "b"; then start is 5, past
        // size 4, and the loop ends.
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
