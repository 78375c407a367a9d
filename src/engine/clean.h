#pragma once

#include <stop_token>

namespace installer {

class GameChanges;

// True unless the player cleared the back-up box: cleaning moves instead of deleting.
extern bool backup;

// Moves (backup on) or deletes the game folder's entries that a Remove pattern
// names and no Ignore pattern spares; raises on the first failure, and Cancelled between
// entries once a stop was requested through stop. Every change goes through changes (the
// journal, in an installation).
void clean(GameChanges& changes, const std::stop_token& stop = {});
// The same as plain file operations (DirectChanges): nothing recorded, nothing undone.
void clean();

}  // namespace installer
