#pragma once

// Ids of the program's resources in quillpost.qrc (":/res/<type>/<id>").
constexpr int IDR_MAINFRAME = 128; // application icon, type "ICON"
constexpr int IDR_EULA = 130;      // licence text as RTF, type "EULA"
