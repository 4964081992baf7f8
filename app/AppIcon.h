#pragma once

#include <QIcon>

// The terminal's own icon, drawn at start-up: a white "V" over a rising rate line on the
// exchange's navy, shown on every window instead of the toolkit's default.
QIcon AppIcon();
