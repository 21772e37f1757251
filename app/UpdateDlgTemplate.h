#pragma once
// Dialog template IDD_UPDATE_DIALOG as data. res/TaviskUpdate.rc declares the same template for
// Windows; the Windows test suite compares the compiled resource with this.
#include "app/framework/DialogTemplate.h"

const dialog_template& UpdateDialogTemplate();
