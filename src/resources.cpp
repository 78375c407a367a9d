/*
 * Defines two program-wide globals; the credits screen reads resourceDescription.
 */
#include "resources.h"

namespace installer {

std::string resourceDescriptionURL = PEMBEROAK_RESOURCE_DESCRIPTION_URL;
description resourceDescription;

}  // namespace installer
