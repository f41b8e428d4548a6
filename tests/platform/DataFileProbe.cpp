// Prints where the running program finds its data files, one a line, as
// qlmain looks them up: used by scripts/checks/install.sh on an installed
// tree, where it is copied beside the installed programs.
#include <cstdio>

#include "platform/DataFiles.h"

int main() {
    for (const char* name : {"ql.hlp", "mimes"})
        std::printf("%s\n", ql::dataFilePath(name).c_str());
    return 0;
}
