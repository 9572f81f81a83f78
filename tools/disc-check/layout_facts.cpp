/*
 * Writes the device and disc layout as one JSON document, built by hand from the constants in the
 * layout header and from the program's own message-file rule. Small helpers turn each value into a
 * finished line of text or an inline array, PrintObject sets the commas and braces around them,
 * and PrintLayoutJson strings three such objects together. Nothing is kept between calls, and the
 * disc view need not be set up first, since no disc or device folder is opened here.
 */
#include "layout_facts.h"

#include <string>
#include <vector>

#include "layout/device_layout.h"
#include "messages/message_files.h"
#include "report.h"
#include "update/message_set_rules.h"

namespace {

// A device path as the device folder names it: "/kel/kel1" -> "kel/kel1".
std::string InFolder(const char* devicePath) { return devicePath + 1; }

// A path of a language folder on the disc, from that folder: "/cdrom/%s/message" -> "message".
std::string InLanguageFolder(const char* format) {
  const std::string onDisc = layout::OnDisc(format);
  // With no slash in the path, find gives npos, which plus one wraps to 0, so the whole string is
  // returned.
  return onDisc.substr(onDisc.find('/') + 1);
}

// `json` goes in as it is, so it must already be valid JSON: a quoted string, a number or an
// array. Only the name is quoted here.
std::string Field(const char* name, const std::string& json) {
  return "    " + Json(name) + ": " + json;
}

std::string Text(const char* name, const std::string& value) { return Field(name, Json(value)); }

std::string Number(const char* name, long value) { return Field(name, std::to_string(value)); }

// `last` must be true for the final object alone: JSON allows no comma before a closing brace, and
// the same rule drops the comma after the last field.
void PrintObject(FILE* out, const char* name, const std::vector<std::string>& fields, bool last) {
  std::fprintf(out, "  %s: {\n", Json(name).c_str());
  for (size_t i = 0; i < fields.size(); ++i)
    std::fprintf(out, "%s%s\n", fields[i].c_str(), i + 1 < fields.size() ? "," : "");
  std::fprintf(out, "  }%s\n", last ? "" : ",");
}

std::string Partitions() {
  std::string list = "[";
  for (int i = 0; i < layout::kPartitionCount; ++i)
    list += (i ? ", " : "") + Json(InFolder(layout::kPartitions[i]));
  return list + "]";
}

std::string PromptExtensions() {
  // The list starts as "[", one character long, so a size above 1 means that an element is already
  // in it and a comma is due.
  std::string list = "[";
  for (const MessageExtension& extension : kMessageExtensions)
    list += (list.size() > 1 ? ", " : "") + Json(extension.text);
  return list + "]";
}

// What marks a message file of a set after its id; the id lengths that make one are asked of
// the program's own rule (IsMessageFile), so that make-disc does not write it a second time.
constexpr char kMessageFileMark[] = ".m";
// The bound is itself tried; an id length above it would be missing from the list even if the rule
// took it.
constexpr size_t kLongestIdTried = 32;

// Asks the rule about one made-up name for each length, so length 3 tries "aaa.m". The id is
// always a run of the letter a: only its length is being probed.
std::string MessageFileIdLengths() {
  std::string list = "[";
  for (size_t length = 0; length <= kLongestIdTried; ++length)
    if (IsMessageFile((std::string(length, 'a') + kMessageFileMark).c_str()))
      list += (list.size() > 1 ? ", " : "") + std::to_string(length);
  return list + "]";
}

// Runs over the same index as Partitions, so entry i of one array belongs to entry i of the other;
// a reader pairs them by position.
std::string UsualBlocks() {
  std::string list = "[";
  for (int i = 0; i < layout::kPartitionCount; ++i)
    list += (i ? ", " : "") + std::to_string(layout::kUsualPartitionBlocks[i]);
  return list + "]";
}

}  // namespace

void PrintLayoutJson(FILE* out) {
  std::fprintf(out, "{\n");
  PrintObject(out, "device",
              {Field("partitions", Partitions()), Field("usual_partition_blocks", UsualBlocks()),
               Number("flash_block_bytes", layout::kFlashBlockBytes),
               Text("serial_record_partition", InFolder(layout::kBootLoaderPartition)),
               Number("serial_record_offset", layout::kSerialRecordOffset),
               Number("serial_record_bytes", static_cast<long>(layout::kSerialRecordBytes)),
               Text("serial_record_byte_order", "little"),
               Text("main_application", InFolder(layout::kMainApplication)),
               Text("firmware_version_file", InFolder(layout::kFirmwareVersionFile)),
               Text("language_file", InFolder(layout::kLanguageFile)),
               Text("manual_file", InFolder(layout::kManualFile)),
               Text("message_folder", InFolder(layout::kMessageFolder)),
               Text("message_version_file", InFolder(layout::kMessageVersionFile)),
               Text("update_key_folder", InFolder(layout::kUpdateKeyFolder)),
               Text("disc_folder", InFolder(layout::kDisc))},
              false);
  // The mount point keeps its leading slash, unlike "disc_folder" above, which gives the same path
  // relative to the device folder.
  PrintObject(out, "disc",
              {Text("mount_point", layout::kDisc),
               Text("language_file", layout::OnDisc(layout::kDiscLanguageFile)),
               Text("erase_file", layout::OnDisc(layout::kDiscEraseFile)),
               Text("serial_only_file", layout::OnDisc(layout::kDiscSerialOnlyFile)),
               Text("serial_file", layout::OnDisc(layout::kDiscSerialFile)),
               Text("version_file", layout::OnDisc(layout::kDiscVersionFile)),
               Text("boot_loader_image", layout::OnDisc(layout::kDiscBootLoaderImage)),
               Text("kernel_image", layout::OnDisc(layout::kDiscKernelImage)),
               Text("root_image", layout::OnDisc(layout::kDiscRootImage)),
               Text("generic_prompt_folder", layout::kGenericPromptFolder),
               Field("prompt_extensions", PromptExtensions()),
               Text("message_set", InLanguageFolder(layout::kDiscMessageSetFormat)),
               Text("message_set_version", InLanguageFolder(layout::kDiscMessageVersionFormat)),
               Text("message_file_mark", kMessageFileMark),
               Field("message_file_id_lengths", MessageFileIdLengths())},
              false);
  PrintObject(out, "bytes_read",
              {Number("language_file", static_cast<long>(layout::kLanguageTextBytes)),
               Number("version_file", static_cast<long>(layout::kVersionTextBytes)),
               Number("serial_file", static_cast<long>(layout::kSerialTextBytes)),
               Number("message_version_file", static_cast<long>(layout::kMessageVersionBytes))},
              true);
  std::fprintf(out, "}\n");
}
