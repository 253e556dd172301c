// The engine asks for the password of an encrypted table; the user types it
// in a dialog with the echo off. The password is handed to the engine and
// kept nowhere else.
#pragma once

#include "engine/cursor.h"

class QWidget;

namespace quorvane::ui {

engine::PasswordCallback passwordPrompt(QWidget* parent);

}  // namespace quorvane::ui
