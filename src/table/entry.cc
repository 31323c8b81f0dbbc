#include "table/entry.h"

#include "reader/json_text.h"

namespace add_entry {

namespace {

constexpr char kPokemonRoot[] = "bin/pokemon/";
constexpr char kArchiveRoot[] = "bin/archive/pokemon/";

// Appends `key` "`root``word`" and then `end` and a newline; `key` carries
// the line's indentation.
void appendPathLine(std::string* out, const char* key, const char* root,
                    const std::string& word, const char* end) {
  out->append(key);
  out->append(": \"");
  out->append(root);
  out->append(escapeWord(word));
  out->append("\"");
  out->append(end);
  out->append("\n");
}

// Appends one element of the Animations list; `close` ends it.
void appendAnimation(std::string* out, const char* name,
                     const std::string& path, const char* close) {
  out->append("        {\n");
  out->append("          Name: \"");
  out->append(name);
  out->append("\",\n");
  appendPathLine(out, "          Path", kPokemonRoot, path, "");
  out->append(close);
}

}  // namespace

std::string escapeWord(const std::string& word) {
  std::string escaped;
  appendStringBody(word, NonAscii::kAsTheyAre, &escaped);
  return escaped;
}

std::string renderEntry(const EntryRequest& request) {
  std::string out;
  // Only a female shiny entry is set off from the one before by an empty
  // line; the table's existing entries of that kind look the same.
  if (request.female && request.shiny) out.append("\n");
  out.append("    {\n");
  out.append("      Metadata: {\n");
  out.append("        Species: ");
  out.append(std::to_string(request.species));
  // Each line of the metadata but the last ends in a comma.
  const bool genderOrShiny = request.female || request.shiny;
  out.append(request.form || genderOrShiny ? ",\n" : "\n");
  if (request.form) {
    out.append("        Form: ");
    out.append(std::to_string(*request.form));
    out.append(genderOrShiny ? ",\n" : "\n");
  }
  if (request.female) {
    out.append(request.shiny ? "        Gender: \"Female\",\n"
                             : "        Gender: \"Female\"\n");
  }
  if (request.shiny) out.append("        Shiny: true\n");
  out.append("      },\n");
  appendPathLine(&out, "      ModelPath", kPokemonRoot, request.modelPath, ",");
  appendPathLine(&out, "      ConfigPath", kPokemonRoot, request.configPath,
                 ",");
  appendPathLine(&out, "      ArchivePath", kArchiveRoot, request.archiveName,
                 ",");
  out.append("      Animations: [\n");
  appendAnimation(&out, "battle", request.battleAnimPath, "        },\n");
  if (!request.lgpe) {
    appendAnimation(&out, "camp", request.campAnimPath, "        },\n");
  }
  appendAnimation(&out, "field", request.fieldAnimPath, "        }\n");
  out.append("      ]\n");
  out.append("    },\n");
  return out;
}

}  // namespace add_entry
