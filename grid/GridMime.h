#pragma once

namespace grid {

// Drag-and-drop payloads between the column headers and the group-by panel.
inline constexpr char kColumnMime[] = "application/x-vostrel-grid-column";
inline constexpr char kGroupMime[] = "application/x-vostrel-grid-group";

} // namespace grid
