// The door's string table (ids 2000 to 2007), built into the door and into
// ordmend from this one source.
#ifndef VENDORIA_DOOR_STRINGS_H_
#define VENDORIA_DOOR_STRINGS_H_

#include <string>

namespace door {

// The string of `id`, or "" for an id the table does not hold.
std::string LoadString(int id);

}  // namespace door

#endif  // VENDORIA_DOOR_STRINGS_H_
