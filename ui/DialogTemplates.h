#pragma once

#include "framework/DialogTypes.h"

// The window's dialog templates; static tables that live for the process.
const DialogTemplate& MainDialogTemplate();  // template 102
const DialogTemplate& AboutDialogTemplate(); // template 100
