#pragma once

namespace installer {

// Opens the installer window and runs the toolkit's loop until the application quits.
// se: whether crash reports can be sent. Raises when no graphical display can be opened.
void Main(bool se);

}  // namespace installer
