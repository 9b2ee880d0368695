/*
 * Has libuuid generate random bytes and returns their lower-case text without the terminating NUL.
 */
#include "platform/NewUuidString.h"

#include <uuid/uuid.h>

std::string NewUuidString() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    if (text[0] == '\0')
        return "<UUID generation failure>";
    return std::string(text, 36);
}
