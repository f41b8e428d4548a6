/*
 * Reads and updates one counter row chosen at run time. A single mapping from Counter to a pair of
 * member pointers serves both readers and add, so a count and its byte sum cannot be mismatched
 * between them.
 */
#include "harvester/port/StatBlock.h"

namespace ql {
namespace {

struct Fields {
    int32_t StatBlock::*count;
    double StatBlock::*bytes;
};

// Parts leaves the switch and is answered by the last return, as would be a value outside the
// enum.
Fields fields(Counter counter) {
    switch (counter) {
        case Counter::extracted:
            return {&StatBlock::extracted, &StatBlock::extractedBytes};
        case Counter::reposts:
            return {&StatBlock::reposts, &StatBlock::repostBytes};
        case Counter::culled:
            return {&StatBlock::culled, &StatBlock::culledBytes};
        case Counter::filtered:
            return {&StatBlock::filtered, &StatBlock::filteredBytes};
        case Counter::parts:
            break;
    }
    return {&StatBlock::parts, &StatBlock::partBytes};
}

}  // namespace

int32_t StatBlock::count(Counter counter) const {
    return this->*fields(counter).count;
}

double StatBlock::bytes(Counter counter) const {
    return this->*fields(counter).bytes;
}

// The count grows by one per call whatever the sum is, even zero.
void StatBlock::add(Counter counter, double sum) {
    const Fields f = fields(counter);
    this->*f.count += 1;
    this->*f.bytes += sum;
}

}  // namespace ql
