// The header walk of the compression benchmark: the walk's XHDR batches of
// PipelinedFetch (as a group thread walks, HeaderCacheSize articles a batch)
// over every article of a group on one NntpClient, with or without COMPRESS
// DEFLATE. Prints what the client counted: bytes on the wire and plain.
//
//   ql_header_walk HOST:PORT GROUP [--compress] [--batch N]
//   -> "walked N articles: wire W bytes, plain P bytes, compressed yes|no"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/ActivityLog.h"
#include "newsgroup/NewsGroup.h"
#include "nntp/NntpClient.h"
#include "nntp/PipelinedFetch.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ql_header_walk HOST:PORT GROUP [--compress] [--batch N]\n");
        return 2;
    }
    ql::NntpOptions options;
    int batch = 128;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--compress") == 0) {
            options.compress = true;
        } else if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc) {
            batch = std::atoi(argv[++i]);
        }
    }
    ql::setLogEnabled(0);
    ql::NntpClient client(argv[1], 0, options);
    if (client.open() != 1) {
        std::fprintf(stderr, "ql_header_walk: no connection to %s\n", argv[1]);
        return 1;
    }
    std::unique_ptr<ql::NewsGroup> group = client.setGroup(argv[2]);
    if (!group) {
        std::fprintf(stderr, "ql_header_walk: no group %s\n", argv[2]);
        return 1;
    }
    long walked = 0;
    {
        ql::PipelinedFetch fetch(client.connection(), false, nullptr);
        fetch.setXhdrBatchSize(batch);
        for (long a = static_cast<long>(group->first()); a <= static_cast<long>(group->last());
             ++a) {
            if (fetch.getHeader(a)) ++walked;
            if (client.isClosed()) {
                std::fprintf(stderr, "ql_header_walk: connection lost at %ld\n", a);
                return 1;
            }
        }
    }
    const ql::NntpConnection::ByteCounts& counts = client.connection().byteCounts();
    std::printf("walked %ld articles: wire %llu bytes, plain %llu bytes, compressed %s\n", walked,
                static_cast<unsigned long long>(counts.wireReceived + counts.wireSent),
                static_cast<unsigned long long>(counts.plainReceived + counts.plainSent),
                client.connection().compressed() ? "yes" : "no");
    client.close();
    return 0;
}
