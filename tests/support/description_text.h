#pragma once

namespace testsupport {

// A description document that fills every record and field: Forge, Java, three items (one with
// credits, one with null credits, one without), Remove and Ignore.
inline constexpr const char* fullDescription = R"({
  "version": 1,
  "forge": {"url": "http://h/forge.jar", "name": "forge.jar", "checksum": "ab", "target": "1.20-forge"},
  "java": {"url": "http://h/java.zip", "name": "java.zip", "unzip": true},
  "resources": [
    {"url": "http://h/a.jar", "name": "a.jar", "checksum": "01", "target": "mods",
     "credits": {"name": "A Mod", "version": "1.2", "author": "Ann", "website": "https://a"}},
    {"url": "http://h/b.zip", "name": "b.zip", "target": "config", "unzip": true, "credits": null},
    {"url": "http://h/c.jar", "name": "c.jar", "target": "mods"}
  ],
  "remove": ["mods/*", "config"],
  "ignore": ["mods/keep.jar"]
})";

}  // namespace testsupport
