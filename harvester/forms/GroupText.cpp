/*
 * Splits a group text into words at white space, finds overlong ones, and joins chosen names into
 * such a text again.
 */
#include "harvester/forms/GroupText.h"

#include "common/TextUtil.h"

namespace ql {

std::vector<std::string> splitGroupText(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isSpace(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

std::string overlongGroupName(std::string_view text) {
    for (std::string& word : splitGroupText(text)) {
        if (word.size() > kMaxGroupName) return std::move(word);
    }
    return {};
}

ChosenGroupsText chosenGroupsText(const std::vector<std::string>& names) {
    ChosenGroupsText result;
    if (names.size() == 1) {
        // A single name is cut to 4095 characters without setting cut, and gets no blank after it.
        result.text = names[0].substr(0, kGroupTextMax);
        result.taken = 1;
        return result;
    }
    size_t sum = 0;
    for (const std::string& name : names) {
        // Each name costs its length plus 2, though one blank is added: two names of 2046
        // characters sum to 4096 and fit.
        if (sum + name.size() + 2 > kGroupTextMax + 1) {
            result.cut = true;
            break;
        }
        sum += name.size() + 2;
        result.text += name;
        result.text += ' ';
        ++result.taken;
    }
    return result;
}

}  // namespace ql
