#pragma once

#include <stop_token>

namespace installer {

class Journal;

// True unless the player cleared the back-up box: cleaning moves instead of deleting.
extern bool backup;

// Moves (backup on) or deletes the game folder's entries that a Remove pattern
// names and no Ignore pattern spares; raises on the first failure, and Cancelled between
// entries once a stop was requested through stop. With a journal every change is recorded
// first, nothing is deleted (held instead) and a backup on another file system is copied,
// then removed.
void clean(Journal* journal = nullptr, const std::stop_token& stop = {});

}  // namespace installer
