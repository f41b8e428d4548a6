// libFuzzer target: random group-list files through the readers of the
// group dialog and the fetcher, and the fetcher's sort. Built by scripts/checks/fuzz-parsers.sh.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "newsgroup/GroupListFile.h"

size_t observed = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = [] {
        char tmpl[] = "/tmp/ql-fuzz-grouplist-XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        return std::string(made) + "/news.example.com";
    }();
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    size_t sink = 0;
    if (auto date = ql::readGroupListStartDate(file)) sink += date->size();
    for (const std::string& name : ql::readGroupListNames(file)) sink += name.size();
    // The sort reads 8 bytes of a name at a time: it must stay inside its blocks.
    ql::GroupNameList names;
    ql::readGroupListNames(file, names);
    names.sortUnique();
    names.forEach([&](std::string_view name) { sink += name.size(); });
    observed = sink;  // kept, so that nothing is optimised away
    return 0;
}
