#pragma once

// The per-user first-run flag: QSettings of organisation "Ornwick", application
// "Quillpost", value "FirstRun". User-interface thread only.
class FirstRunFlag {
public:
    // True on a first run: the value is missing, not an integer, or 0. It is
    // then written as the integer 1. False also when the settings cannot be
    // written, so that an unwritable store does not show the About box on
    // every start.
    static bool Take();
};
