// Makes "system" mean the desktop's colour scheme. GTK 3 does not read it
// by itself, so the settings portal's "org.freedesktop.appearance"
// "color-scheme" is read, and followed through its SettingChanged signal,
// into GTK's gtk-application-prefer-dark-theme, which the web views turn
// into the pages' prefers-color-scheme.
#pragma once

#include <optional>
#include <cstdint>

namespace shell::appearance {

// The portal's value: 1 prefers dark, 2 prefers light, 0 (and anything
// unknown) has no preference, which leaves GTK's own setting.
std::optional<bool> prefers_dark(std::uint32_t color_scheme);

// [main] Starts following the portal on the session bus; without a bus or a
// portal nothing changes. Calling it again does nothing.
void follow_desktop();

}  // namespace shell::appearance
