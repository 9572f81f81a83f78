// The report as text and as JSON.
#include "report.h"

#include <algorithm>

namespace {

// Bytes that open a valid UTF-8 sequence at `at`: its length, or 0.
size_t Utf8Length(const std::string& text, size_t at) {
  // A plain char may be signed, so 0xC3 could compare as -61 and miss the ranges below. The cast
  // keeps bytes between 0 and 255.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // A continuation byte (0x80 to 0xBF) cannot open a sequence and gives 0. So do 0xC0 and 0xC1,
  // which could only spell an ASCII character in two bytes.
  const size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                        : lead >= 0xE0                 ? 3
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                                                       : 0;
  // A sequence cut off by the end of the text is refused here, before the loop would read past it.
  if (length == 0 || at + length > text.size()) return 0;
  // Each following byte must have 10 as its top two bits. For the euro sign, E2 82 AC, both 82 and
  // AC pass and the result is 3.
  for (size_t i = at + 1; i < at + length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}


// A name on the disc may hold any byte but '/' and NUL: a line end or a terminal control in
// one must not break the report's lines.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // The loop variable is unsigned, so bytes from 0x80 up are not taken for control characters
    // and pass unchanged. A line feed becomes the four characters \x0a.
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* Name(Severity severity) {
  return severity == Severity::kError ? "error" : "warning";
}

// Called once for each severity, which is how the text report sets errors apart from warnings.
// Within one severity the findings keep the order they were added in, and a severity without
// findings gets no heading.
void PrintFindings(const DiscReport& report, Severity severity, FILE* out) {
  if (report.Count(severity) == 0) return;
  std::fprintf(out, "\n%ss:\n", Name(severity));
  for (const Finding& f : report.findings)
    if (f.severity == severity)
      std::fprintf(out, "  %s: %s\n", Printable(f.where).c_str(), Printable(f.text).c_str());
}

}  // namespace

// A JSON string. A name on the disc need not be UTF-8: a byte outside a valid sequence is
// written as the text \xNN, as in the text report, so the document stays valid.
std::string Json(const std::string& text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    char escaped[8];
    // These two would end the string or start an escape, so each gets a backslash before it.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t length = Utf8Length(text, at)) {
      out += text.substr(at, length);
      // The loop adds one more itself: after a three-byte sequence this moves on by 2 and the loop
      // by 1, to the byte that follows.
      at += length - 1;
    } else {
      // Two backslashes reach the output, so a JSON parser reads back one and the name shows as
      // the plain text \xff. A single one would be an escape that JSON does not allow.
      std::snprintf(escaped, sizeof escaped, "\\\\x%02x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// Counted afresh from the findings on every call, so there is no separate total to keep in step
// when one is added.
int DiscReport::Count(Severity severity) const {
  return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                        [&](const Finding& f) { return f.severity == severity; }));
}

void PrintText(const DiscReport& report, FILE* out) {
  std::fprintf(out, "disc: %s\nrun: %s\n", Printable(report.disc).c_str(), report.run.c_str());
  for (const auto& fact : report.facts)
    std::fprintf(out, "%s: %s\n", Printable(fact.key).c_str(), Printable(fact.value).c_str());
  std::fprintf(out, "language folders:");
  for (const auto& folder : report.languageFolders)
    std::fprintf(out, " %s", Printable(folder).c_str());
  // Ends the line begun above, with " none" when the loop wrote no folder.
  std::fprintf(out, "%s\n", report.languageFolders.empty() ? " none" : "");
  std::fprintf(out, "\nprompts of this run (id, when, the file played in each prompt language):\n");
  for (const PromptRow& row : report.prompts) {
    // The widths line up the columns for short texts. A longer one is printed whole and pushes the
    // rest of its row to the right.
    std::fprintf(out, "  %-7s %-45s", Printable(row.id).c_str(), Printable(row.when).c_str());
    for (const PromptFile& file : row.files) {
      std::fprintf(out, "  %s: %s",
                   file.language.empty() ? "(none)" : Printable(file.language).c_str(),
                   file.file.empty() ? "missing" : Printable(file.file).c_str());
    }
    std::fprintf(out, "\n");
  }
  // The sound table comes before the findings, so errors, warnings and the totals stand at the end
  // of the output.
  PrintPromptSoundText(report, out);
  PrintFindings(report, Severity::kError, out);
  PrintFindings(report, Severity::kWarning, out);
  std::fprintf(out, "\n%d error(s), %d warning(s)\n", report.Count(Severity::kError),
               report.Count(Severity::kWarning));
}

namespace {

// An empty string in the report's fields means there is none. Scripts get null for it and need not
// know that convention.
std::string JsonOrNull(const std::string& text) {
  return text.empty() ? "null" : Json(text);
}

// Writes into the object that PrintJson has opened and leaves it open. Each section puts its comma
// in front, so the call must come after a finished member.
void PrintJsonFields(const DiscReport& report, FILE* out) {
  std::fprintf(out, ",\n \"versions\": {\"disc\": %s, \"device\": %s}",
               JsonOrNull(report.discVersion).c_str(), JsonOrNull(report.deviceVersion).c_str());
  std::fprintf(out, ",\n \"images\": [");
  // Empty before the first item and a separator after it, so no comma trails the last one, which
  // JSON would not accept. The same variable is reset for each list.
  const char* comma = "";
  for (const ImageFact& image : report.images) {
    std::fprintf(out,
                 "%s{\"path\": %s, \"partition\": %d, \"bytes\": %lld, \"blocks\": %lld, "
                 "\"partition_bytes\": %lld, \"partition_bytes_assumed\": %s}",
                 comma, Json(image.path).c_str(), image.partition, image.bytes, image.blocks,
                 image.partitionBytes, image.partitionBytesAssumed ? "true" : "false");
    comma = ", ";
  }
  std::fprintf(out, "],\n \"message_sets\": {");
  comma = "";
  for (const MessageSetFact& set : report.messageSets) {
    std::fprintf(out, "%s%s: %ld", comma, Json(set.folder).c_str(), set.version);
    comma = ", ";
  }
  // Per prompt language, every id of the run and the file it plays (null: missing).
  std::vector<std::string> languages;
  // Collects the distinct languages in the order they first appear, so the output follows the
  // rows. With a handful of languages the linear search is enough.
  for (const PromptRow& row : report.prompts)
    for (const PromptFile& file : row.files)
      if (std::find(languages.begin(), languages.end(), file.language) == languages.end())
        languages.push_back(file.language);
  std::fprintf(out, "},\n \"prompt_files\": {");
  comma = "";
  for (const std::string& language : languages) {
    std::fprintf(out, "%s\n  %s: {", comma, Json(language).c_str());
    const char* inner = "";
    // The rows are grouped by prompt, the output by language, so all rows are gone through again
    // for each language and only its own files are picked.
    for (const PromptRow& row : report.prompts)
      for (const PromptFile& file : row.files)
        if (file.language == language) {
          std::fprintf(out, "%s%s: %s", inner, Json(row.id).c_str(), JsonOrNull(file.file).c_str());
          inner = ", ";
        }
    std::fprintf(out, "}");
    comma = ",";
  }
  std::fprintf(out, "},\n \"prompt_seconds\": {");
  comma = "";
  // The map is sorted by file name, so the same prompts come out in the same order from run to
  // run.
  for (const auto& [file, seconds] : report.promptSeconds) {
    std::fprintf(out, "%s%s: %.3f", comma, Json(file).c_str(), seconds);
    comma = ", ";
  }
  std::fprintf(out, "},\n \"disc_language\": %s, \"serial_file\": %s",
               JsonOrNull(report.discLanguage).c_str(), JsonOrNull(report.serialFile).c_str());
  PrintPromptSoundJson(report, out);
}

}  // namespace

// Writes the object piece by piece as it goes, so the order of the calls is the order of the
// members and nothing else may print to this stream in between.
void PrintJson(const DiscReport& report, FILE* out) {
  std::fprintf(out, "{\"disc\": %s, \"run\": %s,\n \"facts\": {", Json(report.disc).c_str(),
               Json(report.run).c_str());
  const char* comma = "";
  for (const auto& fact : report.facts) {
    std::fprintf(out, "%s%s: %s", comma, Json(fact.key).c_str(), Json(fact.value).c_str());
    comma = ", ";
  }
  std::fprintf(out, "},\n \"language_folders\": [");
  comma = "";
  for (const auto& folder : report.languageFolders) {
    std::fprintf(out, "%s%s", comma, Json(folder).c_str());
    comma = ", ";
  }
  std::fprintf(out, "],\n \"prompts\": [");
  // The separator carries the line break here, so each prompt starts on its own line and an empty
  // list stays as [].
  comma = "\n  ";
  for (const PromptRow& row : report.prompts) {
    std::fprintf(out, "%s{\"id\": %s, \"when\": %s, \"files\": {", comma, Json(row.id).c_str(),
                 Json(row.when).c_str());
    const char* inner = "";
    for (const PromptFile& file : row.files) {
      std::fprintf(out, "%s%s: %s", inner, Json(file.language).c_str(),
                   file.file.empty() ? "null" : Json(file.file).c_str());
      inner = ", ";
    }
    std::fprintf(out, "}}");
    comma = ",\n  ";
  }
  // The list of prompts must be closed before the call below, which adds further members to the
  // outer object.
  std::fprintf(out, "]");
  PrintJsonFields(report, out);
  std::fprintf(out, ",\n \"errors\": %d, \"warnings\": %d,\n \"findings\": [",
               report.Count(Severity::kError), report.Count(Severity::kWarning));
  comma = "\n  ";
  // Errors and warnings stand together in the order they were found. The severity member tells
  // them apart, and the two counts above save scripts from adding them up.
  for (const Finding& f : report.findings) {
    std::fprintf(out, "%s{\"severity\": \"%s\", \"where\": %s, \"text\": %s}", comma,
                 Name(f.severity), Json(f.where).c_str(), Json(f.text).c_str());
    comma = ",\n  ";
  }
  std::fprintf(out, "]}\n");
}
