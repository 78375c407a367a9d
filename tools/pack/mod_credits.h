// Credits entries made from what mods say about themselves, for init and add to write and for
// the author to correct.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pack {

// The credits entry for the file at path (rel below the pack folder): name, version, author and
// website from a jar's own metadata, the file's name without its extension as the name when it
// says none. A jar whose metadata cannot be read adds a line to notes, and still gets an entry.
nlohmann::ordered_json creditsFromFile(const std::string& path, const std::string& rel,
                                       std::vector<std::string>& notes);

// What a credits entry lacks that players would see blank ("version and author"); empty when
// name, version and author are all there.
std::string missingCreditFields(const std::string& name, const std::string& version,
                                const std::string& author);

}  // namespace pack
