// vorlik_render: loads plug-ins, lists node types and renders scenes.
#include "host_internal.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
const char* usage_text =
    "usage: vorlik_render [options]\n"
    "  -l DIR          add a plug-in directory or file (repeatable; ARNOLD_PLUGIN_PATH is read too)\n"
    "  -nodes          list every node type with its kind\n"
    "  -info TYPE      list the parameters and metadata of a node type\n"
    "  --version       print the host API version\n"
    "  -h, --help      this text\n";

const char* param_type_label(const AtParamEntry* p) {
    static thread_local char label[64];
    if (AiParamGetType(p) == AI_TYPE_ARRAY) {
        std::snprintf(label, sizeof label, "ARRAY %s", AiParamGetTypeName(AiParamGetSubType(p)));
        return label;
    }
    return AiParamGetTypeName(AiParamGetType(p));
}

void list_nodes() {
    AtNodeEntryIterator* it = AiUniverseGetNodeEntryIterator(AI_NODE_ALL);
    std::printf("%-36s %-10s %s\n", "node type", "kind", "origin");
    while (!AiNodeEntryIteratorFinished(it)) {
        const AtNodeEntry* e = AiNodeEntryIteratorGetNext(it);
        std::printf("%-36s %-10s %s\n", AiNodeEntryGetName(e), AiNodeEntryGetTypeName(e), AiNodeEntryGetFilename(e));
    }
    AiNodeEntryIteratorDestroy(it);
}

void print_metadata(const AtNodeEntry* e, const std::string& param) {
    for (const auto& item : e->metadata) {
        if (item.first.first != param) continue;
        const AtMetaDataValue& m = item.second;
        char value[256];
        switch (m.type) {
            case AI_TYPE_BOOLEAN: std::snprintf(value, sizeof value, "%s", m.value.b ? "true" : "false"); break;
            case AI_TYPE_INT: std::snprintf(value, sizeof value, "%d", m.value.i); break;
            case AI_TYPE_FLOAT: std::snprintf(value, sizeof value, "%g", static_cast<double>(m.value.f)); break;
            default: std::snprintf(value, sizeof value, "\"%s\"", m.value.s.c_str()); break;
        }
        std::printf("    metadata %s = %s\n", item.first.second.c_str(), value);
    }
}

int info(const char* type) {
    const AtNodeEntry* e = AiNodeEntryLookUp(AtString(type));
    if (!e) {
        std::fprintf(stderr, "vorlik_render: unknown node type \"%s\"\n", type);
        return 1;
    }
    std::printf("node:         %s\n", AiNodeEntryGetName(e));
    std::printf("kind:         %s\n", AiNodeEntryGetTypeName(e));
    std::printf("output:       %s\n", AiParamGetTypeName(static_cast<uint8_t>(AiNodeEntryGetOutputType(e))));
    std::printf("origin:       %s\n", AiNodeEntryGetFilename(e));
    std::printf("metadata:\n");
    print_metadata(e, "");
    std::printf("\n%-4s %-40s %-14s %s\n", "#", "parameter", "type", "default");
    int number = 0;
    bool host_common_heading = false;
    for (int i = 0; i < AiNodeEntryGetNumParams(e); ++i) {
        const AtParamEntry* p = AiNodeEntryGetParameter(e, i);
        if (p->host_common && !host_common_heading) {
            std::printf("host parameters of every %s:\n", AiNodeEntryGetTypeName(e));
            host_common_heading = true;
        }
        char def[512];
        std::printf("%-4d %-40s %-14s %s\n", ++number, AiParamGetName(p).c_str(), param_type_label(p),
                    AiParamGetDefaultText(p, def, sizeof def));
        if (const char** values = AiParamGetEnum(p)) {
            std::printf("     values:");
            for (int v = 0; values[v]; ++v) std::printf(" %d=%s", v, values[v]);
            std::printf("\n");
        }
        print_metadata(e, AiParamGetName(p).c_str());
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> plugin_dirs;
    bool want_nodes = false;
    const char* info_type = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto need_value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vorlik_render: %s needs a value\n%s", option, usage_text);
                std::exit(1);
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::printf("%s", usage_text);
            return 0;
        } else if (arg == "--version") {
            std::printf("vorlik_render, host API %s\n", AI_VERSION);
            return 0;
        } else if (arg == "-l") {
            plugin_dirs.push_back(need_value("-l"));
        } else if (arg == "-nodes") {
            want_nodes = true;
        } else if (arg == "-info") {
            info_type = need_value("-info");
        } else {
            std::fprintf(stderr, "vorlik_render: unknown option %s\n%s", arg.c_str(), usage_text);
            return 1;
        }
    }

    AiBegin();
    for (const std::string& dir : plugin_dirs) AiLoadPlugins(dir.c_str());
    int status = 0;
    if (want_nodes) list_nodes();
    if (info_type) status = info(info_type);
    if (!want_nodes && !info_type) std::printf("%s", usage_text);
    AiEnd();
    return status;
}
