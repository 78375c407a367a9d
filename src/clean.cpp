#include "clean.h"

namespace installer {

bool backup = true;

}  // namespace installer
