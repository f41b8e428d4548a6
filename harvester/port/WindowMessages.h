#pragma once
// The main window's message table. Only the offsets from the platform's first
// user message are fixed; each text message names the control it sets.

#include <cstdint>

namespace ql {

// The first user message number of the original desktop; offsets are added to it.
inline constexpr int kUserMessageBase = 0x1000;

enum WindowMessage : int {
    UM_RUN_DONE = kUserMessageBase + 1,
    UM_RUN_STOPPED = kUserMessageBase + 4,
    UM_SAVE_CONFIG = kUserMessageBase + 11,
    UM_SET_TITLE = kUserMessageBase + 12,
    UM_SERVER_STATUS = kUserMessageBase + 13,
    UM_GROUP_STATUS = kUserMessageBase + 14,
    UM_ARTICLE_STATUS = kUserMessageBase + 15,
    UM_SUBJECT = kUserMessageBase + 16,
    UM_LINES = kUserMessageBase + 17,
    UM_PERCENT = kUserMessageBase + 18,
    UM_RATE = kUserMessageBase + 19,
    UM_SRV_EXTRACTED = kUserMessageBase + 20,
    UM_SRV_REPOSTS = kUserMessageBase + 21,
    UM_SRV_CULLED = kUserMessageBase + 22,
    UM_SRV_FILTERED = kUserMessageBase + 23,
    UM_SRV_PARTS = kUserMessageBase + 24,
    UM_SRV_EXTRACTED_MB = kUserMessageBase + 25,
    UM_SRV_REPOSTS_MB = kUserMessageBase + 26,
    UM_SRV_CULLED_MB = kUserMessageBase + 27,
    UM_SRV_FILTERED_MB = kUserMessageBase + 28,
    UM_SRV_PARTS_MB = kUserMessageBase + 29,
    UM_GRP_EXTRACTED = kUserMessageBase + 30,
    UM_GRP_REPOSTS = kUserMessageBase + 31,
    UM_GRP_CULLED = kUserMessageBase + 32,
    UM_GRP_FILTERED = kUserMessageBase + 33,
    UM_GRP_PARTS = kUserMessageBase + 34,
    UM_GRP_EXTRACTED_MB = kUserMessageBase + 35,
    UM_GRP_REPOSTS_MB = kUserMessageBase + 36,
    UM_GRP_CULLED_MB = kUserMessageBase + 37,
    UM_GRP_FILTERED_MB = kUserMessageBase + 38,
    UM_GRP_PARTS_MB = kUserMessageBase + 39,
};

// Control id of dialog 5000 that a text message sets (1000 for the Server box
// frame, 3004 for k/sec ...); 0 for the window title; -1 for a message that
// carries no text.
int controlForMessage(int message);

// "UM_SERVER_STATUS" ...; "UM_?" for a number outside the table.
const char* messageName(int message);

}  // namespace ql
