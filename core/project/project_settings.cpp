/*
 * Keeps one settings object, built on first use; `Reset` assigns fresh defaults.
 */
#include "core/project/project_settings.h"

namespace tarvik::core {

void TProjectSettings::Reset() {
    *this = TProjectSettings();
}

TProjectSettings& ProjectSettings() {
    static TProjectSettings settings;
    return settings;
}

}  // namespace tarvik::core
