/*
 * Maps a message number to its control id and its name. Both public lookups search one constant
 * table through find and turn a miss into a fixed answer, so neither fails on an unknown number.
 */
#include "harvester/port/WindowMessages.h"

namespace ql {
namespace {

struct MessageInfo {
    int message;
    int control;
    const char* name;
};

// Control -1 marks a message without text and 0 the window title. A group control's id is its
// server counterpart's plus 1000, as with 1011 and 2011. The rows need not be sorted, because find
// compares them one by one.
constexpr MessageInfo kTable[] = {
    {UM_RUN_DONE, -1, "UM_RUN_DONE"},
    {UM_RUN_STOPPED, -1, "UM_RUN_STOPPED"},
    {UM_SAVE_CONFIG, -1, "UM_SAVE_CONFIG"},
    {UM_SET_TITLE, 0, "UM_SET_TITLE"},
    {UM_SERVER_STATUS, 1000, "UM_SERVER_STATUS"},
    {UM_GROUP_STATUS, 2000, "UM_GROUP_STATUS"},
    {UM_ARTICLE_STATUS, 3000, "UM_ARTICLE_STATUS"},
    {UM_SUBJECT, 3002, "UM_SUBJECT"},
    {UM_LINES, 3001, "UM_LINES"},
    {UM_PERCENT, 3003, "UM_PERCENT"},
    {UM_RATE, 3004, "UM_RATE"},
    {UM_SRV_EXTRACTED, 1001, "UM_SRV_EXTRACTED"},
    {UM_SRV_REPOSTS, 1004, "UM_SRV_REPOSTS"},
    {UM_SRV_CULLED, 1002, "UM_SRV_CULLED"},
    {UM_SRV_FILTERED, 1003, "UM_SRV_FILTERED"},
    {UM_SRV_PARTS, 1015, "UM_SRV_PARTS"},
    {UM_SRV_EXTRACTED_MB, 1011, "UM_SRV_EXTRACTED_MB"},
    {UM_SRV_REPOSTS_MB, 1014, "UM_SRV_REPOSTS_MB"},
    {UM_SRV_CULLED_MB, 1012, "UM_SRV_CULLED_MB"},
    {UM_SRV_FILTERED_MB, 1013, "UM_SRV_FILTERED_MB"},
    {UM_SRV_PARTS_MB, 1016, "UM_SRV_PARTS_MB"},
    {UM_GRP_EXTRACTED, 2001, "UM_GRP_EXTRACTED"},
    {UM_GRP_REPOSTS, 2004, "UM_GRP_REPOSTS"},
    {UM_GRP_CULLED, 2002, "UM_GRP_CULLED"},
    {UM_GRP_FILTERED, 2003, "UM_GRP_FILTERED"},
    {UM_GRP_PARTS, 2015, "UM_GRP_PARTS"},
    {UM_GRP_EXTRACTED_MB, 2011, "UM_GRP_EXTRACTED_MB"},
    {UM_GRP_REPOSTS_MB, 2014, "UM_GRP_REPOSTS_MB"},
    {UM_GRP_CULLED_MB, 2012, "UM_GRP_CULLED_MB"},
    {UM_GRP_FILTERED_MB, 2013, "UM_GRP_FILTERED_MB"},
    {UM_GRP_PARTS_MB, 2016, "UM_GRP_PARTS_MB"},
};

// Returns a pointer into the constant table, or null for a number without a row; both callers test
// for it.
const MessageInfo* find(int message) {
    for (const auto& info : kTable) {
        if (info.message == message) return &info;
    }
    return nullptr;
}

}  // namespace

// An unknown number gives -1 just like a message without text; messageName can tell the two apart.
int controlForMessage(int message) {
    const MessageInfo* info = find(message);
    return info != nullptr ? info->control : -1;
}

const char* messageName(int message) {
    const MessageInfo* info = find(message);
    return info != nullptr ? info->name : "UM_?";
}

}  // namespace ql
