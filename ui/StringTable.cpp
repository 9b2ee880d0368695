/*
 * Finds a text by scanning a fixed table from the top, so the first entry with the id wins.
 */
#include "ui/StringTable.h"

#include "ui/QuillpostIds.h"

namespace {

struct StringEntry {
    int id;
    const char* text;
};

constexpr StringEntry kStrings[] = {
    {IDS_ABOUTBOX, "&About Quillpost..."},
};

} // namespace

std::string LoadStringResource(int id) {
    for (const StringEntry& e : kStrings)
        if (e.id == id)
            return e.text;
    return std::string();
}
