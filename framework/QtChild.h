#pragma once

#include <utility>

// A Qt object owned by its parent: the parent passed among args (a widget's
// or object's parent), or the one that the call receiving it makes its owner
// (a layout's addItem, a view's setItemDelegate). Qt deletes it with that
// owner; nothing else may. The one place where such objects are made with new.
template <typename T, typename... Args> T* MakeQtChild(Args&&... args) {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): Qt's parent owns and deletes it.
    return new T(std::forward<Args>(args)...);
}
