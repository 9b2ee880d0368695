#pragma once

#include "InterfaceTreeSink.h"

class CTreeCtrl;

// Puts the interface tree's items into a tree control. The control owns the
// items; the sink only borrows the control. User-interface thread only.
class TreeCtrlSink : public InterfaceTreeSink {
public:
    explicit TreeCtrlSink(CTreeCtrl& tree) : tree_(tree) {}

    Item AddItem(Item parent, const char* text) override;
    void SetFirstVisible(Item item) override;

private:
    CTreeCtrl& tree_;
};
