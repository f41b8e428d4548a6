#include "newsgroup/GroupNameRules.h"

#include "common/TextUtil.h"

namespace ql {

bool isSafeGroupPath(std::string_view name) {
    return name.find('/') == std::string_view::npos && name != "..";
}

std::string groupNameProblem(std::string_view name) {
    if (!isSafeGroupPath(name)) return "a group name holds no \"/\" and is not \"..\"";
    if (name.size() < kMinGroupNameLength) {
        return format("a group name has at least %zu characters", kMinGroupNameLength);
    }
    return {};
}

}  // namespace ql
