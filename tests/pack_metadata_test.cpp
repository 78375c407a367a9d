// Reading mods' own metadata from jars made here: each of the forms, what they leave out, the
// manifest's version, and broken jars, which are a warning and never a crash.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_metadata.h"
#include "support/scratch.h"
#include "support/zip_builder.h"

using testsupport::ScratchDir;
using testsupport::writeFile;
using testsupport::zipBytes;
using testsupport::ZipEntry;

namespace {

const std::string manifest = "Manifest-Version: 1.0\r\nImplementation-Version: 1.2.0\r\nBuilt-By: ci\r\n\r\n";

const std::string modsToml = R"toml(modLoader = "javafml" # the loader
loaderVersion = "[47,)"
license = 'MIT'
authors = "Top Level"
[[mods]]
modId = "oakworks"
version = "${file.jarVersion}"
displayName = "Oak\u00e9works" # shown in the mods list
authors = '''Ann,
Bo'''
displayURL = "https://example.org/oak"
logoFile = "oak.png"
credits = """Thanks to "everyone"
who helped"""
features = { java_version = "[17,)" }
description = '''
Trees, [[mods]] and more.
'''
[[dependencies.oakworks]]
    modId = "forge"
    versionRange = "[47,)"
[[mods]]
modId = "second"
displayName = "Second"
version = "9"
)toml";

struct Case {
    const char* what;
    std::string jar;  // the file's bytes
    std::string id, name, version, author, website, from;
    std::string warning;  // its start; "" for none
};

TEST(PackModMetadata, ReadsEachFormAndWarnsOfBrokenOnes) {
    const Case cases[] = {
        {"mods.toml, the version from the manifest",
         zipBytes({{"META-INF/mods.toml", modsToml}, {"META-INF/MANIFEST.MF", manifest}}), "oakworks",
         "Oak\xc3\xa9works", "1.2.0", "Ann,\nBo", "https://example.org/oak", "META-INF/mods.toml", ""},
        {"mods.toml with a stand-in and no manifest: no version",
         zipBytes({{"META-INF/mods.toml",
                    "[[mods]]\nmodId='a'\ndisplayName='A'\nversion='${file.jarVersion}'\n"}}),
         "a", "A", "", "", "", "META-INF/mods.toml", ""},
        {"mods.toml with the authors at its top",
         zipBytes({{"META-INF/mods.toml", "authors=\"Cy\"\n[[mods]]\nmodId=\"b\"\nversion=\"2\"\n"}}), "b",
         "", "2", "Cy", "", "META-INF/mods.toml", ""},
        {"NeoForge's mods.toml",
         zipBytes({{"META-INF/neoforge.mods.toml",
                    "[[mods]]\nmodId=\"n\"\ndisplayName=\"Neo\"\nversion=\"3\"\n"}}),
         "n", "Neo", "3", "", "", "META-INF/neoforge.mods.toml", ""},
        {"mcmod.info, a list",
         zipBytes({{"mcmod.info",
                    R"([{"modid": "old", "name": "Old Mod", "version": "1.0", "authorList": ["Dee", "Eve"],
                        "url": "https://o.example"}])"}}),
         "old", "Old Mod", "1.0", "Dee, Eve", "https://o.example", "mcmod.info", ""},
        {"mcmod.info, a modList",
         zipBytes({{"mcmod.info", R"({"modListVersion": 2, "modList": [{"modid": "m", "name": "M",
                                      "version": "4", "authorList": ["Fay"]}]})"}}),
         "m", "M", "4", "Fay", "", "mcmod.info", ""},
        {"fabric.mod.json, authors as names and objects",
         zipBytes({{"fabric.mod.json", R"({"schemaVersion": 1, "id": "lantern", "version": "0.9.4",
                    "name": "Lantern Light", "authors": ["Ada", {"name": "Bo", "contact": {}}],
                    "contact": {"homepage": "https://l.example", "sources": "https://git"}})"}}),
         "lantern", "Lantern Light", "0.9.4", "Ada, Bo", "https://l.example", "fabric.mod.json", ""},
        {"fabric.mod.json without a version or authors",
         zipBytes({{"fabric.mod.json", R"({"id": "bare", "name": "Bare"})"}}), "bare", "Bare", "", "", "",
         "fabric.mod.json", ""},
        {"quilt.mod.json, nested",
         zipBytes({{"quilt.mod.json", R"({"schema_version": 1, "quilt_loader": {"id": "quilty",
                    "version": "2.0", "metadata": {"name": "Quilty", "contributors": {"Cy": "Owner"},
                    "contact": {"homepage": "https://q.example"}}}})"}}),
         "quilty", "Quilty", "2.0", "Cy", "https://q.example", "quilt.mod.json", ""},
        {"the first form found wins",
         zipBytes(
             {{"fabric.mod.json", R"({"id": "f", "name": "Fabric side", "version": "1"})"},
              {"META-INF/mods.toml", "[[mods]]\nmodId=\"t\"\ndisplayName=\"Forge side\"\nversion=\"1\"\n"}}),
         "t", "Forge side", "1", "", "", "META-INF/mods.toml", ""},
        {"a jar without metadata", zipBytes({{"Main.class", "x"}}), "", "", "", "", "", "", ""},
        {"not a jar", "lantern", "", "", "", "", "", "", "zip: not a valid zip file"},
        {"broken JSON", zipBytes({{"fabric.mod.json", R"({"id": "x", "name": )"}}), "", "", "", "", "",
         "fabric.mod.json", "fabric.mod.json: not valid JSON"},
        {"JSON of the wrong shape", zipBytes({{"mcmod.info", R"({"modList": "none"})"}}), "", "", "", "", "",
         "mcmod.info", "mcmod.info: lists no mod"},
        {"quilt without its loader", zipBytes({{"quilt.mod.json", "[]"}}), "", "", "", "", "",
         "quilt.mod.json", "quilt.mod.json: no quilt_loader object"},
        {"an unclosed TOML string", zipBytes({{"META-INF/mods.toml", "[[mods]]\ndisplayName=\"Oak\n"}}), "",
         "", "", "", "", "META-INF/mods.toml", "META-INF/mods.toml: line 2: a string without its closing \""},
        {"an unclosed multi-line string", zipBytes({{"META-INF/mods.toml", "[[mods]]\nauthors='''Ann\n"}}),
         "", "", "", "", "", "META-INF/mods.toml", "META-INF/mods.toml: line "},
        {"a line that is no key = value", zipBytes({{"META-INF/mods.toml", "x"}}), "", "", "", "", "",
         "META-INF/mods.toml", "META-INF/mods.toml: line 1: expected key = value"},
        {"metadata too large to be one",
         zipBytes({{"META-INF/mods.toml", "# " + std::string(size_t{2} << 20, 'x') + "\n"}}), "", "", "", "",
         "", "META-INF/mods.toml", "META-INF/mods.toml: META-INF/mods.toml is larger than 1 MiB"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        writeFile(dir / "mod.jar", c.jar);
        pack::ModMetadata m = pack::readModMetadata(dir / "mod.jar");
        EXPECT_EQ(m.id, c.id) << c.what;
        EXPECT_EQ(m.name, c.name) << c.what;
        EXPECT_EQ(m.version, c.version) << c.what;
        EXPECT_EQ(m.author, c.author) << c.what;
        EXPECT_EQ(m.website, c.website) << c.what;
        EXPECT_EQ(m.from, c.from) << c.what;
        if (c.warning.empty()) {
            EXPECT_EQ(m.warning, "") << c.what;
        } else {
            EXPECT_TRUE(m.warning.starts_with(c.warning)) << c.what << ": " << m.warning;
        }
    }
    // A file that is not there is a warning too.
    EXPECT_NE(pack::readModMetadata(dir / "missing.jar").warning, "");
}

}  // namespace
