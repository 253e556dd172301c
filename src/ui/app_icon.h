// The application icon, drawn by the program itself at its six sizes.
#pragma once

#include <QIcon>
#include <QImage>

namespace quorvane::ui {

inline constexpr int kIconSizes[6] = {16, 24, 32, 48, 64, 72};

// One image of the icon, square, 32 bits per pixel with alpha.
QImage iconImage(int size);
QIcon applicationIcon();

}  // namespace quorvane::ui
