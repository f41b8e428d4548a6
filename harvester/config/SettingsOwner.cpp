#include "harvester/config/SettingsOwner.h"

#include "harvester/config/Config.h"

namespace ql {

void applySettingsEdit(Config& config, SettingsEdit edit) {
    switch (edit) {
        case SettingsEdit::multipartOff:
            config.MultipartEnabled = 0;
            break;
    }
}

}  // namespace ql
