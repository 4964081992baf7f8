#pragma once

#include <QFont>

// Fonts of the terminal's windows by their Windows names, with the closest fonts a Linux
// desktop has as fall-backs, so the look (weight, pixel size) stays.
QFont TahomaFont(int pixelSize, bool bold = false);
QFont MsSansSerifFont(int pixelSize, bool bold = false);
QFont TimesFont(int pixelSize, bool bold = false);
